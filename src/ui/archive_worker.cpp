#include "ui/archive_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct ArchiveWorker::State {
  std::mutex mutex;
  std::condition_variable wake;  // a job, or the end
  std::condition_variable idle;  // a job done
  std::deque<Job> jobs;
  bool running = false;
  bool closed = false;
  std::shared_ptr<kelvo::archive::Archive> archive;
  Deliver deliver;
};

ArchiveWorker::ArchiveWorker(std::shared_ptr<kelvo::archive::Archive> archive, bool borrowed,
                             Deliver deliver)
    : state_(std::make_shared<State>()), borrowed_(borrowed) {
  state_->archive = std::move(archive);
  state_->deliver = std::move(deliver);
  thread_ = std::thread(&ArchiveWorker::Run, state_);
}

ArchiveWorker::~ArchiveWorker() {
  bool running = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->jobs.clear();
    running = state_->running;
  }
  state_->wake.notify_all();
  state_->idle.notify_all();
  // A job waiting on a server that does not answer ends by itself (the
  // connection's own deadline, or the server's answer); nobody waits for it.
  if (running && !borrowed_)
    thread_.detach();
  else
    thread_.join();
}

void ArchiveWorker::Post(Job job) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

void ArchiveWorker::WaitIdle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock,
                    [&] { return state_->closed || (state_->jobs.empty() && !state_->running); });
}

void ArchiveWorker::Run(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
    if (state->closed) break;
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->running = true;
    lock.unlock();
    Result result = job(*state->archive);
    job = nullptr;
    lock.lock();
    state->running = false;
    // Under the lock: the worker's end (on the window's thread) cannot pass
    // between the check and the hand-over.
    if (!state->closed && result) state->deliver(std::move(result));
    if (state->jobs.empty()) state->idle.notify_all();
  }
  // What the last owner leaves (the archive, results not delivered) goes
  // here, on the worker's thread.
  lock.unlock();
}
