// The standby check for monitoring systems as a real process against the test
// servers: the plugin output (--status --nagios) parsed back, its deadline when
// the catalogue falls silent, the metrics file written by --status, and the
// history (--history) read while a run could be writing it.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/metrics_samples.h"
#include "fixtures/temp_folder.h"
#include "integration/child_process.h"
#include "integration/freezing_proxy.h"
#include "integration/loopback.h"
#include "integration/run_scene.h"
#include "monitoring/turn_history.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kArchive = "CLI10_20241201_FBK.zip";

HistorySeconds Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

class MonitoredStandby : public RunScene {
 protected:
  void SetUp() override {
    RunScene::SetUp();
    if (IsSkipped()) return;
    Ini("CONFIG", "ID_SISTEMAS", "1");
    Ini("CONFIG", "INTERVALO_DIAS", "5");
    Ini("CONFIG", "ALERT_DAYS", "2");
    ParentAnswers({10});
  }

  // An upload of entity 10, system 1, sent `daysAgo` days before the server's
  // date at 10:00, synchronized.
  void Upload(int daysAgo) {
    catalogue_.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES "
        "(10, 1, 'pasta', ?, TIMESTAMP(CURDATE() - INTERVAL ? DAY, '10:00:00'), 0, 1, "
        "TIMESTAMP(CURDATE() - INTERVAL ? DAY, '22:00:00'))",
        {kArchive, std::int64_t{daysAgo}, std::int64_t{daysAgo - 1}});
  }

  // The upload's age by the server's clock, in seconds.
  std::int64_t UploadAge() {
    const MySqlResult r = catalogue_.Query(
        "SELECT TIMESTAMPDIFF(SECOND, DATAHORA_ENVIO, NOW()) AS Idade FROM envio_autom");
    return std::stoll(r.Field(0, "Idade"));
  }

  void LiveDatabase() const {
    fs::create_directories(EntityFolder(10));
    std::ofstream(EntityFolder(10) / "CLI10.FDB") << "banco";
  }

  struct Result {
    int status;
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took;
  };

  Result Run(std::vector<std::string> args, std::chrono::seconds limit = 60s) {
    WriteConfig();
    args.insert(args.end(), {"--home", home_.string()});
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(SINCRONIZADOR_EXE, args, ChildEnvironment(), tmp_.Make("saida"));
    const int status = child.Wait(limit);
    return {status, child.Stdout(), child.Stderr(), std::chrono::steady_clock::now() - start};
  }
};

struct Perf {
  std::string value, unit, warn, crit, min;
};

/// The first line's text before " | ", and its performance data parsed with the
/// plugin format's grammar: 'label'=value[UOM];warn;crit;min[;max]
std::map<std::string, Perf> ParsePluginLine(const std::string& out, std::string& text) {
  const std::string first = out.substr(0, out.find('\n'));
  const auto bar = first.find(" | ");
  EXPECT_NE(bar, std::string::npos) << first;
  text = first.substr(0, bar);
  std::map<std::string, Perf> perf;
  const std::regex item(R"('([^'=]+)'=(U|-?[0-9]+(?:\.[0-9]+)?)(s|ms|us|%|B|KB|MB|TB|c)?;)"
                        R"((-?[0-9.]*);(-?[0-9.]*);(-?[0-9.]*)(?:;(-?[0-9.]*))?)");
  std::istringstream items(bar == std::string::npos ? "" : first.substr(bar + 3));
  for (std::string token; items >> token;) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(token, m, item)) << token;
    if (!m.empty()) perf[m[1]] = {m[2], m[3], m[4], m[5], m[6]};
  }
  return perf;
}

struct PluginCase {
  const char* name;
  int daysAgo;
  int exitStatus;
  std::string text;
  std::string pairLine;  // the line after the first; "" when none
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

class PluginOutputCases : public MonitoredStandby,
                          public testing::WithParamInterface<PluginCase> {};

TEST_P(PluginOutputCases, StatusWordPerfdataAndExitStatus) {
  const PluginCase& c = GetParam();
  Upload(c.daysAgo);
  LiveDatabase();

  const Result r = Run({"--status", "--nagios"});
  const std::int64_t age = UploadAge();

  EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
  EXPECT_LT(r.took, 10s);
  std::string text;
  const auto perf = ParsePluginLine(r.out, text);
  EXPECT_EQ(text, c.text);
  ASSERT_EQ(perf.count("idade_mais_antiga"), 1u) << r.out;
  const Perf& oldest = perf.at("idade_mais_antiga");
  EXPECT_EQ(oldest.unit, "s");
  EXPECT_NEAR(std::stoll(oldest.value), age, 5) << r.out;
  // INTERVALO + ALERT_DAYS days, INTERVALO + 2 x ALERT_DAYS days.
  EXPECT_EQ(oldest.warn, "604800");
  EXPECT_EQ(oldest.crit, "777600");
  EXPECT_EQ(perf.at("em_dia").value, c.exitStatus == 0 ? "1" : "0");
  EXPECT_EQ(perf.at("atrasados").value, c.exitStatus == 1 ? "1" : "0");
  EXPECT_EQ(perf.at("criticos").value, c.exitStatus == 2 ? "1" : "0");
  const std::string sent =
      catalogue_.Query("SELECT DATAHORA_ENVIO AS Envio FROM envio_autom").Field(0, "Envio");
  const std::string pairLine =
      c.pairLine.empty() ? "" : c.pairLine + sent + " (" + std::to_string(c.daysAgo) + " dias)\n";
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), pairLine);
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PluginOutputCases,
    testing::Values(
        PluginCase{"Fresh", 3, 0, "SINCRONIZADOR OK - 1 pares em dia, 0 atrasados, 0 críticos", ""},
        // 8 days: past INTERVALO (5) + ALERT_DAYS (2), not past 5 + 2 x 2.
        PluginCase{"Late", 8, 1, "SINCRONIZADOR WARNING - 0 pares em dia, 1 atrasados, 0 críticos",
                   "entidade 10, sistema 1: atrasado, enviado em "},
        PluginCase{"Critical", 10, 2,
                   "SINCRONIZADOR CRITICAL - 0 pares em dia, 0 atrasados, 1 críticos",
                   "entidade 10, sistema 1: crítico, enviado em "}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalogue that accepts the connection and never answers: the plugin says
// UNKNOWN on its own before a monitoring system's 10 s, and the same for a
// catalogue that refuses at once, without waiting.
TEST_F(MonitoredStandby, PluginAnswersUnknownBeforeTenSecondsWhenTheCatalogueIsSilent) {
  const MySqlParams db = catalogue_.Params();
  FreezingProxy proxy(db.host, db.port, {}, tmp_.path());
  proxy.Freeze();
  Ini("MYSQL_BACKUP", "HOST", "127.0.0.1");
  Ini("MYSQL_BACKUP", "PORT", std::to_string(proxy.Port()));

  const Result silent = Run({"--status", "--nagios"}, 30s);

  EXPECT_EQ(silent.status, 3) << silent.out << silent.err;
  EXPECT_EQ(silent.out,
            "SINCRONIZADOR UNKNOWN - a verificação não terminou em 8 s (um servidor não "
            "responde)\n");
  EXPECT_GE(silent.took, 8s);
  EXPECT_LT(silent.took, 10s);

  Ini("MYSQL_BACKUP", "PORT", std::to_string(ClosedPort()));
  const Result refused = Run({"--status", "--nagios"}, 30s);
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_EQ(refused.out.rfind("SINCRONIZADOR UNKNOWN - ", 0), 0u) << refused.out;
  EXPECT_EQ(refused.out.find('\n'), refused.out.size() - 1) << "one line: " << refused.out;
  EXPECT_LT(refused.took, 8s);
}

HistoryTurn SynchronizedTurn(const std::string& entity, HistorySeconds sent) {
  HistoryTurn t;
  t.runId = "run-1";
  t.uploadId = "77";
  t.entity = entity;
  t.system = "1";
  t.archiveName = kArchive;
  t.archiveKind = "backup";
  t.uploadSentAt = sent;
  t.archiveBytes = 1000;
  t.databaseBytes = 8192;
  t.restoreSeconds = 42.5;
  t.fullValidationSeconds = 12;
  t.outcome = TurnOutcome::kSynchronized;
  t.recoveryPointSeconds = 3600;
  return t;
}

// --status writes the metrics file: the check's figures joined with the history's
// last synchronized row of the pair, the last run's figures of the file before
// kept; promtool accepts it.
TEST_F(MonitoredStandby, StatusWritesTheMetricsFile) {
  Upload(8);
  LiveDatabase();
  const fs::path metrics = tmp_.path() / "sincronizador.prom";
  Ini("CONFIG", "METRICS_FILE", metrics.string());
  const HistorySeconds sent(std::chrono::seconds(1'733'047'200));
  {
    TurnHistory history(home_ / TurnHistory::kFileName, nullptr);
    HistoryTurn older = SynchronizedTurn("10", sent - 24h);
    older.restoreSeconds = 99;
    history.Append(older, sent);
    history.Append(SynchronizedTurn("10", sent), sent + 2h);
    history.Append(SynchronizedTurn("11", sent), sent + 2h);  // not a pair of the check
  }
  std::ofstream(metrics) << "sincronizador_last_run_end_timestamp_seconds 1733054400\n"
                            "sincronizador_last_run_success 0\n"
                            "sincronizador_last_run_archives_synchronized 2\n"
                            "sincronizador_last_run_archives_failed 1\n";

  const Result r = Run({"--status", "--json"});
  const std::int64_t age = UploadAge();
  const auto now = Now();

  EXPECT_EQ(r.status, 1) << r.out << r.err;  // late: the file changes nothing of it
  EXPECT_EQ(r.err, "");
  const auto [promStatus, promSaid] = Promtool(metrics);
  EXPECT_EQ(promStatus, 0) << promSaid;
  std::ifstream in(metrics);
  const auto samples = Samples({std::istreambuf_iterator<char>(in), {}});
  const std::string pair = "{entity=\"10\",system=\"1\"}";
  EXPECT_EQ(samples.at("sincronizador_freshness_state" + pair), "1");
  EXPECT_EQ(samples.at("sincronizador_live_database_bytes" + pair), "5");
  EXPECT_NEAR(std::stoll(samples.at("sincronizador_last_upload_sent_timestamp_seconds" + pair)),
              (now.time_since_epoch().count() - age), 5);
  EXPECT_EQ(samples.at("sincronizador_recovery_point_seconds" + pair), "3600");
  EXPECT_EQ(samples.at("sincronizador_live_since_timestamp_seconds" + pair), "1733050800");
  EXPECT_EQ(samples.at("sincronizador_last_restore_duration_seconds" + pair), "42.5");
  EXPECT_EQ(samples.at("sincronizador_last_full_validation_duration_seconds" + pair), "12");
  EXPECT_EQ(samples.count("sincronizador_freshness_state{entity=\"11\",system=\"1\"}"), 0u);
  EXPECT_EQ(samples.at("sincronizador_last_run_end_timestamp_seconds"), "1733054400");
  EXPECT_EQ(samples.at("sincronizador_last_run_success"), "0");
  EXPECT_EQ(samples.at("sincronizador_last_run_archives_synchronized"), "2");
  EXPECT_EQ(samples.at("sincronizador_last_run_archives_failed"), "1");
}

// The file cannot be written (its folder does not exist): a line on standard
// error, and the check's answer as without the file, for every output.
TEST_F(MonitoredStandby, AMetricsFileThatCannotBeWrittenChangesNoExitStatus) {
  Upload(3);
  LiveDatabase();
  const fs::path metrics = tmp_.path() / "sem-pasta" / "sincronizador.prom";
  Ini("CONFIG", "METRICS_FILE", metrics.string());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--status"}, {"--status", "--json"}, {"--status", "--nagios"}}) {
    SCOPED_TRACE(args.back());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Não foi possível gravar o arquivo de métricas " + metrics.string()),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_FALSE(fs::exists(metrics.parent_path()));
  }
}

// --history reads the history file of the home folder; nothing here needs a server.
class HistoryCommand : public testing::Test {
 protected:
  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  Result History(std::vector<std::string> args) {
    args.insert(args.begin(), "--history");
    args.insert(args.end(), {"--home", tmp_.path().string()});
    ChildProcess child(SINCRONIZADOR_EXE, args, {}, tmp_.Make("saida"));
    const int status = child.Wait(30s);
    return {status, child.Stdout(), child.Stderr()};
  }

  fs::path File() const { return tmp_.path() / TurnHistory::kFileName; }

  TempFolder tmp_;
};

TEST_F(HistoryCommand, JsonHoldsTheTurnsOfTheLastDaysNewestFirst) {
  const HistorySeconds now = Now();
  {
    TurnHistory history(File(), nullptr);
    HistoryTurn old = SynchronizedTurn("10", now - 240h);
    old.uploadId = "1";
    history.Append(old, now - 239h);  // ten days ago: outside --days 7
    history.Append(SynchronizedTurn("10", now - 50h), now - 48h);
    HistoryTurn failed = SynchronizedTurn("12", now - 3h);
    failed.uploadId = "3";
    failed.outcome = TurnOutcome::kFailed;
    failed.message = "Falha no restore";
    failed.restoreSeconds.reset();
    failed.recoveryPointSeconds.reset();
    history.Append(failed, now - 1h);
  }

  const Result r = History({"--json", "--days", "7"});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["days"], 7);
  ASSERT_EQ(doc["turns"].size(), 2u) << r.out;
  const nlohmann::json& newest = doc["turns"][0];
  EXPECT_EQ(newest["entity"], "12");
  EXPECT_EQ(newest["upload_id"], "3");
  EXPECT_EQ(newest["outcome"], "failed");
  EXPECT_EQ(newest["message"], "Falha no restore");
  EXPECT_TRUE(newest["restore_seconds"].is_null());
  const nlohmann::json& older = doc["turns"][1];
  EXPECT_EQ(older["entity"], "10");
  EXPECT_EQ(older["upload_id"], "77");
  EXPECT_EQ(older["outcome"], "synchronized");
  EXPECT_EQ(older["restore_seconds"], 42.5);
  EXPECT_EQ(older["full_validation_seconds"], 12);
  EXPECT_EQ(older["recovery_point_seconds"], 3600);
  EXPECT_EQ(older["archive_bytes"], 1000);
  EXPECT_EQ(older["database_bytes"], 8192);

  // The default of 30 days takes the old one too; the table says the same.
  const Result table = History({});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(
      table.out.rfind("Sincronizações dos últimos 30 dias: 3 (2 sincronizadas, 1 com falha)\n", 0),
      0u)
      << table.out;
  EXPECT_NE(table.out.find("falhou: Falha no restore"), std::string::npos) << table.out;
}

// A run holding a write transaction (here: an uncommitted delete of every row)
// neither blocks the command nor shows it what is not committed.
TEST_F(HistoryCommand, ReadsWhileARunWrites) {
  const HistorySeconds now = Now();
  {
    TurnHistory history(File(), nullptr);
    history.Append(SynchronizedTurn("10", now - 5h), now - 1h);
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; DELETE FROM turns;", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);

  const Result r = History({"--json"});

  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["turns"].size(), 1u) << r.out;
}

TEST_F(HistoryCommand, NoHistoryIsAnEmptyListAndMakesNoFile) {
  for (const bool json : {true, false}) {
    const Result r = json ? History({"--json"}) : History({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    if (json) {
      EXPECT_EQ(nlohmann::json::parse(r.out)["turns"], nlohmann::json::array());
    } else {
      EXPECT_EQ(r.out, "Sincronizações dos últimos 30 dias: 0 (0 sincronizadas, 0 com falha)\n");
    }
  }
  EXPECT_FALSE(fs::exists(File()));
}

// A bad --days is a usage error: its message, and the exit status of one.
TEST_F(HistoryCommand, ABadNumberOfDaysIsRefused) {
  const Result r = History({"--days", "abc"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "A opção --days precisa de um número inteiro de dias de 1 a 36500, não \"abc\".\n");
}

// A file that is no history is an error on standard error, left as it is.
TEST_F(HistoryCommand, AFileThatIsNoHistoryIsAnErrorAndStaysAsItIs) {
  std::ofstream(File()) << "isto não é um banco";
  const Result r = History({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  std::ifstream in(File());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "isto não é um banco");
}

// Before any check: a bad command line or a missing home folder is still the
// plugin's UNKNOWN line on standard output, where a monitoring system reads it.
TEST(PluginCommandLine, ProblemsBeforeTheCheckAreUnknownOnStandardOutput) {
  TempFolder tmp;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--status", "--nagios", "--json"},
       "SINCRONIZADOR UNKNOWN - Use --json ou --nagios, não os dois.\n"},
      {{"--status", "--nagios", "--home", (tmp.path() / "nada").string()},
       "SINCRONIZADOR UNKNOWN - A pasta " + (tmp.path() / "nada").string() + " não existe.\n"},
  };
  for (const Case& c : cases) {
    ChildProcess child(SINCRONIZADOR_EXE, c.args, {}, tmp.Make("saida"));
    EXPECT_EQ(child.Wait(30s), 3);
    EXPECT_EQ(child.Stdout(), c.out);
  }
}

}  // namespace
