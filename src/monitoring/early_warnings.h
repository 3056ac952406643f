#pragma once
// Early warnings of a pair (entity and system) from its history: a database much
// smaller than usual, a restore much slower than usual.

#include <string>
#include <vector>

#include "monitoring/turn_history.h"

/// When a new turn is worth a warning.
struct EarlyWarningThresholds {
  /// A database below this percentage of the median size is a warning.
  int shrinkPercent = 50;
  /// A restore longer than this many times the median is a warning.
  double slowRestoreFactor = 2;
};

/// The median of the earlier rows' figures is taken over at least this many rows.
inline constexpr std::size_t kEarlyWarningMinimumRows = 3;
/// ... and at most this many, the newest.
inline constexpr std::size_t kEarlyWarningRows = 5;

/// The "{warning}" lines for the synchronized turn `turn` of the live database
/// `databasePath`, given the pair's earlier synchronized rows newest first (as
/// TurnHistory::LastSynchronized reads them before `turn` is written). Rows without
/// the figure compared do not count; fewer than three that have it give no warning.
/// Sizes are shown in MB of 1,048,576 bytes and times in seconds: whole numbers
/// rounded to the nearest from 10 up, one decimal (comma) below 10 unless it is 0.
std::vector<std::string> EarlyWarnings(const std::vector<HistoryTurn>& earlier,
                                       const HistoryTurn& turn, const std::string& databasePath,
                                       const EarlyWarningThresholds& thresholds);

/// A figure as the warnings show it: "734", "7,5", "7".
std::string WarningFigure(double value);
