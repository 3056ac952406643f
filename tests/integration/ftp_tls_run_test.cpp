// Whole runs against FTP servers with and without TLS ([CONFIG] FTP_TLS): a server
// that requires TLS (scripts/services/ftps.sh, self-signed: its key is trusted on
// first use), the plain test server under Auto (one warning per run), and Required
// against a plain server of the test's own (the log of that server shows that
// neither the user nor the password was sent).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "fixtures/scoped_env.h"
#include "integration/private_ftp_server.h"
#include "integration/run_scene.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;

namespace {

const std::string kArchive10 = "CLI10_20240101_FBK.zip";
const std::string kArchive20 = "CLI20_20240101_FBK.zip";
const std::string kSynchronized10 =
    ">>>> Sincronização da entidade: 10 concluído com sucesso! <<<<";
const std::string kSynchronized20 =
    ">>>> Sincronização da entidade: 20 concluído com sucesso! <<<<";

long CountPart(const std::vector<std::string>& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

enum class Server { kTls, kPlain };

struct TlsRunCase {
  const char* name;
  Server server;
  const char* mode;  // FTP_TLS
  bool overlap;
};

class FtpTlsRun : public RunScene, public ::testing::WithParamInterface<TlsRunCase> {
 protected:
  std::unique_ptr<Sincronizador> StartCore() {
    WriteConfig();
    auto core = std::make_unique<Sincronizador>(view_, home_);
    core->Inicializar();
    return core;
  }

  RecordingView view_;
};

// Two archives, both synchronized; the warning of the session's kind once.
TEST_P(FtpTlsRun, SynchronizesWithTheWarningOnce) {
  const TlsRunCase& c = GetParam();
  std::string server = ftp_.Server();
  if (c.server == Server::kTls) {
    if (EnvOrEmpty("FTPS_SELF_PORT").empty()) GTEST_SKIP() << "no FTPS_* variables: ftps.sh";
    server = EnvOrEmpty("FTPS_HOST") + ":" + EnvOrEmpty("FTPS_SELF_PORT");
  }
  UseFtpServer(server);
  Ini("CONFIG", "FTP_TLS", c.mode);
  Ini("CONFIG", "OVERLAP", c.overlap ? "True" : "False");
  ParentAnswers({10, 20});
  AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, GoodBackup());
  AddUpload(20, 1, kArchive20);
  PutZippedBackup(kArchive20, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  auto core = StartCore();

  core->btnIniciarClick();

  const std::vector<std::string> log = view_.Lines();
  EXPECT_FALSE(core->LastRunFailed()) << testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, kSynchronized10)) << testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, kSynchronized20));
  EXPECT_EQ(Marker(live10), "novo");
  EXPECT_EQ(Marker(live20), "novo");
  const std::string plainWarning = "{warning} O servidor FTP " + server +
                                   " não oferece TLS: usuário e senha seguem sem criptografia";
  const std::string firstUse =
      "{warning} Certificado do servidor FTP " + server + " aceito na primeira conexão: sha256//";
  const std::string known = FileText(home_ / "known_servers");
  if (c.server == Server::kTls) {
    EXPECT_EQ(CountPart(log, plainWarning), 0);
    EXPECT_EQ(CountPart(log, firstUse), 1) << testing::PrintToString(log);
    // The key of the log line is the one remembered.
    const auto line = std::find_if(log.begin(), log.end(),
                                   [&](const std::string& l) { return l.rfind(firstUse, 0) == 0; });
    ASSERT_NE(line, log.end());
    EXPECT_EQ(known, "ftp://" + server + " " + line->substr(line->find("sha256//")) + "\n");
  } else {
    EXPECT_EQ(CountPart(log, plainWarning), 1) << testing::PrintToString(log);
    EXPECT_EQ(CountPart(log, "Certificado do servidor FTP"), 0);
    EXPECT_EQ(known, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpTlsRun,
    ::testing::Values(TlsRunCase{"TlsRequired", Server::kTls, "Auto", false},
                      TlsRunCase{"TlsRequiredOverlapped", Server::kTls, "AUTO", true},
                      TlsRunCase{"PlainUnderAuto", Server::kPlain, "auto", false},
                      TlsRunCase{"PlainUnderAutoOverlapped", Server::kPlain, "Auto", true}),
    [](const auto& info) { return std::string(info.param.name); });

class FtpTlsRequiredRun : public RunScene {};

// Required against a server without TLS: the run fails at the connection with the
// message, and the server never saw the user or the password.
TEST_F(FtpTlsRequiredRun, FailsBeforeTheLoginAgainstAPlainServer) {
  PrivateFtpServer server;
  UseFtpServer(server.PlainServer());
  Ini("CONFIG", "FTP_TLS", "Required");
  ParentAnswers({10});
  AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  WriteConfig();
  RecordingView view;
  auto core = std::make_unique<Sincronizador>(view, home_);
  core->Inicializar();

  core->btnIniciarClick();

  const std::vector<std::string> log = view.Lines();
  EXPECT_TRUE(core->LastRunFailed());
  EXPECT_TRUE(ContainsPart(
      log, "O servidor FTP " + server.PlainServer() + " não oferece TLS (FTP_TLS=Required)"))
      << testing::PrintToString(log);
  EXPECT_EQ(Marker(live10), "antigo");
  const std::string serverLog = server.Log();
  EXPECT_NE(serverLog.find("<- AUTH TLS"), std::string::npos) << serverLog;
  EXPECT_EQ(serverLog.find("<- USER"), std::string::npos) << serverLog;
  EXPECT_EQ(serverLog.find("<- PASS"), std::string::npos) << serverLog;
}

}  // namespace
