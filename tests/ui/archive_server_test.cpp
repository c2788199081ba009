// The window on a shared PostgreSQL archive whose server goes away: a server
// of the test's own is stopped between two readings and started again. The
// reading received meanwhile is shown in the list, kept in the spool and said
// in red, and the event loop keeps turning all along; once the server is
// back the archive window recovers by itself, and the spooled reading lands
// in the archive exactly once. A server that never answers (a port that
// accepts nothing) holds up nothing either.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "panelring/panel_ring.h"
#include "pg_server.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "silent_port.h"
#include "ui/Unit1.h"
#include "ui/archive_link.h"
#include "ui/archive_window.h"
#include "ui/panel_name_bar.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"
#include "window_fixture.h"

namespace {

using namespace kelvo::archive;
using kelvo::test::SilentPort;

// Ticks every 10 ms and keeps the longest time between two ticks: how long
// the window's event loop stood still.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setInterval(10);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      worst_ = std::max(worst_, clock_.restart());
      ++ticks_;
    });
    clock_.start();
    timer_.start();
  }
  qint64 WorstGapMs() const { return worst_; }
  int Ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 worst_ = 0;
  int ticks_ = 0;
};

bool Red(const QLabel* label) {
  return label->styleSheet().contains(QStringLiteral("red"));
}

std::size_t SpoolCount(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().extension() == ".kelvo-spool" ? 1 : 0;
  return n;
}

// The main window on a pseudo-terminal, with the archive beside it.
class ArchivedWindow : public kelvo::test::MainWindowOnPty {
 protected:
  void SetUp() override {
    MainWindowOnPty::SetUp();
    form_->RadioGroup1->SetItemIndex(2);  // KELVO 7300
    RunFor(20);
  }
  void TearDown() override {
    attached_.reset();
    MainWindowOnPty::TearDown();
  }

  void Attach(const std::string& where) {
    where_ = where;
    attached_.reset();
    attached_.emplace(AttachArchive(*form_, QString::fromStdString(where)));
    ASSERT_TRUE(attached_->link);
    attached_->link->SetReconnectInterval(std::chrono::milliseconds(200));
    QObject::connect(attached_->link.get(), &ArchiveLink::Stored,
                     [this](bool archived) { stored_.push_back(archived); });
  }

  // Runs the event loop until the recorder has answered the next capture:
  // archived (true) or spooled (false); nullopt when it has not.
  std::optional<bool> WaitStored(int timeoutMs) {
    if (!RunUntil([&] { return stored_.size() > answered_; }, timeoutMs)) return std::nullopt;
    return stored_[answered_++];
  }

  std::size_t ReadingsInArchive() {
    return Archive::Open(ParseLocation(where_))->UnassignedReadings().size();
  }

  std::filesystem::path Spool() const { return dir_.Path() / "state" / "kelvo" / "spool"; }

  std::optional<ArchiveAttachment> attached_;
  std::string where_;
  std::vector<bool> stored_;  // what the recorder answered, capture by capture
  std::size_t answered_ = 0;  // of those, the answers looked at
};

// The same, on a PostgreSQL server of the suite's own.
class WindowOnServer : public ArchivedWindow {
 protected:
  static void SetUpTestSuite() { server_ = new kelvo::test::OwnPgServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    ArchivedWindow::TearDown();
    if (server_ != nullptr && server_->Problem().empty() && !server_->Running()) server_->Start();
  }

  // A fresh database on the server; false (the test failed) when there is
  // no server.
  bool Database() {
    if (!server_->Problem().empty()) {
      ADD_FAILURE() << "no PostgreSQL server of the test's own: " << server_->Problem();
      return false;
    }
    if (!server_->Running() && !server_->Start()) {
      ADD_FAILURE() << "the test's PostgreSQL server did not start";
      return false;
    }
    static std::atomic<int> counter{0};
    uri_ = server_->CreateDatabase("kelvo_" + std::to_string(::getpid()) + "_" +
                                   std::to_string(counter++));
    if (uri_.empty()) ADD_FAILURE() << "createdb failed";
    return !uri_.empty();
  }

  static kelvo::test::OwnPgServer* server_;
  std::string uri_;
};

kelvo::test::OwnPgServer* WindowOnServer::server_ = nullptr;

TEST_F(WindowOnServer, ServerStoppedMidRunSpoolsInRedWithoutHoldingUpTheWindowAndRecovers) {
  if (!Database()) return;
  Attach(uri_);
  kelvo::PanelRing ring(121, 31);
  ring.AddEvents(100);
  const std::vector<kelvo::Byte> first = ring.Dump(true);
  Receive(first);
  ASSERT_EQ(WaitStored(10000), std::optional(true));
  EXPECT_EQ(ReadingsInArchive(), 1u);
  form_->Archiwum1->trigger();
  attached_->link->Settle();
  ArchiveWindow* window = attached_->link->Window();
  ASSERT_NE(window, nullptr);
  window->SelectUnassigned();
  window->Settle();
  EXPECT_EQ(window->Readings->topLevelItemCount(), 1);

  ASSERT_TRUE(server_->Stop());
  ring.AddEvents(20);
  const std::vector<kelvo::Byte> second = ring.Dump(true);
  {
    LoopWatch watch;
    Receive(second);
    EXPECT_EQ(WaitStored(20000), std::optional(false));
    // The list shows the reading as ever; the bar says where it went.
    EXPECT_EQ(form_->RichEdit1->Count(), 2 + 120 + 1);
    EXPECT_TRUE(std::filesystem::exists(cwd_.Path() / "kv7300zd.txt"));
    EXPECT_TRUE(Red(attached_->bar->Message));
    EXPECT_TRUE(
        attached_->bar->Message->text().startsWith(QStringLiteral("Odczyt zachowany w kolejce: ")))
        << attached_->bar->Message->text().toStdString();
    EXPECT_EQ(SpoolCount(Spool()), 1u);
    // The archive window, shown again, says the server is away, in red.
    form_->Archiwum1->trigger();
    ASSERT_TRUE(RunUntil([&] { return Red(window->Notice); }, 10000));
    EXPECT_TRUE(window->Notice->text().startsWith(QStringLiteral("Archiwum niedostępne: ")));
    RunFor(500);  // reconnection attempts meanwhile
    // A generous bound: a request waiting on the server on the window's
    // thread would stand still for whole seconds.
    EXPECT_LT(watch.WorstGapMs(), 1000) << "the window's event loop stood still";
    EXPECT_GT(watch.Ticks(), 50);
  }

  // The server is back: the window reconnects by itself, and the reading
  // kept in the spool is in the archive, once.
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(RunUntil([&] { return !Red(window->Notice); }, 15000))
      << window->Notice->text().toStdString();
  EXPECT_EQ(window->Notice->text(), QStringLiteral("Połączenie z archiwum przywrócone."));
  window->SelectUnassigned();
  window->Settle();
  EXPECT_EQ(window->Readings->topLevelItemCount(), 2);
  EXPECT_EQ(SpoolCount(Spool()), 0u);
  EXPECT_EQ(ReadingsInArchive(), 2u);

  // The same memory read again adds nothing; a new capture is archived.
  Receive(second);
  EXPECT_EQ(WaitStored(10000), std::optional(true));
  EXPECT_EQ(ReadingsInArchive(), 2u);
  EXPECT_FALSE(Red(attached_->bar->Message));
}

// The program ends while the server is away; the next start imports the
// spool, and the reading is in the archive exactly once.
TEST_F(WindowOnServer, NextStartImportsTheSpoolOnceTheServerIsBack) {
  if (!Database()) return;
  Attach(uri_);
  kelvo::PanelRing ring(121, 32);
  ring.AddEvents(60);
  Receive(ring.Dump(true));
  ASSERT_EQ(WaitStored(10000), std::optional(true));

  ASSERT_TRUE(server_->Stop());
  ring.AddEvents(15);
  const std::vector<kelvo::Byte> spooled = ring.Dump(true);
  Receive(spooled);
  ASSERT_EQ(WaitStored(20000), std::optional(false));
  attached_.reset();  // the program ends
  const auto spool = Spool();
  ASSERT_EQ(SpoolCount(spool), 1u);

  ASSERT_TRUE(server_->Start());
  Attach(uri_);  // the next start
  attached_->link->Settle();
  EXPECT_EQ(SpoolCount(spool), 0u);
  auto archive = Archive::Open(ParseLocation(uri_));
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(*archive->Raw(readings[1].id), spooled);
}

// A server restarted between two readings (an update, a reboot) leaves the
// recorder a dead connection: the next reading is archived on a fresh one,
// not spooled.
TEST_F(WindowOnServer, ServerRestartedBetweenReadingsIsReconnectedWithoutSpooling) {
  if (!Database()) return;
  Attach(uri_);
  kelvo::PanelRing ring(121, 33);
  ring.AddEvents(40);
  Receive(ring.Dump(true));
  ASSERT_EQ(WaitStored(10000), std::optional(true));

  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(server_->Start());
  ring.AddEvents(5);
  Receive(ring.Dump(true));
  EXPECT_EQ(WaitStored(10000), std::optional(true));
  EXPECT_FALSE(Red(attached_->bar->Message)) << attached_->bar->Message->text().toStdString();
  EXPECT_EQ(SpoolCount(Spool()), 0u);
  EXPECT_EQ(ReadingsInArchive(), 2u);
}

// The server freezes (its processes stopped: connections open, nothing
// answered) while the archive window is open: a click on a panel holds up
// nothing, the window says that the archive is not answering, it repaints,
// a menu opens and it closes; once the server goes on, the window shows the
// panel. A window destroyed while its request waits ends at once, and the
// answer that comes later goes nowhere.
TEST_F(WindowOnServer, FrozenServerHoldsUpNeitherTheArchiveWindowNorItsClosing) {
  if (!Database()) return;
  auto archive = Archive::Open(ParseLocation(uri_));
  kelvo::PanelRing ring(121, 36);
  ring.AddEvents(120);
  Capture capture = CaptureOfReading(
      kelvo::DecodeDump(ring.Dump(true), kelvo::PanelModel::Kelvo7300),
      TimePoint(std::chrono::hours(24 * 20000)), "/dev/ttyS0", "kelvo-reader test");
  capture.panel = "Szpital";
  archive->Store(capture);
  ArchiveWindow window(*archive);
  window.show();
  window.Settle();
  ASSERT_NE(window.Notice->text(), ArchiveWindow::NotAnsweringText());
  std::shared_ptr<Archive> own = Archive::Open(ParseLocation(uri_));

  struct Thaw {
    kelvo::test::OwnPgServer* server;
    ~Thaw() { server->SignalAll(SIGCONT); }
  } thaw{server_};
  ASSERT_TRUE(server_->SignalAll(SIGSTOP));
  {
    LoopWatch watch;
    ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital")));
    // The window answers its events: a timer, a repaint, a menu.
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    EXPECT_TRUE(RunUntil([&] { return fired; }, 1000));
    window.repaint();
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Odśwież"));
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    EXPECT_TRUE(RunUntil([&] { return menu.isVisible(); }, 1000));
    menu.close();
    // It says why the lists stay empty.
    ASSERT_TRUE(
        RunUntil([&] { return window.Notice->text() == ArchiveWindow::NotAnsweringText(); }, 5000))
        << window.Notice->text().toStdString();
    EXPECT_TRUE(Red(window.Notice));
    EXPECT_EQ(window.Readings->topLevelItemCount(), 0);
    window.close();
    EXPECT_FALSE(window.isVisible());
    RunFor(200);
    EXPECT_LT(watch.WorstGapMs(), 1000) << "the window's event loop stood still";

    // A window of its own connection, destroyed while its request waits.
    auto* other = new ArchiveWindow(std::move(own));
    other->SelectPanel(QStringLiteral("Szpital"));
    QElapsedTimer ending;
    ending.start();
    RunFor(100);
    delete other;
    EXPECT_LT(ending.elapsed(), 1000) << "the window's end waited for the server";
  }

  // The server goes on: the panel is shown; the notice says what it said.
  ASSERT_TRUE(server_->SignalAll(SIGCONT));
  window.show();
  EXPECT_TRUE(RunUntil([&] { return window.History->topLevelItemCount() == 120; }, 10000));
  EXPECT_EQ(window.Readings->topLevelItemCount(), 1);
  EXPECT_NE(window.Notice->text(), ArchiveWindow::NotAnsweringText());
  EXPECT_FALSE(Red(window.Notice)) << window.Notice->text().toStdString();
  RunFor(300);  // the destroyed window's answer comes, and goes nowhere
}

TEST_F(ArchivedWindow, ServerThatNeverAnswersHoldsUpNeitherTheReceptionNorTheWindow) {
  SilentPort silent;
  Attach("postgresql://kelvo@127.0.0.1:" + std::to_string(silent.Port()) + "/archive");
  LoopWatch watch;
  kelvo::PanelRing ring(121, 34);
  ring.AddEvents(80);
  Receive(ring.Dump(true));
  EXPECT_EQ(form_->RichEdit1->Count(), 2 + 80 + 1);
  form_->Archiwum1->trigger();  // asks for the window while the server hangs
  // The connection attempts give up after their timeout; the capture waits
  // in the spool, said in red.
  EXPECT_EQ(WaitStored(40000), std::optional(false));
  EXPECT_TRUE(
      attached_->bar->Message->text().startsWith(QStringLiteral("Odczyt zachowany w kolejce: ")));
  // The cause in short, the server's own words in the tooltip.
  EXPECT_EQ(attached_->bar->Message->text(),
            QStringLiteral("Odczyt zachowany w kolejce: serwer archiwum niedostępny"));
  EXPECT_TRUE(attached_->bar->Message->toolTip().contains(QStringLiteral("timeout")))
      << attached_->bar->Message->toolTip().toStdString();
  ASSERT_TRUE(RunUntil(
      [&] {
        return attached_->bar->Message->text().startsWith(QStringLiteral("Archiwum niedostępne: "));
      },
      20000));
  EXPECT_EQ(attached_->link->Window(), nullptr);
  EXPECT_EQ(SpoolCount(Spool()), 1u);
  EXPECT_LT(watch.WorstGapMs(), 1000) << "the window's event loop stood still";
}

// The second reading of a panel named before: it goes on with the panel's
// history, so the bar has filed it there and says so, with what is open at
// the panel. KELVO_SCREENSHOT=FILE saves the window then.
TEST_F(ArchivedWindow, SecondReadingOfANamedPanelIsFiledAsItsContinuation) {
  Attach((dir_.Path() / "archive.sqlite").string());
  kelvo::PanelRing ring(121, 35);
  ring.AddEvents(150);
  Receive(ring.Dump(true));
  ASSERT_EQ(WaitStored(10000), std::optional(true));
  attached_->bar->Name->setText(QStringLiteral("Szpital Miejski, budynek B"));
  attached_->bar->Save->click();
  attached_->link->Settle();
  ring.AddEvents(37);
  Receive(ring.Dump(true));
  ASSERT_EQ(WaitStored(10000), std::optional(true));
  EXPECT_EQ(attached_->bar->Message->text(),
            QStringLiteral("Dopisano do: Szpital Miejski, budynek B, 37 nowych zdarzeń"));
  EXPECT_FALSE(Red(attached_->bar->Message));
  EXPECT_TRUE(attached_->bar->Change->isVisible());
  EXPECT_TRUE(attached_->bar->OpenConditions->isVisible());
  EXPECT_TRUE(attached_->bar->OpenConditions->text().startsWith(QStringLiteral("Otwarte: ")));
  EXPECT_EQ(form_->RichEdit1->Count(), 2 + 187 + 1);
  RunFor(50);
  if (const char* path = std::getenv("KELVO_SCREENSHOT")) form_->grab().save(path);
}

}  // namespace
