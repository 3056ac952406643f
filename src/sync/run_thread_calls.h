#pragma once
// Work that worker threads hand to the run's thread: the catalogue connection and
// the window are the run's thread's alone, so a turn on a thread of its own asks
// the run's thread to run its catalogue steps and waits for them. The run's thread
// runs what is waiting whenever it waits itself.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

class RunThreadCalls {
 public:
  /// From a worker thread: runs `work` on the run's thread and returns once it
  /// ran; an exception it threw is thrown here.
  void Call(const std::function<void()>& work);

  /// Run's thread: runs the calls waiting, in the order in which they came; when
  /// there are none, first waits up to `timeout` for one or for a Wake.
  void RunWaiting(std::chrono::milliseconds timeout);

  /// Ends the run's thread's current wait in RunWaiting early.
  void Wake();

 private:
  struct Pending {
    const std::function<void()>* work;
    std::exception_ptr error;
    bool done = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending*> waiting_;
  bool woken_ = false;
};
