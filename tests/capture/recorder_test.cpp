// Captures archived on the recorder's own thread: the caller never waits for
// the archive, captures keep their order, none is dropped at the end, and an
// archive held by another connection sends them to the spool.

#include "capture/recorder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "archive_fixture.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

using namespace std::chrono_literals;

Capture CaptureOf(std::uint32_t seed, int events, std::optional<std::string> panel = "Site") {
  PanelRing ring(121, seed);
  ring.AddEvents(events);
  Capture c;
  c.raw = ring.Dump(true);
  c.model = PanelModel::Kelvo7300;
  c.receivedUtc =
      TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 4 / 1).time_since_epoch() +
                std::chrono::minutes(seed));
  c.device = "/dev/ttyUSB0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

class RecorderTest : public test::ArchiveTest {
 protected:
  std::unique_ptr<ArchiveRecorder> Recorder(OpenOptions options = {}) {
    return std::make_unique<ArchiveRecorder>(
        std::make_unique<Archiver>(location_, dir_.Path() / "spool", options));
  }
};

TEST_P(RecorderTest, CallerGoesOnWhileTheArchiveIsBusyAndCapturesKeepTheirOrder) {
  auto recorder = Recorder();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  recorder->Post([open](Archiver&) { open.wait(); });  // the archive is slow

  std::vector<std::int64_t> ids;
  std::vector<std::thread::id> threads;
  std::mutex mutex;
  for (std::uint32_t i = 1; i <= 3; ++i)
    recorder->Store(CaptureOf(i, 20 * static_cast<int>(i)), [&](const StoreOutcome& o) {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(o.archived) << o.error;
      ids.push_back(o.result.readingId);
      threads.push_back(std::this_thread::get_id());
    });
  {
    // Every Store has returned although none has run.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ids.empty());
  }
  gate.set_value();
  recorder->Wait();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_P(RecorderTest, CapturesStillQueuedAtTheEndAreArchived) {
  {
    auto recorder = Recorder();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    recorder->Post([open](Archiver&) { open.wait(); });
    for (std::uint32_t i = 1; i <= 4; ++i) recorder->Store(CaptureOf(i, 30), nullptr);
    recorder->Post([](Archiver&) { throw std::runtime_error("a failing job"); });
    recorder->Store(CaptureOf(9, 30), nullptr);
    gate.set_value();
  }  // destroyed with jobs queued
  auto archive = Open();
  EXPECT_EQ(archive->Readings("Site").size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecorderTest, test::EngineParams(), test::EngineParamName);

// Another connection holds the SQLite file in an exclusive transaction.
TEST(RecorderLockTest, LockedArchiveSpoolsWithoutHoldingUpTheCallerAndImportsLater) {
  kelvo::test::TempDir dir;
  const Location location{Engine::Sqlite, (dir.Path() / "archive.sqlite").string()};
  Archive::Open(location).reset();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location.target.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  OpenOptions options;
  options.busyTimeout = 1500ms;
  ArchiveRecorder recorder(std::make_unique<Archiver>(location, dir.Path() / "spool", options));
  std::promise<StoreOutcome> first;
  auto firstDone = first.get_future();
  recorder.Store(CaptureOf(1, 40), [&](const StoreOutcome& o) { first.set_value(o); });
  // Store has returned; the recorder still waits for the lock.
  EXPECT_EQ(firstDone.wait_for(0s), std::future_status::timeout);
  const StoreOutcome outcome = firstDone.get();
  EXPECT_FALSE(outcome.archived);
  ASSERT_TRUE(outcome.spooled);
  EXPECT_NE(outcome.error.find("locked"), std::string::npos) << outcome.error;

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  recorder.Store(CaptureOf(2, 60),
                 [](const StoreOutcome& o) { EXPECT_TRUE(o.archived) << o.error; });
  recorder.Wait();
  auto archive = Archive::Open(location);
  EXPECT_EQ(archive->Readings("Site").size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "spool"));
}

}  // namespace
}  // namespace kelvo::archive
