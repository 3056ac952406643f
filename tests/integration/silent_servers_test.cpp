// Whole runs against the catalogue, the parent server and the SMTP server falling
// silent on an open connection: each real test server behind the freezing proxy
// (tests/fixtures/freezing_proxy.py). The wait on it must end once SILENCE_MINUTES
// has passed, with the message the program gives that server's failures, and the
// run as a failed run: the error flag set, the target folder free.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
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
