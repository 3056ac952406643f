/*
 * Builds the two texts that the history adds to a pair's status row, with their captions and tips.
 * All three lists put the recovery point first and the restore second, and must keep that order to
 * line up.
 */
#include "app/status_history_cells.h"

#include <cmath>
#include <cstdint>

#include "monitoring/early_warnings.h"

StatusCells StatusHistoryHeader() { return {"recuperação", "restore"}; }

StatusCells StatusHistoryTips() {
  return {"Ponto de recuperação: idade do backup quando o banco entrou em uso",
          "Duração do último restore"};
}

std::string SpanText(double seconds) {
  // Negative (a clock set back) and absurd spans are shown as they are, not hidden.
  if (!std::isfinite(seconds)) return "-";
  const bool negative = seconds < 0;
  const auto total = static_cast<std::int64_t>(std::fabs(seconds) < 1e15 ? std::fabs(seconds) : 0);
  const std::int64_t days = total / 86400, hours = total % 86400 / 3600,
                     minutes = total % 3600 / 60;
  std::string text;
  if (days > 0) {
    text = std::to_string(days) + (days == 1 ? " dia" : " dias");
    // Minutes are dropped once there are days: a day and 59 minutes is "1 dia".
    if (hours > 0) text += " " + std::to_string(hours) + " h";
  } else if (hours > 0) {
    text = std::to_string(hours) + " h";
    if (minutes > 0) text += " " + std::to_string(minutes) + " min";
  } else if (minutes > 0) {
    text = std::to_string(minutes) + " min";
  } else {
    text = std::to_string(total) + " s";
  }
  // The sign goes on after rounding: -90 gives "-1 min".
  return negative ? "-" + text : text;
}

StatusCells StatusHistoryCells(const HistoryTurn* turn) {
  if (turn == nullptr) return {"-", "-"};
  // Tests presence, not value: a recorded 0 shows as "0 s".
  return {turn->recoveryPointSeconds ? SpanText(*turn->recoveryPointSeconds) : "-",
          turn->restoreSeconds ? WarningFigure(*turn->restoreSeconds) + " s" : "-"};
}
