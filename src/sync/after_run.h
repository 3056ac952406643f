#pragma once
// What follows a run's close-out: the metrics file and the operator's run hook.
// Neither changes the run's result; each failure is one "{warning}" line in the
// run log (shown and printed, after the saved and mailed log).

#include <filesystem>
#include <optional>
#include <string>

#include "common/clock.h"
#include "sync/run_context.h"
#include "sync/standby_status.h"

/// What the metrics and the hook are told of a run that has ended.
struct EndedRun {
  std::string runId;  // empty: the run wrote no row
  bool failed = false;
  int synchronized = 0;
  int archivesFailed = 0;
  DateTime endTime;
  std::filesystem::path logFile;
  int warnings = 0;
};

/// The pairs' freshness for the metrics, read on the run's open catalogue
/// connection for `entityList` before the close-out closes it. Nothing when
/// METRICS_FILE is empty or the list is "0"; nothing with a "{warning}" line when
/// the run has no connection open or the check fails.
std::optional<StandbyStatus> StandbyForMetrics(const RunContext& context,
                                               const std::string& entityList);

/// Replaces METRICS_FILE (when set) with the run's figures and the pairs': the
/// check's `standby` joined with the history, or the history alone without it.
/// `pairsAsked`: StandbyForMetrics was called, and said why when it gave nothing;
/// otherwise a run that wrote a row, and so had pairs to check, gets a "{warning}"
/// line here.
void WriteRunMetrics(const RunContext& context, const EndedRun& run,
                     const std::optional<StandbyStatus>& standby, bool pairsAsked);

/// Starts RUN_HOOK (when set) with the run's figures and waits for its end (at
/// most 60 s) while the window goes on handling its events, with Start off; its
/// output lines follow in the run log.
void StartRunHook(const RunContext& context, const EndedRun& run);
