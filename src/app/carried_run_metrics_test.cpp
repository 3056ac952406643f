/*
 * Checks the carry-over of the last run's figures through the real writer and through damaged
 * text. The first test renders metrics with MetricsText and reads them back, so it fails if the
 * writer's sample names and the reader's ever drift apart; the second feeds in hand-written text
 * and expects nothing to be taken.
 */
#include "app/carried_run_metrics.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(CarryOverRunMetrics, KeepsTheRunsFiguresOfTheFileWrittenBefore) {
  InstallationMetrics run;
  run.lastRunEnd = HistorySeconds(1'733'047'200s);
  run.lastRunSucceeded = false;
  run.lastRunSynchronized = 3;
  run.lastRunFailed = 1;
  run.version = "1.2.3";
  PairMetrics pair;
  pair.entity = "10";
  pair.system = "1";
  pair.freshness = 1;

  InstallationMetrics carried;
  CarryOverRunMetrics(MetricsText(run, {pair}), carried);

  EXPECT_EQ(carried.lastRunEnd, run.lastRunEnd);
  EXPECT_EQ(carried.lastRunSucceeded, false);
  EXPECT_EQ(carried.lastRunSynchronized, 3);
  EXPECT_EQ(carried.lastRunFailed, 1);
  // What the check knows itself is not taken from the file.
  EXPECT_EQ(carried.version, "");
}

TEST(CarryOverRunMetrics, LeavesOutWhatIsNotAFigureOfItsKind) {
  // 2 is above the success range of 0 to 1, -5 is below the minimum of 0, and 1.5 is no whole
  // number. The twenty-digit end time does not even fit in 64 bits.
  const std::vector<std::string> texts = {
      "",
      "garbage\n\x01\x02",
      "sincronizador_last_run_success 2\n"
      "sincronizador_last_run_end_timestamp_seconds -5\n"
      "sincronizador_last_run_archives_synchronized 1.5\n"
      "sincronizador_last_run_archives_failed NaN\n",
      // Labels, another prefix, a name that only begins alike.
      "sincronizador_last_run_success{x=\"1\"} 1\n"
      "other_last_run_archives_failed 1\n"
      "sincronizador_last_run_archives_failed_total 1\n"
      "sincronizador_last_run_end_timestamp_seconds 99999999999999999999\n",
  };
  for (const std::string& text : texts) {
    // A fresh target for each text, so a figure taken from one cannot show up in the checks of the
    // next.
    InstallationMetrics carried;
    CarryOverRunMetrics(text, carried);
    EXPECT_FALSE(carried.lastRunEnd) << text;
    EXPECT_FALSE(carried.lastRunSucceeded) << text;
    // An optional holding 0 still counts as true here, so a carried zero would fail too.
    EXPECT_FALSE(carried.lastRunSynchronized) << text;
    EXPECT_FALSE(carried.lastRunFailed) << text;
  }
}

}  // namespace
