// What a whole run leaves for monitoring, against every test server: a history row
// per archive turn with its figures, the early warnings of a pair whose database
// shrank or whose restore slowed down (against rows of earlier runs), the metrics
// file (checked by promtool and read back), the warnings counted in the report,
// and the operator's run hook with the run's figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/metrics_samples.h"
#include "fixtures/recording_view.h"
#include "integration/received_mail.h"
#include "integration/run_scene.h"
#include "monitoring/turn_history.h"
#include "sync/run_history.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kSent = "2024-01-01 10:00:00";  // every upload of the scene's

std::string Archive(int entity) { return "CLI" + std::to_string(entity) + "_20240101_FBK.zip"; }

HistorySeconds Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

/// The lines of a file, or none when it cannot be read.
std::map<std::string, std::string> Assignments(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

int WarningLines(const std::vector<std::string>& log) {
  int n = 0;
  for (const std::string& line : log) n += line.rfind("{warning}", 0) == 0;
  return n;
}

class MonitoredRun : public RunScene {
 protected:
  void SetUp() override {
    RunScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    metrics_ = tmp_.Make("metricas") / "sincronizador.prom";
    Ini("CONFIG", "METRICS_FILE", metrics_.string());
  }

  std::unique_ptr<Sincronizador> StartCore() {
    WriteConfig();
    auto core = std::make_unique<Sincronizador>(view_, home_);
    core->Inicializar();
    return core;
  }

  /// An upload of the entity whose archive holds `backup` (none: not on the server),
  /// with a live database to replace.
  std::string Entity(int entity, const fs::path& backup) {
    const std::string id = AddUpload(entity, 1, Archive(entity));
    if (!backup.empty()) PutZippedBackup(Archive(entity), backup);
    PutLiveDatabase(entity, "CLI" + std::to_string(entity) + ".FDB");
    return id;
  }

  /// Synchronized rows of earlier runs for the pair (entity, 1).
  void EarlierRows(int entity, std::optional<std::int64_t> databaseBytes,
                   std::optional<double> restoreSeconds) {
    TurnHistory history(home_ / TurnHistory::kFileName, nullptr);
    for (int i = 3; i >= 1; --i) {
      HistoryTurn t;
      t.runId = "antiga";
      t.uploadId = "antigo";
      t.entity = std::to_string(entity);
      t.system = "1";
      t.archiveName = Archive(entity);
      t.archiveKind = "backup";
      t.databaseBytes = databaseBytes;
      t.restoreSeconds = restoreSeconds;
      t.outcome = TurnOutcome::kSynchronized;
      history.Append(t, Now() - std::chrono::days(i));
    }
  }

  /// A shell script as the run hook: it writes its SINCRONIZADOR_* variables beside
  /// itself and prints a line, then runs `then`.
  fs::path Hook(const std::string& then) {
    const fs::path folder = tmp_.Make("gancho");
    hookEnv_ = folder / "ambiente";
    const fs::path script = folder / "gancho.sh";
    std::ofstream(script) << "#!/bin/sh\nenv | grep '^SINCRONIZADOR_' > '" << hookEnv_.string()
                          << "'\necho \"saída do gancho\"\n"
                          << then << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  /// The rows the run `runId` wrote, by entity.
  std::map<std::string, HistoryTurn> RowsOf(const std::string& runId) {
    std::map<std::string, HistoryTurn> rows;
    const auto history = TurnHistory::OpenForReading(home_ / TurnHistory::kFileName);
    if (!history) return rows;
    for (HistoryTurn& t : history->Since(HistorySeconds{}))
      if (t.runId == runId) rows[t.entity] = std::move(t);
    return rows;
  }

  RecordingView view_;
  fs::path metrics_;
  fs::path hookEnv_;
};

// Five entities: one synchronized, one whose archive is broken, one whose database
// is far smaller than its last three, one whose restore took far longer than its
// last three, and one whose archive the server lacks; downloads first, or
// overlapped with the turns (OVERLAP).
class MonitoredRunOf : public MonitoredRun, public testing::WithParamInterface<bool> {};

TEST_P(MonitoredRunOf, HistoryWarningsMetricsReportAndHook) {
  Ini("CONFIG", "OVERLAP", GetParam() ? "True" : "False");
  const auto smtp = SmtpTestServer::FromEnvironment();
  ASSERT_TRUE(smtp) << "No SMTP test server (scripts/services/smtp.sh)";
  const std::string recipient = UniqueRecipient("monitorado");
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"ACTIVE", "True"},
                                          {"ONLY_WITH_ERROR", "False"},
                                          {"TO", recipient},
                                          {"FROM", "suporte@origem.test"},
                                          {"SUBJECT", "Relatório"},
                                          {"SMTPHOST", smtp->host},
                                          {"SMTPPORT", std::to_string(smtp->port)},
                                          {"LOGIN", smtp->user},
                                          {"PASS", smtp->password},
                                          {"SSL", "False"}})
    Ini("EMAIL", key, value);
  Ini("CONFIG", "RUN_HOOK", Hook("exit 0").string());
  ParentAnswers({10, 20, 30, 40, 50});
  Entity(10, GoodBackup());
  const std::string broken = AddUpload(20, 1, Archive(20));
  ftp_.Put(Archive(20), "isto não é um arquivo zip");
  Entity(30, GoodBackup());
  EarlierRows(30, std::int64_t{512} << 20, std::nullopt);  // 512 MB each
  Entity(40, GoodBackup());
  EarlierRows(40, std::nullopt, 0.001);
  Entity(50, {});
  auto core = StartCore();

  const HistorySeconds started = Now();
  core->btnIniciarClick();
  const HistorySeconds ended = Now();

  EXPECT_TRUE(core->LastRunFailed());
  const std::string runId = RunRows().Field(0, "id");
  const std::vector<std::string> log = view_.Lines();

  // The history: one row per turn, with what each turn got to.
  const auto rows = RowsOf(runId);
  ASSERT_EQ(rows.size(), 5u) << testing::PrintToString(log);
  const HistoryTurn& good = rows.at("10");
  EXPECT_EQ(good.outcome, TurnOutcome::kSynchronized);
  EXPECT_EQ(good.archiveName, Archive(10));
  EXPECT_EQ(good.archiveKind, "backup");
  EXPECT_EQ(good.uploadSentAt, HistorySecondsOf(*ParseCatalogueTime(kSent)));
  EXPECT_EQ(good.archiveBytes, static_cast<std::int64_t>(
                                   fs::file_size(ftp_.OnDisk(ftp_.Folder() + "/" + Archive(10)))));
  EXPECT_EQ(good.backupBytes, static_cast<std::int64_t>(fs::file_size(GoodBackup())));
  EXPECT_EQ(good.databaseBytes,
            static_cast<std::int64_t>(fs::file_size(EntityFolder(10) / "CLI10.FDB")));
  for (const auto& [name, figure] :
       std::map<std::string, std::optional<double>>{{"download", good.downloadSeconds},
                                                    {"extract", good.extractSeconds},
                                                    {"restore", good.restoreSeconds},
                                                    {"swap", good.swapSeconds},
                                                    {"validation", good.validationSeconds}}) {
    ASSERT_TRUE(figure) << name;
    EXPECT_GE(*figure, 0) << name;
    EXPECT_LT(*figure, 120) << name;
  }
  EXPECT_GT(*good.restoreSeconds, 0);
  EXPECT_FALSE(good.fullValidationSeconds);  // off
  ASSERT_TRUE(good.recoveryPointSeconds);
  const double sentAgo = static_cast<double>((ended - *good.uploadSentAt).count());
  EXPECT_LE(*good.recoveryPointSeconds, sentAgo);
  EXPECT_GE(*good.recoveryPointSeconds,
            sentAgo - static_cast<double>((ended - started).count()) - 2);
  EXPECT_TRUE(good.warnings.empty());

  const HistoryTurn& failed = rows.at("20");
  EXPECT_EQ(failed.outcome, TurnOutcome::kFailed);
  EXPECT_EQ(failed.uploadId, broken);
  const MySqlResult details = DetailRows();
  for (std::size_t i = 0; i < details.RowCount(); ++i) {
    if (details.Field(i, "Id_backup") == broken) {
      EXPECT_EQ(failed.message, details.Field(i, "MensagemErro"));
    }
  }
  EXPECT_EQ(failed.message.rfind("Falha ao descompactar o arquivo ", 0), 0u) << failed.message;
  EXPECT_TRUE(failed.extractSeconds);
  EXPECT_FALSE(failed.restoreSeconds);
  EXPECT_FALSE(failed.recoveryPointSeconds);

  const HistoryTurn& missing = rows.at("50");
  EXPECT_EQ(missing.outcome, TurnOutcome::kFailed);
  EXPECT_EQ(missing.message,
            "O arquivo " + ftp_.Folder() + "/" + Archive(50) + " não existe no FTP");
  EXPECT_FALSE(missing.downloadSeconds);
  EXPECT_FALSE(missing.extractSeconds);

  // The early warnings: in the log and in their rows.
  const std::string live30 = (EntityFolder(30) / "CLI30.FDB").string();
  const std::string live40 = (EntityFolder(40) / "CLI40.FDB").string();
  ASSERT_EQ(rows.at("30").warnings.size(), 1u) << testing::PrintToString(log);
  EXPECT_EQ(rows.at("30").warnings[0].rfind("{warning} Banco " + live30 + " com ", 0), 0u);
  EXPECT_NE(rows.at("30").warnings[0].find(
                " MB, menos da metade da mediana das últimas 5 sincronizações (512 MB)"),
            std::string::npos)
      << rows.at("30").warnings[0];
  ASSERT_EQ(rows.at("40").warnings.size(), 1u) << testing::PrintToString(log);
  EXPECT_EQ(rows.at("40").warnings[0].rfind("{warning} Restore de " + live40 + " levou ", 0), 0u);
  EXPECT_NE(rows.at("40").warnings[0].find(" s, mais que o dobro da mediana (0 s)"),
            std::string::npos)
      << rows.at("40").warnings[0];
  for (const char* entity : {"30", "40"})
    EXPECT_TRUE(Contains(log, rows.at(entity).warnings[0])) << entity;

  // The report counts the warnings of the run, in its body.
  const int warnings = WarningLines(log);
  ASSERT_GE(warnings, 2);
  const auto received = FindReceived(*smtp, recipient);
  ASSERT_TRUE(received);
  const std::string body = Payload(FindPart((*received)["message"], "text/html"));
  EXPECT_EQ(body,
            "Ocorreram erros na contingência. Abra o arquivo de Log e procure por {ERRO}<p>Avisos "
            "nesta execução: " +
                std::to_string(warnings) + " (procure por {warning} no arquivo de Log)</p>");

  // The metrics: accepted by promtool, with the run's figures and the pairs'.
  const auto [promStatus, promSaid] = Promtool(metrics_);
  EXPECT_EQ(promStatus, 0) << promSaid;
  const auto samples = SamplesOf(metrics_);
  EXPECT_EQ(samples.at("sincronizador_last_run_success"), "0");
  EXPECT_EQ(samples.at("sincronizador_last_run_archives_synchronized"), "3");
  EXPECT_EQ(samples.at("sincronizador_last_run_archives_failed"), "2");
  const long long end = std::stoll(samples.at("sincronizador_last_run_end_timestamp_seconds"));
  EXPECT_GE(end, started.time_since_epoch().count() - 1);
  EXPECT_LE(end, ended.time_since_epoch().count() + 1);
  const std::string pair10 = "{entity=\"10\",system=\"1\"}";
  EXPECT_EQ(samples.at("sincronizador_freshness_state" + pair10), "2");  // sent in 2024
  EXPECT_EQ(samples.at("sincronizador_live_database_bytes" + pair10),
            std::to_string(*good.databaseBytes));
  EXPECT_NEAR(std::stod(samples.at("sincronizador_last_restore_duration_seconds" + pair10)),
              *good.restoreSeconds, 0.001);
  EXPECT_NEAR(std::stod(samples.at("sincronizador_recovery_point_seconds" + pair10)),
              *good.recoveryPointSeconds, 0.5);
  EXPECT_EQ(
      samples.count("sincronizador_last_restore_duration_seconds{entity=\"20\",system=\"1\"}"), 0u);

  // The hook: the run's figures in its environment, its output after the run's.
  const auto env = Assignments(hookEnv_);
  EXPECT_EQ(env.at("SINCRONIZADOR_RUN_ID"), runId);
  EXPECT_EQ(env.at("SINCRONIZADOR_RESULT"), "1");
  EXPECT_EQ(env.at("SINCRONIZADOR_SYNCHRONIZED"), "3");
  EXPECT_EQ(env.at("SINCRONIZADOR_FAILED"), "2");
  EXPECT_EQ(env.at("SINCRONIZADOR_WARNINGS"), std::to_string(warnings));
  const fs::path logFile = env.at("SINCRONIZADOR_LOG_FILE");
  EXPECT_EQ(logFile.parent_path(), home_);
  EXPECT_EQ(logFile.filename().string().rfind("Erro-Log-", 0), 0u);
  EXPECT_TRUE(fs::exists(logFile));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "saída do gancho");
  EXPECT_FALSE(ContainsPart(log, "RUN_HOOK"));
}

INSTANTIATE_TEST_SUITE_P(Run, MonitoredRunOf, testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Overlapped" : "Serial");
});

// A hook that fails or hangs is a warning line after the run, and the run keeps
// its result; the window keeps getting its events while the hook runs.
TEST_F(MonitoredRun, AFailingOrHangingHookLeavesTheRunsResult) {
  struct Case {
    const char* name;
    std::string then;
    std::string warning;  // after "{warning} O programa RUN_HOOK <path> "
    std::chrono::seconds atLeast, below;
  };
  const std::vector<Case> cases = {
      {"fails", "exit 3", "terminou com o código 3", 0s, 30s},
      {"hangs", "exec sleep 600", "foi encerrado por passar de 60 s", 60s, 75s},
  };
  ParentAnswers({10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    Entity(10, GoodBackup());
    const fs::path hook = Hook(c.then);
    Ini("CONFIG", "RUN_HOOK", hook.string());
    auto core = StartCore();
    // Calls after the close-out (Stop off) with Start still off: the hook's wait.
    int duringHook = 0;
    view_.onProcessEvents = [this, &duringHook] {
      if (!view_.startEnabled && !view_.stopEnabled) ++duringHook;
    };

    const auto started = std::chrono::steady_clock::now();
    core->btnIniciarClick();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(core->LastRunFailed());
    EXPECT_TRUE(view_.startEnabled);  // off while the hook ran, on again after it
    const std::vector<std::string> log = view_.Lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "{warning} O programa RUN_HOOK " + hook.string() + " " + c.warning);
    EXPECT_EQ(log[1], "saída do gancho");
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    // About ten a second while the hook runs, with Start off.
    if (c.atLeast >= 60s) {
      EXPECT_GE(duringHook, 300);
    }
    EXPECT_EQ(SamplesOf(metrics_).at("sincronizador_last_run_success"), "1");
    EXPECT_EQ(RunRows().Field(0, "Status"), "0");
    EXPECT_EQ(Assignments(hookEnv_).at("SINCRONIZADOR_RESULT"), "0");
  }
}

// A history file that is no database is set aside with a warning, a new one takes
// the run's row, and the run goes on as without it.
TEST_F(MonitoredRun, ADamagedHistoryIsSetAsideAndTheRunGoesOn) {
  ParentAnswers({10});
  Entity(10, GoodBackup());
  const fs::path file = home_ / TurnHistory::kFileName;
  std::ofstream(file) << std::string(5000, 'x');
  auto core = StartCore();

  core->btnIniciarClick();

  EXPECT_FALSE(core->LastRunFailed());
  const std::vector<std::string> log = view_.Lines();
  std::vector<fs::path> aside = FilesIn(home_, std::string(TurnHistory::kFileName) + ".damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), 5000u);
  EXPECT_TRUE(Contains(log, "{warning} O histórico " + file.string() +
                                " estava danificado (file is not a database) e foi renomeado "
                                "para " +
                                aside[0].string() + "; um novo histórico foi iniciado"))
      << testing::PrintToString(log);
  const auto rows = RowsOf(RunRows().Field(0, "id"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at("10").outcome, TurnOutcome::kSynchronized);
  EXPECT_EQ(Marker(EntityFolder(10) / "CLI10.FDB"), "novo");
}

// A history that cannot be opened at all (a folder in its place, as a file system
// that refuses the file would) is one warning line for the whole run of two
// archives, tried once; both are synchronized and the run ends without errors.
TEST_F(MonitoredRun, AHistoryThatCannotBeOpenedIsOneWarningAndTheRunGoesOn) {
  ParentAnswers({10, 20});
  Entity(10, GoodBackup());
  Entity(20, GoodBackup());
  const fs::path file = home_ / TurnHistory::kFileName;
  fs::create_directories(file);
  auto core = StartCore();

  core->btnIniciarClick();

  EXPECT_FALSE(core->LastRunFailed());
  const std::vector<std::string> log = view_.Lines();
  const std::string warning =
      "{warning} Não foi possível criar o histórico " + file.string() + ": Is a directory";
  EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << testing::PrintToString(log);
  EXPECT_EQ(RunRows().Field(0, "Status"), "0");
  EXPECT_EQ(Marker(EntityFolder(10) / "CLI10.FDB"), "novo");
  EXPECT_EQ(Marker(EntityFolder(20) / "CLI20.FDB"), "novo");
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
