/*
 * Passes work from worker threads to the run's thread through a queue guarded by one mutex. Call
 * queues a pointer to a record on its own stack and sleeps until RunWaiting has run the work and
 * set done.
 */
#include "sync/run_thread_calls.h"

#include <vector>

void RunThreadCalls::Call(const std::function<void()>& work) {
  Pending pending{&work, nullptr, false};
  std::unique_lock lock(mutex_);
  waiting_.push_back(&pending);
  changed_.notify_all();
  changed_.wait(lock, [&pending] { return pending.done; });
  if (pending.error) std::rethrow_exception(pending.error);
}

void RunThreadCalls::RunWaiting(std::chrono::milliseconds timeout) {
  std::vector<Pending*> calls;
  {
    std::unique_lock lock(mutex_);
    if (waiting_.empty() && !woken_) {
      changed_.wait_for(lock, timeout, [this] { return !waiting_.empty() || woken_; });
    }
    woken_ = false;
    // Taken as one batch so the work runs without the lock; calls queued meanwhile wait for the
    // next RunWaiting.
    calls.assign(waiting_.begin(), waiting_.end());
    waiting_.clear();
  }
  for (Pending* pending : calls) {
    try {
      (*pending->work)();
    } catch (...) {
      pending->error = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    // Set last, after any error is stored: Call may then return, and its record is gone.
    pending->done = true;
    changed_.notify_all();
  }
}

void RunThreadCalls::Wake() {
  const std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}
