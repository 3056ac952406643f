/*
 * Checks the warning lines and their number format against fixed tables. The first test runs
 * EarlyWarnings on hand-made histories, listed newest first, and compares the complete lines, so a
 * change of wording, order or rounding shows up as well as a changed limit. The second calls
 * WarningFigure directly with values around its rounding steps.
 */
#include "monitoring/early_warnings.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kMb = 1024 * 1024;

// Builds a synchronized row with just the two figures compared; std::nullopt stands for a row that
// lacks one.
HistoryTurn Row(std::optional<std::int64_t> bytes, std::optional<double> restore) {
  HistoryTurn r;
  r.outcome = TurnOutcome::kSynchronized;
  r.databaseBytes = bytes;
  r.restoreSeconds = restore;
  return r;
}

// Empty braces for the thresholds in a case select the defaults, 50 percent and factor 2.
struct Case {
  const char* name;
  std::vector<HistoryTurn> earlier;  // newest first
  HistoryTurn turn;
  EarlyWarningThresholds thresholds;
  std::vector<std::string> expected;
};

TEST(EarlyWarnings, Table) {
  const std::string p = "/var/lib/db/ENT1.FDB";
  const std::string shrunk = "{warning} Banco /var/lib/db/ENT1.FDB com ";
  // One byte and 1000 seconds would break both limits against the history used below, so only the
  // outcome can keep this turn silent.
  HistoryTurn failed = Row(1, 1000);
  failed.outcome = TurnOutcome::kFailed;
  // In the case of the newest five, the sizes 10, 10, 10, 1000 and 1000 MB have median 10, so 6 MB
  // stays above half; all seven rows would give 1000 and a warning. In the even case the medians
  // are (20 + 30) / 2 = 25 MB and (4 + 6) / 2 = 5 s, so 12 MB is under 12.5 and 10.5 s is over 10.
  // Where rows lack figures, three sizes but only two restore times remain, hence the size line
  // alone.
  const std::vector<Case> cases = {
      {"two earlier rows are too few",
       {Row(100 * kMb, 10), Row(100 * kMb, 10)},
       Row(1 * kMb, 100),
       {},
       {}},
      {"three earlier rows: both warnings",
       {Row(100 * kMb, 10), Row(120 * kMb, 12), Row(80 * kMb, 8)},
       Row(40 * kMb, 30),
       {},
       {shrunk + "40 MB, menos da metade da mediana das últimas 5 sincronizações (100 MB)",
        "{warning} Restore de " + p + " levou 30 s, mais que o dobro da mediana (10 s)"}},
      {"exactly half and exactly double warn of nothing",
       {Row(100 * kMb, 10), Row(100 * kMb, 10), Row(100 * kMb, 10)},
       Row(50 * kMb, 20),
       {},
       {}},
      {"the median is of the newest five only",
       {Row(10 * kMb, 1), Row(10 * kMb, 1), Row(10 * kMb, 1), Row(1000 * kMb, 100),
        Row(1000 * kMb, 100), Row(1000 * kMb, 100), Row(1000 * kMb, 100)},
       Row(6 * kMb, 2),
       {},
       {}},
      {"an even count takes the mean of the middle two",
       {Row(10 * kMb, 2), Row(20 * kMb, 4), Row(30 * kMb, 6), Row(40 * kMb, 8)},
       Row(12 * kMb, 10.5),
       {},
       {shrunk + "12 MB, menos da metade da mediana das últimas 5 sincronizações (25 MB)",
        "{warning} Restore de " + p + " levou 11 s, mais que o dobro da mediana (5 s)"}},
      {"rows without the figure do not count",
       {Row(std::nullopt, std::nullopt), Row(100 * kMb, std::nullopt),
        Row(std::nullopt, std::nullopt), Row(100 * kMb, 10), Row(100 * kMb, 10)},
       Row(1 * kMb, 100),
       {},
       {shrunk + "1 MB, menos da metade da mediana das últimas 5 sincronizações (100 MB)"}},
      {"a failed turn warns of nothing",
       {Row(100 * kMb, 10), Row(100 * kMb, 10), Row(100 * kMb, 10)},
       failed,
       {},
       {}},
      {"a copy of the database file has no restore to compare",
       {Row(100 * kMb, 10), Row(100 * kMb, 10), Row(100 * kMb, 10)},
       Row(100 * kMb, std::nullopt),
       {},
       {}},
      {"a zero median restore gives no warning",
       {Row(1, 0), Row(1, 0), Row(1, 0)},
       Row(1, 3),
       {},
       {}},
      {"thresholds are the caller's",
       {Row(100 * kMb, 10), Row(100 * kMb, 10), Row(100 * kMb, 10)},
       Row(80 * kMb, 14),
       {90, 1.3},
       {shrunk + "80 MB, menos da metade da mediana das últimas 5 sincronizações (100 MB)",
        "{warning} Restore de " + p + " levou 14 s, mais que o dobro da mediana (10 s)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EarlyWarnings(c.earlier, c.turn, p, c.thresholds), c.expected) << c.name;
}

TEST(EarlyWarnings, FigureRounding) {
  // The pairs sit on both sides of each step: 0.04 and 0.05 around the first tenth, 9.94 and 9.96
  // around the change to whole numbers. Halves round away from zero, also for negative values, so
  // -3.25 gives "-3,3".
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},      {0.04, "0"},      {0.05, "0,1"},   {0.5, "0,5"},
      {7.46, "7,5"}, {5.02, "5"},      {9.94, "9,9"},   {9.96, "10"},
      {10.5, "11"},  {1234.4, "1234"}, {-0.25, "-0,3"}, {-3.25, "-3,3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(WarningFigure(value), text) << value;
}

}  // namespace
