#pragma once
// The archive turns of a run that works on several archives at once
// (PARALLEL_TURNS): each turn on a thread of its own with its own restore and
// validation services, its log lines named by its archive and queued for the
// run's thread, and its catalogue steps run by the run's thread, which owns the
// connection. Never two turns in one entity folder: a turn clears its folder of
// what killed runs left there before it extracts.

#include <chrono>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/variaveis.h"
#include "sync/download/queued_run_view.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"
#include "sync/run_thread_calls.h"
#include "sync/turn/turn_figures.h"

/// The most turns a run runs at once by PARALLEL_TURNS: 1 when it is empty, the
/// number when it is a whole number from 1 to 64, nothing otherwise.
std::optional<int> ParallelTurnsOf(const std::string& PARALLEL_TURNS);

/// What names an archive in the lines of a run of several turns at once: its
/// entity folder and its file name.
std::string ArchiveLabelOf(const PendingArchive& entry);

/// A turn that has ended, as the run records it.
struct EndedTurn {
  PendingArchive entry;
  std::string databasePath;  // empty when the turn failed before its names
  TurnFigures figures;
  std::exception_ptr error;  // null: synchronized and marked
};

class ParallelTurns {
 public:
  /// Up to `slots` turns of the run `runId`, with `run`'s settings as they are
  /// now, its clock, home, state and catalogue; their lines go to `queue`, which
  /// `run`'s view passes on, and the count of turns in progress to `run`'s view.
  ParallelTurns(int slots, const RunContext& run, QueuedRunView& queue, std::string runId);
  /// Waits for every turn still running (the server cannot cancel a restore),
  /// running their catalogue steps and the window's events meanwhile. The run's
  /// loop waits for its turns and records them itself; this wait only guards
  /// against a thread outliving what it works on, and records nothing.
  ~ParallelTurns();
  ParallelTurns(const ParallelTurns&) = delete;
  ParallelTurns& operator=(const ParallelTurns&) = delete;

  int Slots() const { return slots_; }
  int Running() const { return static_cast<int>(turns_.size()); }
  /// True while a turn works in the folder of `entry`'s archive.
  bool FolderBusy(const PendingArchive& entry) const;

  /// Starts the turn of `entry`; a slot must be free and its folder not busy.
  void Start(const PendingArchive& entry);

  /// Run's thread: runs the turns' catalogue steps, waiting up to `timeout` when
  /// none is waiting and no turn ended; returns the turns that ended since the
  /// last call, in the order in which they started.
  std::vector<EndedTurn> Serve(std::chrono::milliseconds timeout);

 private:
  struct Turn;
  void TellCount();

  const int slots_;
  TVariaveis settings_;  // read by the turns' threads: a copy that no window changes
  const RunContext& run_;
  QueuedRunView& queue_;
  const std::string runId_;
  RunThreadCalls calls_;
  std::list<std::unique_ptr<Turn>> turns_;
};
