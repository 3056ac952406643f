#include "sync/run_history.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace {

// The thresholds as the operator writes them; anything else is the default.
TEST(EarlyWarningThresholdsOf, ReadsThePercentAndTheFactor) {
  struct Case {
    std::string percent, factor;
    int shrinkPercent;
    double slowRestoreFactor;
  };
  const std::vector<Case> cases = {
      {"50", "2", 50, 2}, {" 30 ", "1.5", 30, 1.5}, {"100", "1,5", 100, 1.5}, {"", "", 50, 2},
      {"0", "1", 50, 2},  {"101", "0.5", 50, 2},    {"-5", "-3", 50, 2},      {"25%", "2x", 50, 2},
      {"7", "3.", 7, 3},  {"abc", "1.2.3", 50, 2},  {"50", "inf", 50, 2},     {"50", "nan", 50, 2},
  };
  for (const Case& c : cases) {
    TempFolder home;
    TVariaveis settings(home.path());
    settings.SHRINK_WARN_PERCENT = c.percent;
    settings.SLOW_RESTORE_FACTOR = c.factor;
    const EarlyWarningThresholds t = EarlyWarningThresholdsOf(settings);
    EXPECT_EQ(t.shrinkPercent, c.shrinkPercent) << "'" << c.percent << "'";
    EXPECT_EQ(t.slowRestoreFactor, c.slowRestoreFactor) << "'" << c.factor << "'";
  }
}

TEST(ParseCatalogueTime, TakesOnlyAWholeCatalogueTime) {
  const std::optional<DateTime> t = ParseCatalogueTime("2024-01-31 23:59:58");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatDateTime(*t, "yyyy-mm-dd hh:nn:ss"), "2024-01-31 23:59:58");
  for (const char* bad : {"", "2024-01-31", "2024-01-31 23:59:58.5", "2024-13-01 10:00:00",
                          "2024-01-31 24:00:00", "0000-00-00 00:00:00", "x2024-01-31 10:00:00"})
    EXPECT_FALSE(ParseCatalogueTime(bad)) << bad;
}

// The recovery point is the upload's age when the new database went live; a turn
// that never got a database live has none, and a failed one keeps its message.
TEST(HistoryTurnOf, TakesTheFetchsAndTheTurnsFigures) {
  PendingArchive entry{
      "7",  "10", "2",  ArchiveKind::kDatabaseFile, "/d/10/CLI10_FDB.zip", "2024-01-01 10:00:00",
      1.25, 4096, false};
  TurnFigures figures;
  figures.extractSeconds = 0.5;
  figures.databaseBytes = 8192;
  figures.liveAt = DateTime{2024, 1, 2, 11, 0, 30, 0};

  const HistoryTurn done =
      HistoryTurnOf("3", entry, &figures, TurnOutcome::kSynchronized, "ignorado");
  EXPECT_EQ(done.runId, "3");
  EXPECT_EQ(done.uploadId, "7");
  EXPECT_EQ(done.archiveName, "CLI10_FDB.zip");
  EXPECT_EQ(done.archiveKind, "database");
  EXPECT_EQ(done.downloadSeconds, 1.25);
  EXPECT_EQ(done.archiveBytes, 4096);
  EXPECT_EQ(done.extractSeconds, 0.5);
  EXPECT_EQ(done.databaseBytes, 8192);
  EXPECT_EQ(done.recoveryPointSeconds, 86400.0 + 3600 + 30);
  EXPECT_EQ(done.message, "");

  // A turn that failed after its swap had a database live for a while only.
  EXPECT_FALSE(
      HistoryTurnOf("3", entry, &figures, TurnOutcome::kFailed, "falhou").recoveryPointSeconds);
  // Clocks apart: the upload "sent" after the database went live.
  TurnFigures early = figures;
  early.liveAt = DateTime{2023, 12, 31, 10, 0, 0, 0};
  EXPECT_FALSE(
      HistoryTurnOf("3", entry, &early, TurnOutcome::kSynchronized, "").recoveryPointSeconds);

  const HistoryTurn missing = HistoryTurnOf("3", entry, nullptr, TurnOutcome::kFailed, "falhou");
  EXPECT_FALSE(missing.extractSeconds);
  EXPECT_FALSE(missing.recoveryPointSeconds);
  EXPECT_EQ(missing.message, "falhou");

  entry.sentAt = "";
  EXPECT_FALSE(HistoryTurnOf("3", entry, &figures, TurnOutcome::kSynchronized, "").uploadSentAt);
  EXPECT_FALSE(
      HistoryTurnOf("3", entry, &figures, TurnOutcome::kSynchronized, "").recoveryPointSeconds);
}

// The recovery point counts the seconds that passed, also across a change to or
// from summer time (a zone written as a rule, so no zone file is needed).
TEST(HistoryTurnOf, TheRecoveryPointSpansAChangeOfTheClock) {
  // The zone is read again once TZ is put back (destroyed after `zone`).
  struct ReadZoneAgain {
    ~ReadZoneAgain() { ::tzset(); }
  } const readZoneAgain;
  const ScopedEnv zone("TZ", "WET0WEST,M3.5.0/1,M10.5.0");
  ::tzset();
  PendingArchive entry{"7", "10", "2",  ArchiveKind::kBackup, "/d/10/a.zip", "2024-03-30 10:00:00",
                       {},  {},   false};
  TurnFigures figures;
  figures.liveAt = DateTime{2024, 3, 31, 10, 0, 0, 0};  // the clock went forward at 01:00
  const HistoryTurn turn = HistoryTurnOf("3", entry, &figures, TurnOutcome::kSynchronized, "");
  EXPECT_EQ(turn.recoveryPointSeconds, 23.0 * 3600);
  entry.sentAt = "2024-10-26 10:00:00";
  figures.liveAt = DateTime{2024, 10, 27, 10, 0, 0, 0};  // and back at 02:00
  EXPECT_EQ(
      HistoryTurnOf("3", entry, &figures, TurnOutcome::kSynchronized, "").recoveryPointSeconds,
      25.0 * 3600);
}

}  // namespace
