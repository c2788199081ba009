// The archive window's worker on a real SQLite archive: jobs run in turn and
// hand their results over in order; at its end a worker never hands over a
// result again, waits for a job under way only on a borrowed archive, and
// keeps an archive of its own alive until that job has ended.

#include "ui/archive_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "test_files.h"

namespace {

using kelvo::archive::Archive;
using kelvo::archive::Engine;
using namespace std::chrono_literals;

class ArchiveWorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Archive> Open() {
    return Archive::Open({Engine::Sqlite, (dir_.Path() / "archive.sqlite").string()});
  }
  // Keeps what is handed over (on the worker's thread) and runs it later.
  ArchiveWorker::Deliver Collect() {
    return [this](ArchiveWorker::Result result) {
      const std::lock_guard lock(mutex_);
      delivered_.push_back(std::move(result));
    };
  }
  std::size_t Delivered() {
    const std::lock_guard lock(mutex_);
    return delivered_.size();
  }

  kelvo::test::TempDir dir_;
  std::mutex mutex_;
  std::vector<ArchiveWorker::Result> delivered_;
};

TEST_F(ArchiveWorkerTest, JobsRunInTurnAndTheirResultsComeBackInOrder) {
  auto archive = Open();
  std::vector<int> shown;
  {
    ArchiveWorker worker(std::shared_ptr<Archive>(archive.get(), [](Archive*) {}), true, Collect());
    for (int i = 0; i < 20; ++i)
      worker.Post([i, &shown](Archive& a) -> ArchiveWorker::Result {
        const std::size_t panels = a.Panels().size();
        return [i, panels, &shown] { shown.push_back(i + static_cast<int>(panels)); };
      });
    worker.WaitIdle();
    EXPECT_EQ(Delivered(), 20u);
  }
  for (auto& result : delivered_) result();
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected);
}

// The owner of the archive gone (the window closed) while a job waits on
// the database: the worker's end does not wait; the job ends later, its
// result goes nowhere, and only then is the archive closed.
TEST_F(ArchiveWorkerTest, AnEndWhileAJobWaitsDropsItsResultWithoutWaitingOnAnOwnArchive) {
  std::atomic<bool> closed{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> begun;
  std::atomic<bool> finished{false};
  {
    auto worker = std::make_unique<ArchiveWorker>(std::shared_ptr<Archive>(Open().release(),
                                                                           [&](Archive* a) {
                                                                             delete a;
                                                                             closed = true;
                                                                           }),
                                                  false, Collect());
    worker->Post([&](Archive& a) -> ArchiveWorker::Result {
      begun.set_value();
      released.wait();
      a.Panels();  // the archive is still there
      finished = true;
      return [] {};
    });
    worker->Post([](Archive&) -> ArchiveWorker::Result { return [] {}; });
    begun.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
  EXPECT_FALSE(closed);
  release.set_value();
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Delivered(), 0u);
}

// A borrowed archive may go right after the worker: its end waits for the
// job under way, and hands over nothing.
TEST_F(ArchiveWorkerTest, AnEndWhileAJobRunsWaitsForItOnABorrowedArchive) {
  auto archive = Open();
  std::promise<void> begun;
  std::atomic<bool> finished{false};
  auto worker = std::make_unique<ArchiveWorker>(
      std::shared_ptr<Archive>(archive.get(), [](Archive*) {}), true, Collect());
  worker->Post([&](Archive& a) -> ArchiveWorker::Result {
    begun.set_value();
    std::this_thread::sleep_for(200ms);
    a.Panels();
    finished = true;
    return [] {};
  });
  begun.get_future().wait();
  worker.reset();
  EXPECT_TRUE(finished);
  EXPECT_EQ(Delivered(), 0u);
}

}  // namespace
