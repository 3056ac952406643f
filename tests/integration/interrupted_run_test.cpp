// Runs killed (SIGKILL) at each step that changes a file or a catalogue row, and
// what the next start makes of them: the live database is always an openable
// database, the new one exactly when its upload is marked synchronized; no run row
// stays open; no extraction folder, restore under the turn's own name or record is
// left once the entity's next turn has run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/archive_files.h"
#include "integration/child_process.h"
#include "integration/run_scene.h"
#include "monitoring/turn_history.h"
#include "platform/os/folder_lock.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kArchive = "CLI10_20240101_FBK.zip";
const std::string kLive = "CLI10.FDB";

/// The output of a command, or "" when it cannot run.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

class InterruptedRun : public RunScene {
 protected:
  void SetUp() override {
    RunScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Verbose, so the restore reports lines and can be killed in the middle of one;
    // the full validation on, so a kill can fall into it too.
    Ini("FIREBIRD", "VERBOSE", "True");
    Ini("FIREBIRD", "DEEP_VALIDATION", "True");
  }

  /// `sincronizador --once` in the scene's home; with `faultPoint`, killed there.
  int RunOnce(const std::string& faultPoint, std::string* output = nullptr) {
    return RunOnceAnd(faultPoint, output, [](const ChildProcess&) {});
  }

  /// `sincronizador --once` killed at `point`: passes only when the kill point
  /// ended it (not a crash, a hang or an exit before it).
  ::testing::AssertionResult RunKilledAt(const std::string& point, std::string* output = nullptr) {
    ::testing::AssertionResult killed = ::testing::AssertionSuccess();
    RunOnceAnd(point, output,
               [&](const ChildProcess& child) { killed = KilledAtFaultPoint(child, point); });
    return killed;
  }

  template <typename Check>
  int RunOnceAnd(const std::string& faultPoint, std::string* output, Check check) {
    WriteConfig();
    auto env = ChildEnvironment();
    if (!faultPoint.empty()) env["SINCRONIZADOR_FAULT_POINT"] = faultPoint;
    ChildProcess child(SINCRONIZADOR_EXE, {"--home", home_.string(), "--once"}, env,
                       tmp_.Make("saida-" + std::to_string(++runs_)));
    const int status = child.Wait(120s);
    if (output) *output = child.Stdout() + child.Stderr();
    check(child);
    return status;
  }

  /// Waits until the Firebird server holds no database open: a restore whose
  /// client was killed goes on to its end on the server.
  void WaitForIdleServer() {
    const std::string command = "fbsvcmgr " + firebird_.host + "/" + firebird_.port +
                                ":service_mgr -user " + firebird_.user + " -password " +
                                firebird_.password + " info_svr_db_info 2>&1";
    for (int i = 0; i < 600; ++i) {
      if (CommandOutput(command).find("Number of databases: 0") != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the Firebird server still holds a database open";
  }

  /// The records left to heal (those set aside for the operator not counted).
  std::vector<fs::path> Records() const {
    std::vector<fs::path> records;
    for (const char* prefix : {"turno-", "execucao-", "inicio-"}) {
      for (const auto& file : FilesIn(home_ / "em-andamento", prefix)) {
        if (!file.string().ends_with(".invalido")) records.push_back(file);
      }
    }
    return records;
  }

  /// The phase in the record of the turn of the upload `id`; "(nenhum)" when no
  /// turn of it is recorded.
  std::string RecordedPhase(const std::string& id) const {
    for (const auto& file : FilesIn(home_ / "em-andamento", "turno-", "-" + id)) {
      const std::string text = FileText(file);
      const auto at = text.find("\nphase=");
      if (at == std::string::npos) return "(sem fase)";
      return text.substr(at + 7, text.find('\n', at + 1) - at - 7);
    }
    return "(nenhum)";
  }

  /// A run of entities 10 and 20 after a start has healed a killed one: both
  /// synchronized, no run row open, no record and no debris in their folders.
  void ExpectTheNextRunSynchronizesBoth(const std::string& upload10, const std::string& upload20,
                                        const fs::path& live10, const fs::path& live20) {
    ParentAnswers({10, 20});
    std::string output;
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    WaitForIdleServer();
    EXPECT_EQ(UploadState(upload10), "1");
    EXPECT_EQ(UploadState(upload20), "1");
    EXPECT_EQ(Marker(live10), "novo");
    EXPECT_EQ(Marker(live20), "novo");
    EXPECT_EQ(OpenRunRows(), 0);
    EXPECT_TRUE(Records().empty());
    for (const int entity : {10, 20}) {
      SCOPED_TRACE(entity);
      EXPECT_TRUE(FilesIn(EntityFolder(entity), "bkp_").empty());
      EXPECT_TRUE(FilesIn(EntityFolder(entity), ".extracao-").empty());
      for (const auto& entry : fs::directory_iterator(EntityFolder(entity))) {
        EXPECT_EQ(entry.path().filename().string().find(".restaurando-"), std::string::npos)
            << entry.path();
      }
    }
  }

  int OpenRunRows() {
    int open = 0;
    const MySqlResult rows = RunRows();
    for (std::size_t i = 0; i < rows.RowCount(); ++i) {
      if (rows.Field(i, "DataHoraFinal") == kNotFinished) ++open;
    }
    return open;
  }

  /// Puts at `remote` an archive of the good backup and 7 MiB beside it: from the
  /// slow server a download of a few seconds, whose half falls inside one of its
  /// bursts. Returns its size.
  std::int64_t PutLargeArchive(const std::string& remote) const {
    fs::create_directories(ftp_.OnDisk(remote).parent_path());
    WriteStoredZip(ftp_.OnDisk(remote),
                   {{"CLI10_20240101.FBK", ReadFileBytes(GoodBackup())},
                    {"enchimento.bin", PatternBytes(7 * 1024 * 1024)}},
                   ZipHost::Unix);
    return static_cast<std::int64_t>(fs::file_size(ftp_.OnDisk(remote)));
  }

  int runs_ = 0;
};

TEST_F(InterruptedRun, EveryKillLeavesALiveDatabaseAndTheNextStartsHeal) {
  struct Case {
    const char* point;
    bool synchronizedByKilledRun;  // the kill came after the upload was marked
  };
  const std::vector<Case> cases = {
      {"run-row", false},
      {"download-record", false},
      {"download", false},
      {"download-complete", false},
      {"extraction", false},
      {"restore", false},
      {"deep-validation", false},
      {"move-aside", false},
      {"move-in", false},
      {"validation", false},
      {"mark", true},
      {"supersede", true},
      {"cleanup", true},
      {"detail", true},
      {"close-out", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    const fs::path live = PutLiveDatabase(10, kLive);
    PutZippedBackup(kArchive, GoodBackup());
    const std::string upload = AddUpload(10, 1, kArchive);

    ParentAnswers({10});
    std::string output;
    ASSERT_TRUE(RunKilledAt(c.point, &output));
    WaitForIdleServer();

    // A start with nothing to do heals what the killed run left.
    ParentAnswers({});
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    EXPECT_EQ(UploadState(upload), c.synchronizedByKilledRun ? "1" : "0");
    EXPECT_EQ(Marker(live), c.synchronizedByKilledRun ? "novo" : "antigo") << output;
    EXPECT_EQ(OpenRunRows(), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());

    // The entity's next turn clears the rest and synchronizes what is pending.
    ParentAnswers({10});
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    WaitForIdleServer();
    EXPECT_EQ(UploadState(upload), "1");
    EXPECT_EQ(Marker(live), "novo");
    EXPECT_EQ(OpenRunRows(), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(FilesIn(EntityFolder(10), ".extracao-").empty());
    EXPECT_TRUE(FilesIn(EntityFolder(10), ".", ".restaurando-").empty());
    EXPECT_TRUE(FilesIn(EntityFolder(10), ".", ".baixando").empty());
    for (const auto& entry : fs::directory_iterator(EntityFolder(10))) {
      EXPECT_EQ(entry.path().filename().string().find(".restaurando-"), std::string::npos)
          << entry.path();
    }
  }
}

// A run killed in its second turn leaves the history with the first turn's row,
// readable while nothing heals it; the next runs go on writing it.
TEST_F(InterruptedRun, AKilledRunLeavesTheHistoryReadable) {
  const std::string broken = AddUpload(5, 1, "CLI5_20240101_FBK.zip");
  ftp_.Put("CLI5_20240101_FBK.zip", "isto não é um arquivo zip");
  PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  const std::string upload = AddUpload(10, 1, kArchive);
  ParentAnswers({5, 10});
  ASSERT_TRUE(RunKilledAt("restore"));  // of entity 10, after entity 5's turn failed
  WaitForIdleServer();

  const fs::path file = home_ / TurnHistory::kFileName;
  {
    const auto history = TurnHistory::OpenForReading(file);
    ASSERT_TRUE(history);
    const auto rows = history->Since(HistorySeconds{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uploadId, broken);
    EXPECT_EQ(rows[0].outcome, TurnOutcome::kFailed);
  }

  ParentAnswers({10});
  std::string output;
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_EQ(UploadState(upload), "1");
  const auto history = TurnHistory::OpenForReading(file);
  ASSERT_TRUE(history);
  const auto synchronized = history->LastSynchronized("10", "1", 5);
  ASSERT_EQ(synchronized.size(), 1u);
  EXPECT_EQ(synchronized[0].uploadId, upload);
  EXPECT_EQ(FilesIn(home_, std::string(TurnHistory::kFileName) + ".damaged-").size(), 0u);
}

// A run killed (SIGKILL) about halfway through its download, from a server that
// sends in bursts of about 1 MiB a second, so that nothing is in flight when the
// client has read a burst and is killed: the next run goes on from
// the bytes the killed one wrote, so that the server sends the archive about
// once in all, and synchronizes it.
TEST_F(InterruptedRun, ADownloadKilledHalfwayGoesOnAtTheNextRun) {
  const fs::path live = PutLiveDatabase(10, kLive);
  const std::string remote = ftp_.Folder() + "/" + kArchive;
  const std::int64_t whole = PutLargeArchive(remote);
  const std::string upload = AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  UseFtpServer(ftp_.SlowServer());
  std::string output;

  ASSERT_TRUE(RunKilledAt("download-half", &output));

  const fs::path partial = EntityFolder(10) / kArchive;
  ASSERT_TRUE(fs::exists(partial));
  const auto kept = static_cast<std::int64_t>(fs::file_size(partial));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, whole);
  EXPECT_TRUE(fs::exists(EntityFolder(10) / ("." + kArchive + ".baixando")));

  UseFtpServer(ftp_.Server());
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_NE(output.find("Continuando o download do arquivo " + remote + " a partir do byte " +
                        std::to_string(kept) + " de " + std::to_string(whole)),
            std::string::npos)
      << output;
  EXPECT_EQ(UploadState(upload), "1");
  EXPECT_EQ(Marker(live), "novo") << output;
  EXPECT_FALSE(fs::exists(EntityFolder(10) / ("." + kArchive + ".baixando")));
  // The killed transfer, and the rest after REST.
  const std::int64_t sent = ftp_.BytesSent(remote, 2);
  EXPECT_GE(sent, whole);
  EXPECT_LE(sent, whole + whole / 20);
}

// The bytes a killed download kept are damaged (as a power cut can leave a file of
// its size with data lost): the next run goes on from them, the archive fails its
// extraction, and the archive is deleted, so that the run after it fetches it whole
// and synchronizes it; the live database stays the old one until then.
TEST_F(InterruptedRun, AContinuedArchiveThatFailsItsExtractionIsFetchedWholeNextTime) {
  const fs::path live = PutLiveDatabase(10, kLive);
  const std::string remote = ftp_.Folder() + "/" + kArchive;
  PutLargeArchive(remote);
  const std::string upload = AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  UseFtpServer(ftp_.SlowServer());
  ASSERT_TRUE(RunKilledAt("download-half"));
  const fs::path partial = EntityFolder(10) / kArchive;
  ASSERT_TRUE(fs::exists(partial));
  {
    // Zeros over the first entry's header and data, as lost blocks read back.
    std::fstream damage(partial, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(64 * 1024, '\0');
    damage.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }

  UseFtpServer(ftp_.Server());
  std::string output;
  EXPECT_EQ(RunOnce("", &output), 1) << output;
  EXPECT_NE(output.find("Continuando o download do arquivo " + remote), std::string::npos)
      << output;
  EXPECT_NE(output.find("(o download deste arquivo continuou o de uma execução anterior: o "
                        "arquivo foi apagado e será baixado inteiro na próxima execução)"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(UploadState(upload), "0");
  EXPECT_EQ(Marker(live), "antigo");

  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_NE(output.find("Efetuando download do arquivo: " + remote), std::string::npos) << output;
  EXPECT_EQ(UploadState(upload), "1");
  EXPECT_EQ(Marker(live), "novo");
}

// An overlapped run killed while its worker downloads entity 20's archive and the
// run's thread works on entity 10's (already in its folder), or killed in that
// turn's swap while the download may still run: whatever the kill caught, each
// live database is the previous one or, once its upload was marked, the new one;
// the next start heals the rest, and the run after it synchronizes both (the
// partial download goes on from its record).
TEST_F(InterruptedRun, AKilledOverlappedRunLeavesLiveDatabasesAndHeals) {
  const std::string archive20 = "CLI20_20240101_FBK.zip";
  for (const char* point : {"download", "move-in"}) {
    SCOPED_TRACE(point);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    fs::remove_all(EntityFolder(20));
    const fs::path live10 = PutLiveDatabase(10, kLive);
    const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
    PutZippedBackup(kArchive, GoodBackup());
    fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + kArchive), EntityFolder(10) / kArchive);
    PutZippedBackup(archive20, GoodBackup());
    const std::string upload10 = AddUpload(10, 1, kArchive);
    const std::string upload20 = AddUpload(20, 1, archive20);
    Ini("CONFIG", "OVERLAP", "True");

    ParentAnswers({10, 20});
    std::string output;
    ASSERT_TRUE(RunKilledAt(point, &output));
    WaitForIdleServer();

    ParentAnswers({});
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    EXPECT_EQ(Marker(live10), UploadState(upload10) == "1" ? "novo" : "antigo") << output;
    EXPECT_EQ(Marker(live20), UploadState(upload20) == "1" ? "novo" : "antigo") << output;
    EXPECT_EQ(OpenRunRows(), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());
    EXPECT_TRUE(FilesIn(EntityFolder(20), "bkp_").empty());

    ExpectTheNextRunSynchronizesBoth(upload10, upload20, live10, live20);
  }
}

// Two turns at once (PARALLEL_TURNS=2), killed while entity 10's large backup is
// being restored and entity 20's smaller one has got further: between its two
// moves, after them, or marked. The next start heals both turns: each live
// database is an openable one, the new one exactly when its upload is marked; no
// run row stays open, and the next run synchronizes both and leaves no debris.
TEST_F(InterruptedRun, AKillWhileTwoTurnsRunLeavesLiveDatabasesAndHeals) {
  struct Case {
    const char* point;
    const char* phase20;  // of entity 20's turn when the kill came
    bool synchronized20;
  };
  const std::vector<Case> cases = {
      {"move-aside", "swap", false},
      {"move-in", "swap", false},
      {"mark", "mark", true},
  };
  const std::string archive20 = "CLI20_20240101_FBK.zip";
  PutZippedBackup(kArchive, BackupWithRows(1'500'000));
  PutZippedBackup(archive20, BackupWithRows(300'000));
  Ini("CONFIG", "PARALLEL_TURNS", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    fs::remove_all(EntityFolder(20));
    const fs::path live10 = PutLiveDatabase(10, kLive);
    const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
    // Both archives are here already: the two turns start at once, 10's first.
    fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + kArchive), EntityFolder(10) / kArchive);
    fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + archive20), EntityFolder(20) / archive20);
    const std::string upload10 = AddUpload(10, 1, kArchive);
    const std::string upload20 = AddUpload(20, 1, archive20);

    ParentAnswers({10, 20});
    std::string output;
    ASSERT_TRUE(RunKilledAt(c.point, &output));
    // The kill came where the case says: entity 10 restoring, 20 at its step.
    EXPECT_EQ(RecordedPhase(upload10), "restore") << output;
    EXPECT_EQ(RecordedPhase(upload20), c.phase20) << output;
    WaitForIdleServer();

    ParentAnswers({});
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    EXPECT_EQ(UploadState(upload10), "0");
    EXPECT_EQ(Marker(live10), "antigo") << output;
    EXPECT_EQ(UploadState(upload20), c.synchronized20 ? "1" : "0");
    EXPECT_EQ(Marker(live20), c.synchronized20 ? "novo" : "antigo") << output;
    EXPECT_EQ(OpenRunRows(), 0);
    EXPECT_TRUE(Records().empty());
    for (const int entity : {10, 20}) {
      EXPECT_TRUE(FilesIn(EntityFolder(entity), "bkp_").empty()) << entity;
    }

    ExpectTheNextRunSynchronizesBoth(upload10, upload20, live10, live20);
  }
}

TEST_F(InterruptedRun, AKilledRunRowIsClosedAsInterruptedAndOnlyOurs) {
  // A row of another installation sharing the catalogue, still running.
  catalogue_.Exec(
      "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) VALUES "
      "('2024-01-01 10:00:00', ?, '1', '99')",
      {std::string(kNotFinished)});
  PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("download"));

  ParentAnswers({});
  std::string output;
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  const MySqlResult rows = RunRows();
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.Field(0, "DataHoraFinal"), kNotFinished);  // not ours: untouched
  EXPECT_EQ(rows.Field(1, "Status"), "1");
  EXPECT_EQ(rows.Field(1, "MensagemErro"), "Processamento interrompido");
  EXPECT_NE(rows.Field(1, "DataHoraFinal"), kNotFinished);
}

TEST_F(InterruptedRun, APutBackIsLoggedAndASetAsideCopyWithoutRecordIsOnlyReported) {
  const fs::path live = PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("move-aside"));
  ASSERT_FALSE(fs::exists(live));  // killed between the two moves

  ParentAnswers({});
  std::string output;
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_NE(output.find("Banco " + live.string() + " recolocado após uma execução interrompida"),
            std::string::npos)
      << output;
  EXPECT_EQ(Marker(live), "antigo");

  // A set-aside copy that no record names: an operator's, left where it is.
  const fs::path manual = EntityFolder(10) / "bkp_01012024-100000_CLI10.FDB";
  fs::copy_file(live, manual);
  ParentAnswers({10});
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_NE(output.find("Cópia reservada sem registro: " + manual.string()), std::string::npos)
      << output;
  EXPECT_TRUE(fs::exists(manual));
  EXPECT_EQ(Marker(live), "novo");
}

}  // namespace

namespace {

TEST_F(InterruptedRun, AnErrorNameInUseGetsTheUploadsIdAndAnUnhealedSwapBlocksItsDatabase) {
  const fs::path live = PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  const std::string upload = AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("move-in"));  // the new database is live, not yet validated

  // An earlier failure holds the plain "Erro-" name: the put-back takes another.
  const fs::path earlier = EntityFolder(10) / "Erro-CLI10.FDB";
  WriteFile(earlier, "anterior");
  ParentAnswers({});
  std::string output;
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_EQ(Marker(live), "antigo");
  EXPECT_EQ(FileText(earlier), "anterior");
  EXPECT_EQ(Marker(EntityFolder(10) / ("Erro-" + upload + "-CLI10.FDB")), "novo");

  // Both names taken: the swap cannot be undone yet. Its record stays, and no turn
  // may swap that database again until it is.
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("move-in"));
  WriteFile(EntityFolder(10) / ("Erro-" + upload + "-CLI10.FDB"), "ocupado");
  ASSERT_EQ(RunOnce("", &output), 1) << output;
  EXPECT_NE(output.find("{ERRO} Não foi possível recolocar o banco " + live.string()),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("O banco " + live.string() +
                        " aguarda a recuperação de uma execução interrompida"),
            std::string::npos)
      << output;
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(UploadState(upload), "0");

  // Once the operator has cleared the names, the next start puts it right.
  fs::remove(earlier);
  ParentAnswers({});
  ASSERT_EQ(RunOnce("", &output), 0) << output;
  EXPECT_EQ(Marker(live), "antigo");
  EXPECT_TRUE(Records().empty());
}

TEST_F(InterruptedRun, AStartWhileAnotherProcessHoldsTheRecordsLeavesThemAlone) {
  const fs::path live = PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("move-aside"));
  ASSERT_FALSE(fs::exists(live));

  {
    // Another process (a start with RESET, another account) is at work.
    FolderLock other(home_ / "em-andamento");
    ASSERT_TRUE(other.TryAcquire());
    ParentAnswers({});
    std::string output;
    EXPECT_EQ(RunOnce("", &output), 1) << output;
    EXPECT_NE(output.find("Recuperação adiada: outra instância está em execução"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(Records().empty());
  }
  ParentAnswers({});
  ASSERT_EQ(RunOnce(""), 0);
  EXPECT_EQ(Marker(live), "antigo");
}

}  // namespace

namespace {

// Records that no turn of this program would have written (a disk fault, another
// version, a hand): the next run touches none of the files they name, keeps each
// record aside for the operator, reports it once and fails; the run after it has
// nothing left to report.
TEST_F(InterruptedRun, ARecordThatFailsItsCheckTouchesNothingAndIsSetAside) {
  const fs::path folder = EntityFolder(10);
  const fs::path outside = tmp_.Make("fora");
  const fs::path records = home_ / "em-andamento";

  // A turn record of entity 10 killed between its two moves, in `folder`.
  const auto turn = [&](const fs::path& f, const std::string& phase) {
    const std::string d = f.string();
    std::string text = "version=1\nphase=" + phase +
                       "\nrun=7\nupload=42\nentity=10\nsystem=1\n"
                       "archive=" +
                       d +
                       "/CLI10_20240101_FBK.zip\n"
                       "extracted=" +
                       d +
                       "/CLI10_20240101.FBK\n"
                       "live=" +
                       d +
                       "/CLI10.FDB\n"
                       "aside=" +
                       d +
                       "/bkp_01012024-220005_CLI10.FDB\n"
                       "new=" +
                       d + "/CLI10_20240101.FDB\n";
    text +=
        phase == "restore" ? "restore=" + d + "/.CLI10_20240101.FDB.restaurando-7\n" : "restore=\n";
    return text;
  };
  const auto replace = [](std::string text, const std::string& key, const std::string& value) {
    const auto at = text.find(key + "=");
    const auto end = text.find('\n', at);
    return text.replace(at, end - at, key + "=" + value);
  };
  const std::string f = folder.string();
  const std::string swap = turn(folder, "swap");

  struct Case {
    const char* name;
    std::string record;
    std::string reason;
    std::function<void()> arrange;  // beyond the live and set-aside files
  };
  const std::vector<Case> cases = {
      {"files outside the target folder", turn(outside, "swap"),
       "arquivo fora da pasta da entidade 10 na pasta de destino", [] {}},
      {"another entity's folder", replace(swap, "entity", "20"),
       "arquivo fora da pasta da entidade 20 na pasta de destino", [] {}},
      {"a live path through ..", replace(swap, "live", f + "/../10/CLI10.FDB"),
       "nome do banco em uso fora da forma", [] {}},
      {"new = live", replace(turn(folder, "restore"), "new", f + "/CLI10.FDB"),
       "nome do arquivo novo fora da forma", [] {}},
      {"set-aside = live", replace(swap, "aside", f + "/CLI10.FDB"),
       "nome da cópia reservada fora da forma", [] {}},
      {"a set-aside copy of another name", replace(swap, "aside", f + "/velho.FDB"),
       "nome da cópia reservada fora da forma", [] {}},
      {"a link in place of the set-aside copy", swap,
       "link no lugar de " + f + "/bkp_01012024-220005_CLI10.FDB",
       [&] {
         fs::remove(folder / "bkp_01012024-220005_CLI10.FDB");
         fs::create_symlink(outside / "alheio.FDB", folder / "bkp_01012024-220005_CLI10.FDB");
       }},
      {"a truncated record", swap.substr(0, swap.size() / 2), "registro incompleto", [] {}},
      {"garbage", "\x01\x02\x03lixo\n", "registro ilegível", [] {}},
      {"another version", replace(swap, "version", "9"), "versão desconhecida do registro", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearUploadsAndRuns();
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::remove_all(records);
    fs::create_directories(folder);
    fs::create_directories(outside);
    fs::create_directories(records);
    // Files a blind healing would move or delete, inside the folder and outside.
    for (const fs::path& d : {folder, outside}) {
      WriteFile(d / "CLI10.FDB", "vivo");
      WriteFile(d / "bkp_01012024-220005_CLI10.FDB", "reservado");
      WriteFile(d / "CLI10_20240101.FDB", "novo");
    }
    WriteFile(outside / "alheio.FDB", "alheio");
    c.arrange();
    WriteFile(records / "turno-7-42", c.record);

    ParentAnswers({});
    std::string output;
    EXPECT_EQ(RunOnce("", &output), 1) << output;
    const std::string line =
        "{ERRO} Registro de recuperação inválido: turno-7-42 (" + c.reason + ")";
    const auto at = output.find(line);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "reported twice\n" << output;
    for (const fs::path& d : {folder, outside}) {
      EXPECT_EQ(FileText(d / "CLI10.FDB"), "vivo") << d;
      EXPECT_EQ(FileText(d / "CLI10_20240101.FDB"), "novo") << d;
    }
    EXPECT_EQ(FileText(outside / "bkp_01012024-220005_CLI10.FDB"), "reservado");
    EXPECT_EQ(FileText(outside / "alheio.FDB"), "alheio");
    EXPECT_FALSE(fs::exists(records / "turno-7-42"));
    EXPECT_EQ(FileText(records / "turno-7-42.invalido"), c.record);

    // Set aside, it is never read again.
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    EXPECT_EQ(output.find("Registro de recuperação inválido"), std::string::npos) << output;
  }
}

// Several records that fail their check and one that passes, left together: the
// one that passes heals as always, each of the others is reported, and the run
// fails once.
TEST_F(InterruptedRun, AValidRecordStillHealsBesideInvalidOnes) {
  const fs::path live = PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  ASSERT_TRUE(RunKilledAt("move-aside"));
  ASSERT_FALSE(fs::exists(live));  // killed between the two moves

  const fs::path records = home_ / "em-andamento";
  WriteFile(records / "turno-8-1", "lixo");
  WriteFile(records / "execucao-9", "run=10\n");
  WriteFile(records / "inicio-20240101100000", "version=1\nstart=2024-01-01 10:00:00\n");
  ParentAnswers({});
  std::string output;
  EXPECT_EQ(RunOnce("", &output), 1) << output;
  EXPECT_NE(output.find("Banco " + live.string() + " recolocado após uma execução interrompida"),
            std::string::npos)
      << output;
  EXPECT_EQ(Marker(live), "antigo");
  for (const char* name : {"turno-8-1", "execucao-9", "inicio-20240101100000"}) {
    EXPECT_NE(output.find(std::string("{ERRO} Registro de recuperação inválido: ") + name + " ("),
              std::string::npos)
        << name << "\n"
        << output;
    EXPECT_TRUE(fs::exists(records / (std::string(name) + ".invalido"))) << name;
  }
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(OpenRunRows(), 0);
}

// A run killed after the record of its row and before the row's id was recorded:
// before the INSERT (no row: the record goes) or right after it (the row is found
// by its start and entity list and closed as interrupted; another installation's
// open row stays open).
TEST_F(InterruptedRun, AKillAroundTheRunRowsInsertLeavesNoRowOpen) {
  for (const char* point : {"run-row-before-insert", "run-row-inserted"}) {
    SCOPED_TRACE(point);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    catalogue_.Exec(
        "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) VALUES "
        "('2024-01-01 10:00:00', ?, '1', '10')",
        {std::string(kNotFinished)});
    PutLiveDatabase(10, kLive);
    PutZippedBackup(kArchive, GoodBackup());
    AddUpload(10, 1, kArchive);
    ParentAnswers({10});
    std::string output;
    ASSERT_TRUE(RunKilledAt(point, &output));
    EXPECT_EQ(FilesIn(home_ / "em-andamento", "inicio-").size(), 1u);
    EXPECT_EQ(OpenRunRows(), point == std::string("run-row-inserted") ? 2 : 1);

    ParentAnswers({});
    ASSERT_EQ(RunOnce("", &output), 0) << output;
    const MySqlResult rows = RunRows();
    ASSERT_GE(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Field(0, "DataHoraFinal"), kNotFinished);  // not ours: untouched
    EXPECT_EQ(OpenRunRows(), 1);
    if (point == std::string("run-row-inserted")) {
      ASSERT_EQ(rows.RowCount(), 2u);
      EXPECT_EQ(rows.Field(1, "MensagemErro"), "Processamento interrompido");
      EXPECT_NE(output.find("Execução " + rows.Field(1, "id") + " registrada como interrompida"),
                std::string::npos)
          << output;
    } else {
      EXPECT_EQ(rows.RowCount(), 1u);
    }
    EXPECT_TRUE(Records().empty());
  }
}

}  // namespace
