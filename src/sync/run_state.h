#pragma once
// What the window's handlers may see of the run while it processes events: whether
// a run is in progress and whether Stop was pressed. The run sets and clears both;
// the Stop handler only asks. The stop flag is atomic: a download worker of an
// overlapped run watches it from its own thread.

#include <atomic>

class RunState {
 public:
  bool InProgress() const { return inProgress_; }
  bool StopRequested() const { return FPararProcessamento; }
  /// The Stop button: the run stops at its next check.
  void RequestStop() { FPararProcessamento = true; }
  /// A run's start and its close-out: a Stop pressed outside a run is forgotten.
  void ClearStop() { FPararProcessamento = false; }

  /// Marks a run in progress for its scope, whatever leaves it.
  class Mark {
   public:
    explicit Mark(RunState& state) : state_(state) { state_.inProgress_ = true; }
    ~Mark() { state_.inProgress_ = false; }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    RunState& state_;
  };

 private:
  std::atomic<bool> FPararProcessamento = false;
  bool inProgress_ = false;
};
