/*
 * Checks the counts, lines and metrics made from hand-built pairs, and the reading of the server's
 * times they rest on. Pair, Status and Turn build the input with fixed values, so each expected
 * figure can be worked out by hand. States are given outright, not derived from the ages, which
 * keeps the classification rules out of these tests.
 */
#include "app/status_monitoring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// An absent age stands for a pair that never synchronized: no sent time, no database. The reason
// "banco ausente" takes the database away from a synchronized pair while its age stays. Days are
// whole ones: 8 * 86400 + 5 seconds gives 8.
PairStatus Pair(std::int64_t entity, PairState state, std::optional<std::int64_t> ageSeconds,
                const std::string& reason = "") {
  PairStatus p;
  p.entity = entity;
  p.system = 1;
  p.synchronized = ageSeconds.has_value();
  p.sent = p.synchronized ? "2024-12-01 10:00:00" : "";
  p.ageDays = ageSeconds ? int(*ageSeconds / 86400) : 0;
  p.ageSeconds = ageSeconds;
  p.databasePresent = p.synchronized && reason != "banco ausente";
  p.databaseSize = p.databasePresent ? 4096 : 0;
  p.state = state;
  p.reason = reason;
  return p;
}

// An interval of 5 and an alert of 2 days put the thresholds at 7 and 9 days in the tests below.
StandbyStatus Status(std::vector<PairStatus> pairs) {
  StandbyStatus s;
  s.intervalDays = 5;
  s.alertDays = 2;
  s.pairs = std::move(pairs);
  return s;
}

TEST(FreshnessOf, CountsThePairsAndTakesTheOldestSynchronizedAge) {
  const FreshnessCounts c = FreshnessOf(Status({
      Pair(10, PairState::kOk, 3 * 86400),
      Pair(11, PairState::kLate, 8 * 86400 + 5),
      Pair(12, PairState::kCritical, 2 * 86400, "banco ausente"),
      // Never synchronized: critical, but it has no age to be the oldest.
      Pair(13, PairState::kCritical, std::nullopt, "nunca sincronizado"),
      Pair(14, PairState::kOk, std::nullopt, "sem envios"),
  }));

  EXPECT_EQ(c.ok, 2);
  EXPECT_EQ(c.late, 1);
  EXPECT_EQ(c.critical, 2);
  // Pair 11's age, to the second: the critical pairs are either younger (12, critical for its
  // database) or without an age (13).
  EXPECT_EQ(c.oldestAgeSeconds, 8 * 86400 + 5);
  // INTERVALO + ALERT_DAYS days, and INTERVALO + 2 x ALERT_DAYS days.
  EXPECT_EQ(c.warnSeconds, 7 * 86400);
  EXPECT_EQ(c.critSeconds, 9 * 86400);
  EXPECT_EQ(c.lateLines, std::vector<std::string>{
                             "entidade 11, sistema 1: atrasado, enviado em 2024-12-01 10:00:00 "
                             "(8 dias)"});
  // The extra parentheses keep the comma between the two strings from splitting the macro's
  // arguments. The late list above has one string, written as joined literals, and needs none.
  EXPECT_EQ(c.criticalLines,
            (std::vector<std::string>{
                "entidade 12, sistema 1: crítico (banco ausente), enviado em 2024-12-01 "
                "10:00:00 (2 dias)",
                "entidade 13, sistema 1: crítico (nunca sincronizado)"}));
}

TEST(FreshnessOf, NoPairWithAnAgeLeavesTheOldestAgeUnknown) {
  const FreshnessCounts c = FreshnessOf(Status({Pair(14, PairState::kOk, std::nullopt)}));
  EXPECT_FALSE(c.oldestAgeSeconds);
  const PluginOutput out = FreshnessPluginOutput(c);
  // "U" is how plugin output writes a value that is not known. The thresholds still follow it in
  // seconds, 7 * 86400 = 604800 and 9 * 86400 = 777600, and the missing age alone does not raise
  // the exit status.
  EXPECT_NE(out.text.find("'idade_mais_antiga'=U;604800;777600;0"), std::string::npos) << out.text;
  EXPECT_EQ(out.exitStatus, 0);
}

TEST(SecondsBetween, ReadsTheServersTimes) {
  struct Case {
    const char* from;
    const char* to;
    std::optional<std::int64_t> seconds;
  };
  // A time that cannot be read gives no value at all, be it empty, without its hour, off the
  // calendar or wrongly separated. The leap day case adds up as 1 hour left of 28 February, 24 of
  // the 29th and 1 of March: 26 hours.
  const std::vector<Case> cases = {
      {"2024-12-01 10:00:00", "2024-12-01 10:00:00", 0},
      {"2024-12-01 10:00:00", "2024-12-09 12:30:05", 8 * 86400 + 2 * 3600 + 30 * 60 + 5},
      // Across a leap day and a year's end.
      {"2024-02-28 23:00:00", "2024-03-01 01:00:00", 26 * 3600},
      {"2024-12-31 23:59:59", "2025-01-01 00:00:00", 1},
      // Fractions of a second, as some servers write them, are left out.
      {"2024-12-01 10:00:00.250", "2024-12-01 10:00:01", 1},
      // The server's clock behind the upload's time: negative, not hidden.
      {"2024-12-01 10:00:00", "2024-12-01 09:00:00", -3600},
      {"", "2024-12-01 10:00:00", std::nullopt},
      {"2024-12-01", "2024-12-01 10:00:00", std::nullopt},
      {"2024-02-30 10:00:00", "2024-12-01 10:00:00", std::nullopt},
      {"2024-12-01 25:00:00", "2024-12-01 10:00:00", std::nullopt},
      {"2024/12/01 10:00:00", "2024-12-01 10:00:00", std::nullopt},
      {"2024-12-01 10:0x:00", "2024-12-01 10:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsBetween(c.from, c.to), c.seconds) << c.from << " -> " << c.to;
  }
}

// The row's time (1700009999) differs from sent time plus recovery point (1700003600), so a test
// can tell which of the two became `liveSince`. The fraction in 3600.4 shows that the sum is
// rounded while the recovery point itself is passed on whole.
HistoryTurn Turn(const std::string& entity, const std::string& system) {
  HistoryTurn t;
  t.entity = entity;
  t.system = system;
  t.outcome = TurnOutcome::kSynchronized;
  t.uploadSentAt = HistorySeconds(1'700'000'000s);
  t.recoveryPointSeconds = 3600.4;
  t.restoreSeconds = 42.5;
  t.fullValidationSeconds = 7;
  t.writtenAt = HistorySeconds(1'700'009'999s);
  return t;
}

TEST(PairMetricsOf, JoinsTheCheckWithTheHistorysRowOfThePair) {
  const HistorySeconds now(1'800'000'000s);
  StandbyStatus status = Status(
      {Pair(10, PairState::kLate, 8 * 86400), Pair(1, PairState::kCritical, 86400, "banco ausente"),
       Pair(13, PairState::kCritical, std::nullopt, "nunca sincronizado")});
  // Rows of other pairs, and one whose codes read alike as text ("1", "10").
  HistoryTurn withoutRecoveryPoint = Turn("1", "1");
  withoutRecoveryPoint.recoveryPointSeconds.reset();
  // The rows stand in another order than the pairs, and "10" comes before "1": a match by
  // position, by prefix or by entity alone would pick a wrong row.
  const std::vector<HistoryTurn> history = {Turn("10", "1"), Turn("10", "2"), withoutRecoveryPoint};

  const std::vector<PairMetrics> m = PairMetricsOf(status, history, now);

  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].entity, "10");
  EXPECT_EQ(m[0].system, "1");
  EXPECT_EQ(m[0].freshness, 1);
  // The upload's time is counted back from `now`; the text in `sent` plays no part in it.
  EXPECT_EQ(m[0].lastUploadSentAt, now - 8 * 86400s);
  EXPECT_EQ(m[0].liveDatabaseBytes, 4096);
  EXPECT_EQ(m[0].liveSince, HistorySeconds(1'700'003'600s));  // sent + recovery point
  EXPECT_EQ(m[0].recoveryPointSeconds, 3600.4);
  EXPECT_EQ(m[0].lastRestoreSeconds, 42.5);
  EXPECT_EQ(m[0].lastFullValidationSeconds, 7);

  EXPECT_EQ(m[1].entity, "1");
  EXPECT_EQ(m[1].freshness, 2);
  EXPECT_FALSE(m[1].liveDatabaseBytes);                       // the live database is missing
  EXPECT_EQ(m[1].liveSince, HistorySeconds(1'700'009'999s));  // the row's time
  EXPECT_FALSE(m[1].recoveryPointSeconds);

  // A recovery point that cannot be a span of time (a damaged row) leaves the
  // row's time, instead of an overflow.
  for (const double bad : {1e300, -1e300, std::nan("")}) {
    std::vector<HistoryTurn> damaged = {Turn("10", "1")};
    damaged[0].recoveryPointSeconds = bad;
    // Too large, too small and not a number: each has to fall back to the time the row was
    // written.
    EXPECT_EQ(PairMetricsOf(status, damaged, now)[0].liveSince, HistorySeconds(1'700'009'999s))
        << bad;
  }

  // Never synchronized and no history: only the freshness.
  EXPECT_EQ(m[2].freshness, 2);
  EXPECT_FALSE(m[2].lastUploadSentAt);
  EXPECT_FALSE(m[2].liveDatabaseBytes);
  EXPECT_FALSE(m[2].liveSince);
  EXPECT_FALSE(m[2].lastRestoreSeconds);
}

}  // namespace
