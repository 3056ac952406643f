// Whole runs against a Firebird server that falls silent on an open connection:
// the test server behind the freezing proxy (tests/fixtures/freezing_proxy.py).
// The step that waits on it must end with its message once SILENCE_MINUTES has
// passed, and the turn as any failed turn: the live database as a failure of
// that step leaves it, the turn's record gone, the run's error flag set, the
// target folder free.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "integration/child_process.h"
#include "integration/freezing_proxy.h"
#include "integration/run_scene.h"
#include "platform/os/folder_lock.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kArchive = "CLI10_20240101_FBK.zip";
const std::string kCanceled = "Processamento cancelado pelo usuário";
// The smallest limit the setting allows: three seconds.
const std::string kSilenceMinutes = "0.05";
constexpr auto kLimit = 3s;
// What the end may take beyond the limit: the broken connection's error, the
// rest of the turn and the close-out.
constexpr auto kMargin = 10s;

class SilentFirebirdRun : public RunScene {
 protected:
  /// The scene with one pending archive of entity 10 over a live database, and
  /// the Firebird server reached through a proxy started with `proxyOptions`.
  void Prepare(const std::vector<std::string>& proxyOptions) {
    ParentAnswers({10});
    upload_ = AddUpload(10, 1, kArchive);
    PutZippedBackup(kArchive, GoodBackup());
    live_ = PutLiveDatabase(10, "CLI10.FDB");
    proxy_ =
        std::make_unique<FreezingProxy>(firebird_.host, firebird_.port, proxyOptions, tmp_.path());
    Ini("FIREBIRD", "PORT", std::to_string(proxy_->Port()));
    Ini("CONFIG", "SILENCE_MINUTES", kSilenceMinutes);
  }

  std::unique_ptr<Sincronizador> StartCore() {
    WriteConfig();
    auto core = std::make_unique<Sincronizador>(view_, home_);
    core->Inicializar();
    return core;
  }

  std::string SilenceMessage(const std::string& step) const {
    return "O servidor Firebird " + firebird_.host + " não responde há 0,05 minutos durante " +
           step + " do arquivo " + (EntityFolder(10) / kArchive).string();
  }

  /// The time from the freeze to now lies between the limit and the margin.
  void ExpectEndedInTime() const {
    const auto frozen = proxy_->FrozenAt();
    std::string log;
    for (const std::string& line : view_.Lines()) log += line + "\n";
    ASSERT_TRUE(frozen) << "the proxy never froze; the log, newest first:\n" << log;
    const auto waited = std::chrono::system_clock::now() - *frozen;
    EXPECT_GE(waited, kLimit - 100ms);
    EXPECT_LE(waited, kLimit + kMargin);
    std::cout << "freeze to end of run: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
  }

  /// The turn failed with `message`, as any failed turn: detail row, upload
  /// still pending, no record of the turn left, the folder free. `logged`: the
  /// message's line in the log, when it differs (a turn's lines name its archive
  /// when turns run at once).
  void ExpectFailedTurn(const Sincronizador& core, const std::string& message,
                        const std::string& logged = "") {
    EXPECT_TRUE(core.LastRunFailed());
    EXPECT_TRUE(Contains(view_.Lines(), logged.empty() ? message : logged));
    const MySqlResult details = DetailRows();
    ASSERT_EQ(details.RowCount(), 1u);
    EXPECT_EQ(details.Field(0, "Status"), "1");
    EXPECT_EQ(details.Field(0, "MensagemErro"), message);
    EXPECT_EQ(UploadState(upload_), "0");
    EXPECT_TRUE(FilesIn(home_ / "em-andamento", "turno-").empty()) << "a turn's record was left";
    FolderLock lock(target_);
    EXPECT_TRUE(lock.TryAcquire()) << "the target folder is still locked";
  }

  RecordingView view_;
  std::string upload_;
  fs::path live_;
  std::unique_ptr<FreezingProxy> proxy_;
};

struct SilenceCase {
  const char* name;
  std::vector<std::string> proxyOptions;  // the freeze point
  bool deepValidation;
  const char* step;
  const char* live;      // the live database's marker afterwards
  const char* setAside;  // and the set-aside copy's
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SilentFirebirdStep : public SilentFirebirdRun,
                           public ::testing::WithParamInterface<SilenceCase> {};

// Connections through the proxy, in order: the restore's service (1), the full
// validation's service (2, when on), the validation query's database (last). An
// attach takes four answers of the server.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentFirebirdStep,
    ::testing::Values(SilenceCase{"MidRestore",
                                  {"--freeze-connection", "1", "--after-replies", "8"},
                                  false,
                                  "o restore",
                                  "antigo",
                                  "(nenhum)"},
                      SilenceCase{"MidFullValidation",
                                  {"--freeze-connection", "2", "--after-replies", "6"},
                                  true,
                                  "a validação completa",
                                  "antigo",
                                  "(nenhum)"},
                      // The new database is already live when it is checked: a failed check
                      // leaves it there and the previous one aside, as any failed validation.
                      SilenceCase{"MidValidationQuery",
                                  {"--freeze-connection", "2", "--after-replies", "5"},
                                  false,
                                  "a validação",
                                  "novo",
                                  "antigo"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SilentFirebirdStep, EndsTheTurnWithItsMessage) {
  const SilenceCase& c = GetParam();
  Prepare(c.proxyOptions);
  Ini("FIREBIRD", "VERBOSE", "True");
  Ini("FIREBIRD", "DEEP_VALIDATION", c.deepValidation ? "True" : "False");
  auto core = StartCore();

  core->btnIniciarClick();

  ExpectEndedInTime();
  ExpectFailedTurn(*core, SilenceMessage(c.step));
  EXPECT_EQ(Marker(live_), c.live);
  const auto setAside = FilesIn(EntityFolder(10), "bkp_");
  EXPECT_EQ(setAside.empty() ? "(nenhum)" : Marker(setAside.front()), c.setAside);
  EXPECT_TRUE(FilesIn(EntityFolder(10), ".CLI10_20240101.FDB.restaurando-").empty());
}

// With turns at once the restore waits on the server from a thread of its own:
// the silence ends it there the same way, and the run records the failure.
TEST_F(SilentFirebirdRun, ATurnOnAThreadOfItsOwnEndsItsRestoreTheSameWay) {
  Prepare({"--freeze-connection", "1", "--after-replies", "8"});
  Ini("FIREBIRD", "VERBOSE", "True");
  Ini("CONFIG", "PARALLEL_TURNS", "2");
  auto core = StartCore();

  core->btnIniciarClick();

  ExpectEndedInTime();
  ExpectFailedTurn(*core, SilenceMessage("o restore"),
                   SilenceMessage("o restore") + " (10/" + kArchive + ")");
  EXPECT_EQ(Marker(live_), "antigo");
  EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());
  EXPECT_TRUE(FilesIn(EntityFolder(10), ".CLI10_20240101.FDB.restaurando-").empty());
}

// Stop during a verbose restore waits for the server's end; a server silent in
// that wait ends it too.
TEST_F(SilentFirebirdRun, AStopWaitingOnASilentServerEnds) {
  Prepare({});
  Ini("FIREBIRD", "VERBOSE", "True");
  auto core = StartCore();
  view_.onProcessEvents = [&] {
    const std::string& top = view_.log.front();
    if (top.rfind("Efetuando restore do banco: ", 0) == 0) core->btnPararClick();
    if (top == "Aguardando o servidor terminar o restore..." && !proxy_->FrozenAt()) {
      proxy_->Freeze();
    }
  };

  core->btnIniciarClick();

  ExpectEndedInTime();
  ExpectFailedTurn(*core, kCanceled);
  EXPECT_EQ(Marker(live_), "antigo");
}

// The program itself: --once ends with exit status 1 and the message.
TEST_F(SilentFirebirdRun, OnceExitsWithAnErrorWhenTheServerFallsSilent) {
  // Verbose: the restore answers line by line, so the freeze comes before its end.
  Prepare({"--freeze-connection", "1", "--after-replies", "8"});
  Ini("FIREBIRD", "VERBOSE", "True");
  WriteConfig();
  ChildProcess child(SINCRONIZADOR_EXE, {"--home", home_.string(), "--once"}, ChildEnvironment(),
                     tmp_.Make("saida"));
  const int status = child.Wait(kLimit + 60s);

  EXPECT_EQ(status, 1) << child.Stdout() << child.Stderr();
  ExpectEndedInTime();
  EXPECT_NE(child.Stdout().find(SilenceMessage("o restore")), std::string::npos) << child.Stdout();
  EXPECT_EQ(Marker(live_), "antigo");
  EXPECT_EQ(UploadState(upload_), "0");
  EXPECT_TRUE(FilesIn(home_ / "em-andamento", "turno-").empty());
  FolderLock lock(target_);
  EXPECT_TRUE(lock.TryAcquire());
}

}  // namespace
