/*
 * Checks that the status view's cells and the command line's report agree, and that history
 * warnings land in the right places. The tests share one six-pair sample, classified by the
 * program's own Classify, and refer to its pairs by position, so the order in Sample matters. The
 * first test splits the printed table back into cells, the second pins the exact texts, and the
 * third covers the warnings in both the table and the JSON.
 */
#include "app/status_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app/status_report.h"

namespace {

// A synchronized pair whose state and reason are left for Classify to set. The age is given
// directly and need not agree with the fixed sending time or the sample's server date.
PairStatus Synchronized(std::int64_t entity, int age, bool present) {
  PairStatus p;
  p.entity = entity;
  p.system = 3;
  p.synchronized = true;
  p.file = "bkp_" + std::to_string(entity) + ".zip";
  p.sent = "2024-05-01 22:10:00";
  p.synchronizedAt = "2024-05-02 01:00:00";
  p.ageDays = age;
  p.uploads = 4;
  p.pending = 1;
  p.newestPending = "2024-05-09 22:10:00";
  p.databasePresent = present;
  p.databaseSize = present ? 1048576 : 0;
  return p;
}

// One pair of each kind the table tells apart.
StandbyStatus Sample() {
  StandbyStatus s;
  s.serverDate = "2024-05-10";
  s.intervalDays = 5;
  s.alertDays = 2;
  s.pairs.push_back(Synchronized(11, 1, true));   // ok
  s.pairs.push_back(Synchronized(12, 8, true));   // late
  s.pairs.push_back(Synchronized(13, 10, true));  // critical by age
  s.pairs.push_back(Synchronized(14, 1, false));  // banco ausente
  PairStatus never;
  never.entity = 15;
  never.system = 8;
  never.uploads = 2;
  never.pending = 2;
  never.newestPending = "2024-05-08 21:00:00";
  s.pairs.push_back(never);  // nunca sincronizado
  PairStatus none;
  none.entity = 16;
  none.system = 8;
  s.pairs.push_back(none);  // sem envios
  // With an interval of 5 and an alert of 2 days the limits are 7 and 9 days, so the ages 1, 8 and
  // 10 cover ok, late and critical. Pair 14 is as young as pair 11 and differs only in its missing
  // database.
  for (PairStatus& p : s.pairs) Classify(p, s.intervalDays, s.alertDays);
  return s;
}

// The cells of a line of the command line's table: columns are two blanks or more apart.
StatusCells Split(const std::string& line) {
  // A single blank stays inside its cell, as in "8 dias" or "banco ausente". This works because
  // neighbouring columns are at least two blanks apart and an absent value is printed as "-", not
  // left empty.
  static const std::regex gap("  +");
  // The index -1 yields the text between the matches instead of the matches themselves.
  return {std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
          std::sregex_token_iterator()};
}

// The window's table and the command line's must not drift apart: same summary,
// same header, same cell texts, row by row.
TEST(StatusRows, SayWhatTheCommandLineTableSays) {
  const StandbyStatus status = Sample();
  std::istringstream table(StatusTable(status));
  std::string line;
  ASSERT_TRUE(std::getline(table, line));
  EXPECT_EQ(line, StatusSummary(status));
  ASSERT_TRUE(std::getline(table, line));
  EXPECT_EQ(Split(line), StatusHeader());
  for (const PairStatus& p : status.pairs) {
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_EQ(Split(line), StatusRow(p)) << line;
  }
  // No history was passed, so nothing may follow the last pair, not even the blank line that comes
  // before the warnings.
  EXPECT_FALSE(std::getline(table, line));
}

// Pins the exact words, which the comparison above cannot do: a change made to both outputs at
// once would pass there. The three critical pairs of the summary are 13, 14 and 15; pair 16,
// without uploads, counts as ok.
TEST(StatusRows, TellEachKindOfPair) {
  const StandbyStatus status = Sample();
  const struct {
    std::size_t pair;
    StatusCells cells;
  } cases[] = {
      {0,
       {"11", "3", "bkp_11.zip", "2024-05-01 22:10:00", "1 dias", "1", "2024-05-09 22:10:00",
        "presente, 1048576 bytes", "ok"}},
      {1,
       {"12", "3", "bkp_12.zip", "2024-05-01 22:10:00", "8 dias", "1", "2024-05-09 22:10:00",
        "presente, 1048576 bytes", "atrasado"}},
      {2,
       {"13", "3", "bkp_13.zip", "2024-05-01 22:10:00", "10 dias", "1", "2024-05-09 22:10:00",
        "presente, 1048576 bytes", "crítico"}},
      {3,
       {"14", "3", "bkp_14.zip", "2024-05-01 22:10:00", "1 dias", "1", "2024-05-09 22:10:00",
        "ausente", "crítico (banco ausente)"}},
      {4,
       {"15", "8", "-", "-", "-", "2", "2024-05-08 21:00:00", "-", "crítico (nunca sincronizado)"}},
      {5, {"16", "8", "-", "-", "-", "0", "-", "-", "ok (sem envios)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusRow(status.pairs[c.pair]), c.cells) << c.pair;
  EXPECT_EQ(StatusSummary(status),
            "Data do servidor: 2024-05-10; intervalo 5 dias, alerta 2 dias; pares: 6, atrasados: "
            "1, críticos: 3");
}

// The early warnings of each listed pair's last turn follow the table, in the
// pairs' order, and stand in each pair's JSON object; a pair the check does not
// list adds nothing.
TEST(StatusReport, ShowsTheWarningsOfEachPairsLastTurn) {
  const StandbyStatus status = Sample();
  // The history keeps the codes as text while the pairs hold numbers, so the lookup has to match
  // "13" with 13.
  const auto turn = [](const std::string& entity, const std::string& system,
                       std::vector<std::string> warnings) {
    HistoryTurn t;
    t.entity = entity;
    t.system = system;
    t.outcome = TurnOutcome::kSynchronized;
    t.warnings = std::move(warnings);
    return t;
  };
  // Pair 13 stands before pair 11 on purpose: output in this list's order instead of the pairs'
  // would fail. Pair 12 has a turn without warnings, and system 4 of entity 11 is not in the
  // sample.
  const std::vector<HistoryTurn> lastPerPair = {
      turn("13", "3", {"{warning} Restore de c.fdb levou 90 s, mais que o dobro da mediana (9 s)"}),
      turn("11", "3",
           {"{warning} Banco a.fdb com 1 MB, menos da metade da mediana das últimas 5 "
            "sincronizações (512 MB)"}),
      turn("12", "3", {}),
      turn("11", "4", {"{warning} de um par que a verificação não lista"}),
  };

  const std::string table = StatusTable(status, lastPerPair);
  const std::string tail =
      "\nAvisos:\n" + lastPerPair[1].warnings[0] + "\n" + lastPerPair[0].warnings[0] + "\n";
  // Stops the test here if the table is too short, because the unsigned subtraction below would
  // wrap around.
  ASSERT_GE(table.size(), tail.size());
  EXPECT_EQ(table.substr(table.size() - tail.size()), tail) << table;
  EXPECT_EQ(StatusTable(status, {}).find("Avisos"), std::string::npos);

  const nlohmann::json json = nlohmann::json::parse(StatusJson(status, lastPerPair));
  EXPECT_EQ(json["pairs"][0]["warnings"], nlohmann::json(lastPerPair[1].warnings));
  // Pair 12 has a turn with no warnings and pair 16 has no turn at all; both must give an empty
  // array.
  EXPECT_EQ(json["pairs"][1]["warnings"], nlohmann::json::array());
  EXPECT_EQ(json["pairs"][2]["warnings"], nlohmann::json(lastPerPair[0].warnings));
  EXPECT_EQ(json["pairs"][5]["warnings"], nlohmann::json::array());
}

}  // namespace
