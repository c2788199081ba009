#pragma once
// Captures archived as they arrive, on a thread of their own: a slow archive
// (an SQLite file held by another program, a server that does not answer)
// never holds up the reception cycle or the window. Jobs run one after
// another in the order posted, each with the one Archiver, which keeps what
// it cannot store in the spool, or else in memory until a retry.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/archiver.h"

namespace kelvo::archive {

class ArchiveRecorder {
 public:
  using Job = std::function<void(Archiver&)>;

  explicit ArchiveRecorder(std::unique_ptr<Archiver> archiver);
  // Runs the jobs still queued (no capture is dropped), then stops.
  ~ArchiveRecorder();
  ArchiveRecorder(const ArchiveRecorder&) = delete;
  ArchiveRecorder& operator=(const ArchiveRecorder&) = delete;

  // Queues a job; it runs on the recorder's thread.
  void Post(Job job);
  // Stores a capture (or spools it) on the recorder's thread; `done` is
  // called there with what happened.
  void Store(Capture capture, std::function<void(const StoreOutcome&)> done);
  // Returns when every job posted before has run.
  void Wait();

 private:
  void Run();

  std::unique_ptr<Archiver> archiver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool running_ = false;  // a job is under way
  bool stopping_ = false;
  std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace kelvo::archive
