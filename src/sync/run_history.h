#pragma once
// The run's side of the turn history: one row per archive turn, written on the
// run's thread once the turn has ended, with the early warnings of a synchronized
// turn logged first and kept in its row. Nothing here fails the run or holds up a
// swap: a history that cannot be opened or written is one "{warning}" line.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "monitoring/early_warnings.h"
#include "monitoring/turn_history.h"
#include "settings/variaveis.h"
#include "sync/pending_archive.h"
#include "sync/turn/turn_figures.h"

/// The thresholds of SHRINK_WARN_PERCENT (a whole number from 1 to 100, else 50)
/// and SLOW_RESTORE_FACTOR (a number above 1, with a point or a comma, else 2).
EarlyWarningThresholds EarlyWarningThresholdsOf(const TVariaveis& settings);

/// A local time of this machine as the history keeps times.
HistorySeconds HistorySecondsOf(const DateTime& local);

/// A catalogue time "yyyy-mm-dd hh:nn:ss", or nothing when `text` is not one.
std::optional<DateTime> ParseCatalogueTime(const std::string& text);

/// The row of one turn of `entry` for the run `runId`: the fetch's figures from the
/// entry, the turn's from `figures` (none for an archive that never reached its
/// turn), and the recovery point when the new database went live.
HistoryTurn HistoryTurnOf(const std::string& runId, const PendingArchive& entry,
                          const TurnFigures* figures, TurnOutcome outcome,
                          const std::string& message);

class RunHistory {
 public:
  using Log = std::function<void(const std::string&)>;

  /// The history of the home folder `home`, opened at the first row.
  RunHistory(std::filesystem::path home, EarlyWarningThresholds thresholds);
  ~RunHistory();
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  /// Writes the row `turn` stamped with `now`; a synchronized one gets its early
  /// warnings against the pair's earlier rows first, logged on `log` with the name
  /// of the live database `databasePath`, and kept in the row.
  void Record(HistoryTurn turn, const std::string& databasePath, HistorySeconds now,
              const Log& log);

 private:
  TurnHistory* History(const Log& log);

  std::filesystem::path home_;
  EarlyWarningThresholds thresholds_;
  std::unique_ptr<TurnHistory> history_;
  bool unavailable_ = false;  // could not be opened: not tried again this run
};
