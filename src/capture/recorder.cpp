#include "capture/recorder.h"

#include <exception>
#include <utility>

namespace kelvo::archive {

ArchiveRecorder::ArchiveRecorder(std::unique_ptr<Archiver> archiver)
    : archiver_(std::move(archiver)), thread_([this] { Run(); }) {}

ArchiveRecorder::~ArchiveRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ArchiveRecorder::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ArchiveRecorder::Store(Capture capture, std::function<void(const StoreOutcome&)> done) {
  Post([capture = std::move(capture), done = std::move(done)](Archiver& archiver) {
    const StoreOutcome outcome = archiver.Store(capture);
    if (done) done(outcome);
  });
}

void ArchiveRecorder::Wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void ArchiveRecorder::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      job(*archiver_);
    } catch (const std::exception&) {
      // A job reports its own failures; one that throws still must not end
      // the recorder (the captures after it are kept).
    }
    lock.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace kelvo::archive
