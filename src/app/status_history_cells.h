#pragma once
// What the history adds to a pair's row of the status view: the recovery point
// of the live database and the duration of its restore.

#include <string>
#include <vector>

#include "app/status_rows.h"
#include "monitoring/turn_history.h"

/// "recuperação", "restore": short, the table must fit a screen (the window
/// explains them in the captions' tips, StatusHistoryTips).
StatusCells StatusHistoryHeader();

/// What the two columns mean, for the captions' tips.
StatusCells StatusHistoryTips();

/// The cells of the pair's last synchronized turn, or "-" each when `turn` is null
/// or lacks the figure: the recovery point as "5 min", "3 h 20 min", "2 dias 4 h",
/// the restore as the warnings show seconds ("734 s", "7,5 s").
StatusCells StatusHistoryCells(const HistoryTurn* turn);

/// A span of time in whole units, rounded down: "45 s", "5 min", "3 h 20 min",
/// "2 dias 4 h".
std::string SpanText(double seconds);
