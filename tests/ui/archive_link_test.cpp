// Every capture the reception judges lands in a real archive (a temporary
// SQLite file, or a scratch database on pg_virtualenv's server) with its raw
// bytes, off the window's thread; the "Obiekt:" bar names the panel; an
// archive that cannot be written sends the capture to the spool, said in
// red, and the next start imports it; when the spool cannot be written
// either, the reading is said not kept, held and retried until it is.

#include "ui/archive_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>

#include <fstream>

#include "acquisition/reading.h"
#include "archive_fixture.h"
#include "event_loop.h"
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
  std::unique_ptr<ArchiveLink> Link(const Location& location) {
    return std::make_unique<ArchiveLink>(location, dir_.Path() / "spool", &bar_, nullptr);
  }
  PanelNameBar bar_;
};

TEST_P(ArchiveLinkTest, EveryCaptureIsArchivedWithItsRawBytesAndACompleteOneIsOfferedForNaming) {
  auto link = Link(location_);
  PanelRing ring(121, 61);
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
  QObject::connect(link.get(), &ArchiveLink::Stored, [&](bool archived) {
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
  PanelRing hospital(121, 71);
  hospital.AddEvents(300);
  link->Capture(DecodeDump(hospital.Dump(true), PanelModel::Kelvo7300), At(0), "/dev/ttyS0");
  link->Settle();
  bar_.Name->setText(QStringLiteral("Szpital"));
  PressEnter(bar_.Name);
  link->Settle();

  // A panel never read before: the last name is offered; the technician
  // types the new one.
  PanelRing school(121, 72);
  school.AddEvents(50);
  link->Capture(DecodeDump(school.Dump(true), PanelModel::Kelvo7300), At(30), "/dev/ttyS0");
  link->Settle();
  EXPECT_EQ(bar_.Name->text(), QStringLiteral("Szpital"));
  EXPECT_TRUE(bar_.Message->text().isEmpty());
  bar_.Name->setText(QStringLiteral("Szkoła nr 3"));
  bar_.Save->click();
  link->Settle();

  // The first panel again, 37 events later: its history goes on, and the
  // reading is filed there by itself.
  hospital.AddEvents(37);
  link->Capture(DecodeDump(hospital.Dump(true), PanelModel::Kelvo7300), At(60), "/dev/ttyS0");
  link->Settle();
  EXPECT_EQ(bar_.Name->text(), QStringLiteral("Szpital"));
  EXPECT_EQ(bar_.Message->text(), QStringLiteral("Dopisano do: Szpital, 37 nowych zdarzeń"));
  EXPECT_TRUE(bar_.Name->isHidden());
  EXPECT_FALSE(bar_.Change->isHidden());
  EXPECT_EQ(link->LastName(), QStringLiteral("Szpital"));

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
  link->Window()->Settle();
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 1);
  EXPECT_TRUE(link->Window()->SelectPanel(QStringLiteral("Szpital")));
  link->Window()->Settle();
  EXPECT_EQ(link->Window()->History->topLevelItemCount(), 337);

  // A capture while the window is open shows there at once.
  PanelRing other(121, 73);
  other.AddEvents(5);
  link->Capture(DecodeDump(other.Dump(true), PanelModel::Kelvo7300), At(90), "/dev/ttyS0");
  link->Settle();
  EXPECT_TRUE(link->Window()->Panels->currentItem()->text(0) == QStringLiteral("Szpital"));
  link->Window()->SelectUnassigned();
  link->Window()->Settle();
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 1);
}

// F5 in the archive window shows what another program (kelvo-archive, a
// second reader) put into the archive meanwhile.
TEST_P(ArchiveLinkTest, F5InTheArchiveWindowShowsReadingsStoredElsewhere) {
  auto link = Link(location_);
  link->ShowWindow();
  link->Settle();
  ASSERT_NE(link->Window(), nullptr);
  link->Window()->SelectUnassigned();
  link->Window()->Settle();
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 0);

  PanelRing ring(121, 81);
  ring.AddEvents(30);
  Open()->Store(CaptureOfReading(DecodeDump(ring.Dump(true), PanelModel::Kelvo7300),
                                 std::chrono::time_point_cast<std::chrono::milliseconds>(At(0)),
                                 "/dev/ttyS1", "kelvo-reader test"));
  EXPECT_EQ(link->Window()->Readings->topLevelItemCount(), 0);
  QShortcut* f5 = nullptr;
  for (QShortcut* shortcut : link->Window()->findChildren<QShortcut*>())
    if (shortcut->key() == QKeySequence(Qt::Key_F5)) f5 = shortcut;
  ASSERT_NE(f5, nullptr);
  emit f5->activated();
  link->Window()->Settle();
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
  PanelRing ring(121, 81);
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
  QObject::connect(link.get(), &ArchiveLink::Stored, [&](bool a) { archived = a; });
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
  kelvo::test::TempDir dir;
  const auto mountPoint = dir.Path() / "ro";
  std::filesystem::create_directories(mountPoint);
  ASSERT_EQ(test::Run({"mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", mountPoint.string()}),
            0)
      << "mount needs root";
  PanelNameBar bar;
  PanelRing ring(121, 91);
  ring.AddEvents(120);
  const Reading reading = DecodeDump(ring.Dump(true), PanelModel::Kelvo7300);
  {
    const Location readOnly{Engine::Sqlite, (mountPoint / "archive.sqlite").string()};
    ArchiveLink link(readOnly, dir.Path() / "spool", &bar, nullptr);
    link.Capture(reading, At(0), "/dev/ttyS0");
    link.Settle();
    EXPECT_TRUE(Red(bar.Message));
    EXPECT_TRUE(bar.Message->text().startsWith(QStringLiteral("Odczyt zachowany w kolejce: ")));
  }
  test::Run({"umount", "-l", mountPoint.string()});

  // The same archive, now writable: the spooled reading was meant for it.
  const Location writable{Engine::Sqlite, (mountPoint / "archive.sqlite").string()};
  {
    ArchiveLink next(writable, dir.Path() / "spool", &bar, nullptr);
    next.Settle();
  }
  auto archive = Archive::Open(writable);
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(*archive->Raw(readings[0].id), reading.raw);
}

// The archive's folder read-only (a tmpfs mounted so) and the spool's disk
// full: the reading is kept nowhere but in memory and a copy in the fallback
// folder, and the bar says so in red with "Zapisz ponownie".
class UnsavedReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(archiveDisk_);
    std::filesystem::create_directories(spoolDisk_);
    ASSERT_EQ(test::Run({"mount", "-t", "tmpfs", "-o", "ro,size=4m", "tmpfs", archiveDisk_}), 0)
        << "mount needs root";
    mounted_.push_back(archiveDisk_);
    ASSERT_EQ(test::Run({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", spoolDisk_}), 0);
    mounted_.push_back(spoolDisk_);
    std::filesystem::create_directories(Spool());
    std::ofstream filler(spoolDisk_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void TearDown() override {
    for (const auto& at : mounted_) test::Run({"umount", "-l", at.string()});
  }

  std::filesystem::path Spool() const { return spoolDisk_ / "spool"; }
  Location Where() const { return {Engine::Sqlite, (archiveDisk_ / "archive.sqlite").string()}; }
  std::unique_ptr<ArchiveLink> Link() {
    auto link = std::make_unique<ArchiveLink>(Where(), Spool(), &bar_, nullptr);
    link->SetFallbackFolders({fallback_});
    return link;
  }
  void FreeTheArchive() {
    ASSERT_EQ(test::Run({"mount", "-o", "remount,rw", archiveDisk_.string()}), 0);
  }
  void FreeTheSpool() { std::filesystem::remove(spoolDisk_ / "filler"); }
  std::size_t CopiesLeft() const {
    return std::filesystem::exists(fallback_)
               ? static_cast<std::size_t>(
                     std::distance(std::filesystem::directory_iterator(fallback_), {}))
               : 0u;
  }
  Reading AReading(std::uint32_t seed) {
    PanelRing ring(121, seed);
    ring.AddEvents(90);
    return DecodeDump(ring.Dump(true), PanelModel::Kelvo7300);
  }
  void ExpectArchived(const Reading& reading) {
    auto archive = Archive::Open(Where());
    const auto readings = archive->UnassignedReadings();
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(*archive->Raw(readings[0].id), reading.raw);
  }

  kelvo::test::TempDir dir_;
  std::filesystem::path archiveDisk_ = dir_.Path() / "archive-disk";
  std::filesystem::path spoolDisk_ = dir_.Path() / "spool-disk";
  std::filesystem::path fallback_ = dir_.Path() / "runtime" / "kelvo";
  std::vector<std::filesystem::path> mounted_;
  PanelNameBar bar_;
};

TEST_F(UnsavedReadingTest, IsSaidInRedWithItsCopyAndZapiszPonownieArchivesIt) {
  auto link = Link();
  link->SetRetryInterval(std::chrono::hours(1));  // the button, not the timer
  bool archived = true;
  QObject::connect(link.get(), &ArchiveLink::Stored, [&](bool a) { archived = a; });
  const Reading reading = AReading(93);
  link->Capture(reading, At(0), "/dev/ttyS0");
  link->Settle();
  EXPECT_FALSE(archived);
  EXPECT_TRUE(link->Pending());
  const QString text = bar_.Message->text();
  EXPECT_TRUE(text.startsWith(
      QStringLiteral("Odczyt NIE został zachowany: brak uprawnień do zapisu, brak miejsca na "
                     "dysku; kopia: ") +
      QString::fromStdString((fallback_ / "kelvo-unsaved-").string())))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("kolejce")));
  EXPECT_TRUE(Red(bar_.Message));
  EXPECT_TRUE(bar_.Message->toolTip().contains(QStringLiteral("read-only")));
  EXPECT_TRUE(bar_.Message->toolTip().contains(QStringLiteral("No space left")));
  EXPECT_FALSE(bar_.Retry->isHidden());
  EXPECT_EQ(bar_.Retry->text(), QStringLiteral("Zapisz ponownie"));
  EXPECT_TRUE(bar_.Name->isHidden());
  EXPECT_EQ(CopiesLeft(), 2u);  // the bytes and their spool file

  // Still read-only: said again, still held.
  bar_.Retry->click();
  link->Settle();
  EXPECT_TRUE(bar_.Message->text().startsWith(QStringLiteral("Odczyt NIE został zachowany: ")));
  EXPECT_TRUE(link->Pending());

  FreeTheArchive();
  int retried = -1;
  QObject::connect(link.get(), &ArchiveLink::Retried, [&](int n) { retried = n; });
  bar_.Retry->click();
  link->Settle();
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(bar_.Message->text(), QStringLiteral("Odczyty z kolejki trafiły do archiwum: 1"));
  EXPECT_FALSE(Red(bar_.Message));
  EXPECT_TRUE(bar_.Retry->isHidden());
  EXPECT_FALSE(link->Pending());
  EXPECT_EQ(CopiesLeft(), 0u);
  link.reset();
  ExpectArchived(reading);
}

// Nobody clicks: the window tries again by itself, the spool first (its disk
// freed), then the archive.
TEST_F(UnsavedReadingTest, TheTimerRetriesUntilTheReadingIsArchived) {
  auto link = Link();
  link->SetRetryInterval(std::chrono::milliseconds(20), std::chrono::milliseconds(80));
  const Reading reading = AReading(94);
  link->Capture(reading, At(0), "/dev/ttyS0");
  link->Settle();
  ASSERT_TRUE(bar_.Message->text().startsWith(QStringLiteral("Odczyt NIE został zachowany: ")));

  FreeTheSpool();
  EXPECT_TRUE(RunUntil(
      [&] {
        return bar_.Message->text() ==
               QStringLiteral("W kolejce czeka: 1 odczyt (brak uprawnień do zapisu)");
      },
      20000))
      << bar_.Message->text().toStdString();
  EXPECT_TRUE(Red(bar_.Message));
  EXPECT_EQ(CopiesLeft(), 0u);  // the spool has it now
  EXPECT_TRUE(link->Pending());

  FreeTheArchive();
  EXPECT_TRUE(RunUntil([&] { return !link->Pending(); }, 20000));
  link->Settle();
  EXPECT_EQ(bar_.Message->text(), QStringLiteral("Odczyty z kolejki trafiły do archiwum: 1"));
  EXPECT_FALSE(Red(bar_.Message));
  link.reset();
  ExpectArchived(reading);
}

// The program ends while the reading is held: it stays in its copy, which
// the log names; moved into the spool, the copy is imported.
TEST_F(UnsavedReadingTest, AReadingHeldAtTheEndStaysInItsCopyAndTheLogSaysWhere) {
  auto link = Link();
  link->SetRetryInterval(std::chrono::hours(1));
  const Reading reading = AReading(95);
  link->Capture(reading, At(0), "/dev/ttyS0");
  link->Settle();
  ::testing::internal::CaptureStderr();
  link.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(CopiesLeft(), 2u);
  std::filesystem::path spoolCopy;
  for (const auto& entry : std::filesystem::directory_iterator(fallback_))
    if (entry.path().extension() == ".kelvo-spool") spoolCopy = entry.path();
  EXPECT_NE(log.find("NIE został zachowany"), std::string::npos) << log;
  EXPECT_NE(log.find(spoolCopy.string()), std::string::npos) << log;
  const std::string bytes =
      kelvo::test::ReadBytes(spoolCopy.parent_path() / (spoolCopy.stem().string() + ".bin"));
  EXPECT_EQ(std::vector<Byte>(bytes.begin(), bytes.end()), reading.raw);

  FreeTheSpool();
  FreeTheArchive();
  // Moved ("mv") from another file system: copied, then removed.
  std::filesystem::copy_file(spoolCopy, Spool() / spoolCopy.filename());
  std::filesystem::remove(spoolCopy);
  ArchiveLink next(Where(), Spool(), &bar_, nullptr);
  next.Settle();
  ExpectArchived(reading);
}

}  // namespace
}  // namespace kelvo::archive
