#pragma once
// What the window's handlers may see of the run while it processes events: whether
// a run is in progress and whether Stop was pressed. The run sets and clears both;
// the Stop handler only asks.

class RunState {
 public:
  bool InProgress() const { return inProgress_; }
  bool StopRequested() const { return FPararProcessamento; }
  /// The flag itself, for steps that watch it while they wait (a download).
  const bool& StopFlag() const { return FPararProcessamento; }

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
  bool FPararProcessamento = false;
  bool inProgress_ = false;
};
