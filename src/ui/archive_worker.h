#pragma once
// The archive window's connection on a thread of its own, as a queue of
// jobs: the window posts a job, the worker runs it on the archive and hands
// what it returns back to be run on the window's thread. The window never
// waits on the database: a slow or frozen server holds up the worker only.
//
// Plain C++ (no Qt): how a result reaches the window's thread is the
// `deliver` function given, called on the worker's thread.

#include <functional>
#include <memory>
#include <thread>

#include "archive/archive.h"

class ArchiveWorker {
 public:
  // What a job hands back: run on the window's thread (may be empty).
  using Result = std::function<void()>;
  using Job = std::function<Result(kelvo::archive::Archive&)>;
  using Deliver = std::function<void(Result)>;

  // `archive` is used on the worker's thread only from now on. When
  // `borrowed`, its owner keeps it alive past this worker, and the worker's
  // end waits for the job under way; otherwise a job under way is left to
  // end by itself (the archive kept alive until it has), its result dropped.
  ArchiveWorker(std::shared_ptr<kelvo::archive::Archive> archive, bool borrowed, Deliver deliver);
  // No result is delivered after this returns; the jobs not yet begun are
  // dropped. Never waits on the database unless the archive is borrowed.
  ~ArchiveWorker();
  ArchiveWorker(const ArchiveWorker&) = delete;
  ArchiveWorker& operator=(const ArchiveWorker&) = delete;

  // Queues a job; jobs run one at a time, in order.
  void Post(Job job);
  // Returns once every job posted so far has run and its result has been
  // handed to `deliver`.
  void WaitIdle();

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  bool borrowed_;
  std::thread thread_;
};
