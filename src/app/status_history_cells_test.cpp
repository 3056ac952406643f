/*
 * Checks span texts around the changes of unit, and the cells for a null turn, a turn without
 * figures and a filled one.
 */
#include "app/status_history_cells.h"

#include <gtest/gtest.h>

namespace {

TEST(SpanText, WholeUnitsRoundedDown) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0 s"},
      {59.9, "59 s"},
      {60, "1 min"},
      {3599, "59 min"},
      {3600, "1 h"},
      {3 * 3600 + 20 * 60 + 59, "3 h 20 min"},
      {86400, "1 dia"},
      {86400 + 59 * 60, "1 dia"},
      {2 * 86400 + 4 * 3600 + 1, "2 dias 4 h"},
      {-90, "-1 min"},
  };
  // Streams the input so that a failure names its case.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(SpanText(seconds), text) << seconds;
}

TEST(StatusHistoryCells, DashesWhereTheHistoryHasNothing) {
  EXPECT_EQ(StatusHistoryCells(nullptr), (StatusCells{"-", "-"}));
  HistoryTurn turn;
  EXPECT_EQ(StatusHistoryCells(&turn), (StatusCells{"-", "-"}));
  turn.recoveryPointSeconds = 7500;
  turn.restoreSeconds = 7.5;
  // 7500 s is 2 * 3600 + 5 * 60; the restore keeps its fraction.
  EXPECT_EQ(StatusHistoryCells(&turn), (StatusCells{"2 h 5 min", "7,5 s"}));
}

}  // namespace
