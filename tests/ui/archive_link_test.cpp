// Every capture the reception judges lands in a real archive (a temporary
// SQLite file, or a scratch database on pg_virtualenv's server) with its raw
// bytes, off the window's thread; the "Obiekt:" bar names the panel; an
// archive that cannot be written sends the capture to the spool, said in
// red, and the next start imports it.

#include "ui/archive_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>

#include "acquisition/reading.h"
#include "archive_fixture.h"
#include "panelring/panel_ring.h"
#include "ui/archive_window.h"
#include "ui/panel_name_bar.h"

namespace kelvo::archive {
namespace {

std::chrono::system_clock::time_point At(int minutes) {
  return std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) + std::chrono::minutes(minutes);
}

bool Red(const QLabel* label) {
  return label->styleSheet().contains(QStringLiteral("red"));
}

void PressEnter(QWidget* widget) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class ArchiveLinkTest : public test::ArchiveTest {
 protected:
  std::unique_ptr<TArchiveLink> Link(const Location& location) {
    return std::make_unique<TArchiveLink>(location, dir_.Path() / "spool", &bar_, nullptr);
  }
  TPanelNameBar bar_;
};

TEST_P(ArchiveLinkTest, EveryCaptureIsArchivedWithItsRawBytesAndACompleteOneIsOfferedForNaming) {
  auto link = Link(location_);
  TPanelRing ring(121, 61);
  ring.AddEvents(200);
  const Reading complete = DecodeDump(ring.Dump(true), PanelModel::Kelvo7300);
  std::vector<Byte> cut = ring.Dump(true);
  cut.resize(2500);
  const Reading shortRead = DecodeDump(cut, PanelModel::Kelvo7300);
  std::vector<Byte> badBytes = ring.Dump(true);
  badBytes[100] ^= 0x01;
  const Reading badSum = DecodeDump(badBytes, PanelModel::Kelvo7300);
  ASSERT_EQ(badSum.verdict, Verdict::ChecksumFailure);

  int stored = 0;
  QObject::connect(link.get(), &TArchiveLink::Stored, [&](bool archived) {
    EXPECT_TRUE(archived);
    ++stored;
  });
  link->Capture(complete, At(0), "/dev/ttyUSB0");
  link->Capture(shortRead, At(1), "/dev/ttyUSB0");
  link->Capture(badSum, At(2), "/dev/ttyUSB0");
  link->Settle();
  EXPECT_EQ(stored, 3);

  auto archive = Open();
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 3u);
  const Reading* sent[] = {&complete, &shortRead, &badSum};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(readings[i].verdict, sent[i]->verdict);
    EXPECT_EQ(*archive->Raw(readings[i].id), sent[i]->raw);
    EXPECT_EQ(readings[i].device, "/dev/ttyUSB0");
    EXPECT_EQ(readings[i].model, 7300);
  }

  // The bar names the complete reading, not the disturbed ones after it.
  EXPECT_FALSE(bar_.isHidden());
  EXPECT_EQ(bar_.ReadingId(), readings[0].id);
  EXPECT_TRUE(bar_.Name->text().isEmpty());
  bar_.Name->setText(QStringLiteral("Szpital Miejski, budynek B"));
  bar_.Save->click();
  link->Settle();
  EXPECT_EQ(bar_.Message->text(),
            QStringLiteral("Zapisano w obiekcie Szpital Miejski, budynek B: 200 nowych zdarzeń"));
  EXPECT_FALSE(Red(bar_.Message));
  EXPECT_EQ(archive->Readings("Szpital Miejski, budynek B").size(), 1u);
}

TEST_P(ArchiveLinkTest, TwoPanelsReadOneAfterTheOtherAreFoundNamedInTheArchive) {
  auto link = Link(location_);
  TPanelRing hospital(121, 71);
  hospital.AddEvents(300);
  link->Capture(DecodeDump(hospital.Dump(true), PanelModel::Kelvo7300), At(0), "/dev/ttyS0");
  link->Settle();
  bar_.Name->setText(QStringLiteral("Szpital"));
  PressEnter(bar_.Name);
  link->Settle();

  // A panel never read before: the last name is offered; the technician
  // types the new one.
  TPanelRing school(121, 72);
  school.AddEvents(50);
  link->Capture(DecodeDump(school.Dump(true), PanelModel::Kelvo7300), At(30), "/dev/ttyS0");
  link->Settle();
  EXPECT_EQ(bar_.Name->text(), QStringLiteral("Szpital"));
  EXPECT_TRUE(bar_.Message->text().isEmpty());
  bar_.Name->setText(QStringLiteral("Szkoła nr 3"));
  bar_.Save->click();
  link->Settle();

  // The first panel again, 37 events later: its history goes on.
  hospital.AddEvents(37);
  link->Capture(DecodeDump(hospital.Dump(true), PanelModel::Kelvo7300), At(60), "/dev/ttyS0");
  link->Settle();
  EXPECT_EQ(bar_.Name->text(), QStringLiteral("Szpital"));
  EXPECT_EQ(bar_.Message->text(),
            QStringLiteral("Ciąg dalszy historii: Szpital, 37 nowych zdarzeń"));
  PressEnter(bar_.Name);
  link->Settle();

  auto archive = Open();
  EXPECT_EQ(archive->Readings("Szpital").size(), 2u);
  EXPECT_EQ(archive->Readings("Szkoła nr 3").size(), 1u);
  EXPECT_EQ(archive->History("Szpital")->events.size(), 337u);
  EXPECT_TRUE(archive->UnassignedReadings().empty());

  // And in the archive window.
  link->ShowWindow();
  link->Settle();
  ASSERT_NE(link->Window(), nullptr);
  EXPECT_TRUE(link->Window()->isVisible());
  EXPECT_TRUE(link->Window()->SelectPanel(QStringLiteral("Szkoła nr 3")));
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 1);
  EXPECT_TRUE(link->Window()->SelectPanel(QStringLiteral("Szpital")));
  EXPECT_EQ(link->Window()->History->topLevelItemCount(), 337);

  // A capture while the window is open shows there at once.
  TPanelRing other(121, 73);
  other.AddEvents(5);
  link->Capture(DecodeDump(other.Dump(true), PanelModel::Kelvo7300), At(90), "/dev/ttyS0");
  link->Settle();
  EXPECT_TRUE(link->Window()->Panels->currentItem()->text(0) == QStringLiteral("Szpital"));
  link->Window()->SelectUnassigned();
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 1);
}

TEST_P(ArchiveLinkTest, ArchiveGoneMidRunKeepsTheCaptureInTheSpoolInRed) {
  const auto mountPoint = dir_.Path() / "disk";
  if (GetParam() == Engine::Sqlite) {
    std::filesystem::create_directories(mountPoint);
    ASSERT_EQ(test::Run({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mountPoint.string()}), 0)
        << "mount needs root";
    location_.target = (mountPoint / "archive.sqlite").string();
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { test::Run({"umount", "-l", at.string()}); }
  } unmount{GetParam() == Engine::Sqlite ? mountPoint : std::filesystem::path("/nonexistent")};
  auto link = Link(location_);
  TPanelRing ring(121, 81);
  ring.AddEvents(40);
  link->Capture(DecodeDump(ring.Dump(true), PanelModel::Kelvo7300), At(0), "/dev/ttyS0");
  link->Settle();
  ASSERT_FALSE(Red(bar_.Message));

  // The archive goes away: the SQLite file's disk fills up, the server's
  // database is dropped.
  if (GetParam() == Engine::Postgresql) {
    ASSERT_EQ(test::Run({"dropdb", "--force", database_->Name()}), 0);
  } else {
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  bool archived = true;
  QObject::connect(link.get(), &TArchiveLink::Stored, [&](bool a) { archived = a; });
  ring.AddEvents(10);
  const Reading second = DecodeDump(ring.Dump(true), PanelModel::Kelvo7300);
  link->Capture(second, At(10), "/dev/ttyS0");
  link->Settle();
  EXPECT_FALSE(archived);
  EXPECT_TRUE(Red(bar_.Message));
  EXPECT_TRUE(bar_.Message->text().startsWith(QStringLiteral("Odczyt zachowany w kolejce: ")));
  EXPECT_GT(bar_.Message->text().size(), 30);  // the reason follows
  EXPECT_TRUE(bar_.Name->isHidden());
  std::size_t spooled = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "spool"))
    spooled += entry.is_regular_file() ? 1 : 0;
  EXPECT_GE(spooled, 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveLinkTest, test::EngineParams(), test::EngineParamName);

// A read-only file system under the archive: the capture waits in the spool;
// the next start (with the archive writable again) imports it.
TEST(ArchiveLinkSpoolTest, ReadOnlyArchiveSpoolsAndTheNextStartImports) {
  kelvo::test::TTempDir dir;
  const auto mountPoint = dir.Path() / "ro";
  std::filesystem::create_directories(mountPoint);
  ASSERT_EQ(test::Run({"mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", mountPoint.string()}),
            0)
      << "mount needs root";
  TPanelNameBar bar;
  TPanelRing ring(121, 91);
  ring.AddEvents(120);
  const Reading reading = DecodeDump(ring.Dump(true), PanelModel::Kelvo7300);
  {
    const Location readOnly{Engine::Sqlite, (mountPoint / "archive.sqlite").string()};
    TArchiveLink link(readOnly, dir.Path() / "spool", &bar, nullptr);
    link.Capture(reading, At(0), "/dev/ttyS0");
    link.Settle();
    EXPECT_TRUE(Red(bar.Message));
    EXPECT_TRUE(bar.Message->text().startsWith(QStringLiteral("Odczyt zachowany w kolejce: ")));
  }
  test::Run({"umount", "-l", mountPoint.string()});

  // The same archive, now writable: the spooled reading was meant for it.
  const Location writable{Engine::Sqlite, (mountPoint / "archive.sqlite").string()};
  {
    TArchiveLink next(writable, dir.Path() / "spool", &bar, nullptr);
    next.Settle();
  }
  auto archive = Archive::Open(writable);
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(*archive->Raw(readings[0].id), reading.raw);
}

}  // namespace
}  // namespace kelvo::archive
