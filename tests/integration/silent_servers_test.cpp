// Whole runs against the catalogue, the parent server and the SMTP server falling
// silent on an open connection: each real test server behind the freezing proxy
// (tests/fixtures/freezing_proxy.py). The wait on it must end once SILENCE_MINUTES
// has passed, with the message the program gives that server's failures, and the
// run as a failed run: the error flag set, the target folder free.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/recording_view.h"
#include "integration/freezing_proxy.h"
#include "integration/received_mail.h"
#include "integration/run_scene.h"
#include "platform/os/folder_lock.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The smallest limit the setting allows: three seconds.
const std::string kSilenceMinutes = "0.05";
constexpr auto kLimit = 3s;
// What the end may take beyond the limit: the broken connection's error and the
// rest of the run.
constexpr auto kMargin = 5s;

class SilentServerRun : public RunScene {
 protected:
  void SetUp() override {
    RunScene::SetUp();
    if (IsSkipped()) return;
    Ini("CONFIG", "SILENCE_MINUTES", kSilenceMinutes);
  }

  /// Puts the proxy in front of `host`:`port`, started with `options`; returns its port.
  std::string Proxy(const std::string& host, const std::string& port,
                    const std::vector<std::string>& options = {}) {
    proxy_ = std::make_unique<FreezingProxy>(host, port, options, tmp_.path());
    return std::to_string(proxy_->Port());
  }

  std::unique_ptr<Sincronizador> StartCore() {
    WriteConfig();
    auto core = std::make_unique<Sincronizador>(view_, home_);
    core->Inicializar();
    return core;
  }

  std::string LogText() const {
    std::string text;
    for (const std::string& line : view_.Lines()) text += line + "\n";
    return text;
  }

  /// The time from the freeze to now lies between the limit and the margin.
  void ExpectEndedInTime(const char* what) const {
    const auto frozen = proxy_->FrozenAt();
    ASSERT_TRUE(frozen) << "the proxy never froze; the log, newest first:\n" << LogText();
    const auto waited = std::chrono::system_clock::now() - *frozen;
    EXPECT_GE(waited, kLimit - 100ms);
    EXPECT_LE(waited, kLimit + kMargin);
    std::cout << what << ": freeze to end of run: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
  }

  /// A log line begins with `start` and holds `part`.
  bool Logged(const std::string& start, const std::string& part) const {
    for (const std::string& line : view_.Lines()) {
      if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  void ExpectFolderFree() const {
    FolderLock lock(target_);
    EXPECT_TRUE(lock.TryAcquire()) << "the target folder is still locked";
  }

  RecordingView view_;
  std::unique_ptr<FreezingProxy> proxy_;
};

// A parent server that accepts the request and never answers fails the run at
// the entity list.
TEST_F(SilentServerRun, ParentServerSilentFailsTheEntityList) {
  ParentAnswers({10});
  Ini("CONFIG", "HOST", "127.0.0.1");
  Ini("CONFIG", "PORT", Proxy(std::getenv("PARENT_HOST"), parentPort_));
  auto core = StartCore();
  proxy_->Freeze();

  core->btnIniciarClick();

  ExpectEndedInTime("parent server");
  EXPECT_TRUE(core->LastRunFailed());
  EXPECT_TRUE(Logged("{ERRO} Ocorreu um erro na solicitação das entidade ao servidor pai.",
                     "Error Message: Operation too slow. Less than 1 bytes/sec transferred the "
                     "last 3 seconds"))
      << LogText();
  ExpectFolderFree();
}

// The catalogue falling silent after the run's first statements (its run row is
// written), while the run asks for the next. Connection 1 is the start-up's.
TEST_F(SilentServerRun, CatalogueFrozenMidRunEndsTheRun) {
  ParentAnswers({10});
  AddUpload(10, 1, "CLI10_20240101_FBK.zip");
  const MySqlParams db = catalogue_.Params();
  Ini("MYSQL_BACKUP", "HOST", "127.0.0.1");
  Ini("MYSQL_BACKUP", "PORT",
      Proxy(db.host, db.port, {"--freeze-connection", "2", "--after-replies", "5"}));
  // Connections and replies counted as the plain protocol has them: one
  // connection per session, no TLS probe before it.
  Ini("MYSQL_BACKUP", "TLS", "Off");
  auto core = StartCore();

  core->btnIniciarClick();

  ExpectEndedInTime("catalogue");
  EXPECT_TRUE(core->LastRunFailed());
  EXPECT_TRUE(Contains(view_.Lines(),
                       "{ERRO} O servidor MySQL 127.0.0.1 não responde há 0,05 minutos durante uma "
                       "instrução do catálogo (Lost connection to server during query)"))
      << LogText();
  ExpectFolderFree();
}

// Two turns at once, and the catalogue falls silent as the smaller one starts:
// its mark gets no answer and fails it, and its failed detail row then fails the
// run while the larger one is still at work. That turn ends before the run does
// and is recorded too; the run ends in time, as a failed run. The next start (the
// catalogue answering again) heals both turns: each live database is an openable
// one, the new one exactly when its upload is marked.
TEST_F(SilentServerRun, CatalogueFrozenWhileTwoTurnsRunEndsTheRunAfterBoth) {
  ParentAnswers({10, 20});
  const std::string archive10 = "CLI10_20240101_FBK.zip";
  const std::string archive20 = "CLI20_20240101_FBK.zip";
  PutZippedBackup(archive10, BackupWithRows(1'500'000));
  PutZippedBackup(archive20, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  // Both archives are here already: the two turns start at once, 10's first.
  fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + archive10), EntityFolder(10) / archive10);
  fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + archive20), EntityFolder(20) / archive20);
  const std::string upload10 = AddUpload(10, 1, archive10);
  const std::string upload20 = AddUpload(20, 1, archive20);
  const MySqlParams db = catalogue_.Params();
  Ini("MYSQL_BACKUP", "HOST", "127.0.0.1");
  Ini("MYSQL_BACKUP", "PORT", Proxy(db.host, db.port));
  Ini("MYSQL_BACKUP", "TLS", "Off");
  Ini("CONFIG", "PARALLEL_TURNS", "2");
  auto core = StartCore();
  view_.onLogLine = [this, &archive20](const std::string& line) {
    if (!proxy_->FrozenAt() && line.starts_with("Descompactando o arquivo: ") &&
        line.ends_with(" (20/" + archive20 + ")")) {
      proxy_->Freeze();
    }
  };
  const auto start = std::chrono::steady_clock::now();

  core->btnIniciarClick();

  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 60s);
  EXPECT_TRUE(core->LastRunFailed());
  const std::string log = LogText();
  const std::string silent = "O servidor MySQL 127.0.0.1 não responde há 0,05 minutos";
  // Entity 20's mark failed the turn, and entity 10's turn, ended after the run's
  // failure, was recorded with its own.
  for (const char* entity : {"20", "10"}) {
    EXPECT_TRUE(Logged("{ERRO} Ocorreu um erro ao processar o backup do sistema: 1 da entidade: " +
                           std::string(entity),
                       ""))
        << entity << "\n"
        << log;
  }
  EXPECT_TRUE(Logged(silent, " (20/" + archive20 + ")")) << log;
  EXPECT_TRUE(Logged("Restore finalizado", " (10/" + archive10 + ")")) << log;
  // Entity 20's failure came first; entity 10's turn, still at work then, was
  // recorded after it, before the run's own error.
  const std::vector<std::string> lines = view_.Lines();  // newest first
  const auto at = [&lines](const std::string& start) {
    return std::find_if(lines.begin(), lines.end(),
                        [&start](const std::string& l) { return l.starts_with(start); });
  };
  const auto failed10 =
      at("{ERRO} Ocorreu um erro ao processar o backup do sistema: 1 da entidade: 10");
  const auto failed20 =
      at("{ERRO} Ocorreu um erro ao processar o backup do sistema: 1 da entidade: 20");
  const auto runError = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("{ERRO} ") && !l.starts_with("{ERRO} Ocorreu um erro ao processar");
  });
  ASSERT_NE(runError, lines.end()) << log;
  EXPECT_LT(runError, failed10);
  EXPECT_LT(failed10, failed20);
  ExpectFolderFree();

  // The catalogue answers again: the next start heals what the run left.
  proxy_.reset();
  Ini("MYSQL_BACKUP", "PORT", db.port);
  ParentAnswers({});
  RecordingView next;
  WriteConfig();
  Sincronizador healer(next, home_);
  healer.Inicializar();
  healer.btnIniciarClick();
  for (const auto& [upload, live] : {std::pair{upload10, live10}, std::pair{upload20, live20}}) {
    SCOPED_TRACE(live.string());
    EXPECT_EQ(Marker(live), UploadState(upload) == "1" ? "novo" : "antigo");
  }
  EXPECT_TRUE(FilesIn(home_ / "em-andamento", "turno-").empty());
  EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());
  EXPECT_TRUE(FilesIn(EntityFolder(20), "bkp_").empty());
}

// The SMTP server falling silent after its answer to DATA: the report's mail
// fails with the program's mail error, and so does the run.
TEST_F(SilentServerRun, SmtpFrozenAfterDataFailsTheMail) {
  const auto smtp = SmtpTestServer::FromEnvironment();
  if (!smtp) GTEST_SKIP() << "No SMTP test server (scripts/services/smtp.sh)";
  ParentAnswers({});
  // The server's eighth answer is the one to DATA: greeting, EHLO, the three of
  // AUTH LOGIN, MAIL FROM, RCPT TO, DATA.
  const std::string port = Proxy(smtp->host, std::to_string(smtp->port),
                                 {"--freeze-connection", "1", "--after-replies", "8"});
  Ini("EMAIL", "ACTIVE", "True");
  Ini("EMAIL", "ONLY_WITH_ERROR", "False");
  Ini("EMAIL", "TO", UniqueRecipient("silencio"));
  Ini("EMAIL", "FROM", "suporte@origem.test");
  Ini("EMAIL", "SUBJECT", "Relatório da contingência");
  Ini("EMAIL", "MESSAGE", "<p>Sincronização concluída</p>");
  Ini("EMAIL", "SMTPHOST", "127.0.0.1");
  Ini("EMAIL", "SMTPPORT", port);
  Ini("EMAIL", "LOGIN", smtp->user);
  Ini("EMAIL", "PASS", smtp->password);
  Ini("EMAIL", "SSL", "False");
  auto core = StartCore();

  core->btnIniciarClick();

  ExpectEndedInTime("SMTP");
  EXPECT_TRUE(core->LastRunFailed());
  EXPECT_TRUE(Contains(view_.Lines(), "{ERRO} Erro ao enviar o e-mail: server response timeout"))
      << LogText();
  ExpectFolderFree();
}

}  // namespace
