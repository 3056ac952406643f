// Runs that download the next archive while the current one is restored
// ([CONFIG] OVERLAP=True), or that also restore several archives at once
// ([CONFIG] PARALLEL_TURNS), against every test server: they must end as a serial
// run ends, with the same catalogue rows, files and log lines, and a download
// that fails must let the turns in progress finish without putting them back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/recording_view.h"
#include "integration/run_scene.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;

namespace {

const std::string kBroken = "CLI10_20240101_FBK.zip";
const std::string kGood20 = "CLI20_20240101_FBK.zip";
const std::string kMissing = "CLI30_20240101_FBK.zip";
const std::string kGood40 = "CLI40_20240101_FBK.zip";
// Entity 20's second system: a turn in the folder of entity 20's first one.
const std::string kSecondSystem20 = "SIS20_20240101_FBK.zip";
// A database that fails the validation in place.
const std::string kFailing50 = "CLI50_20240101_FBK.zip";
// An upload of entity 20's third system whose file would take the live
// database's name: refused whether or not a turn is moving that database.
const std::string kDatabaseName = "CLI20.FDB";

// What a run leaves behind, in terms that do not depend on row ids, times or
// the order of independent work.
struct RunOutcome {
  std::vector<std::string> runRow;                  // Status, MensagemErro, QtdeArquivos, Entidades
  std::multimap<std::string, std::string> details;  // entity → status and message
  std::map<std::string, std::string> uploads;       // entity → SINC_CONTINGENCIA
  std::vector<std::string> files;                   // of the download folder, names made stable
  std::map<std::string, std::string> liveMarkers;   // entity → marker of the live database
  std::vector<std::string> logLines;                // sorted, without times
  std::vector<std::string> homeLogFiles;            // "Log-" or "Erro-Log-"
  bool failed = false;

  bool operator==(const RunOutcome&) const = default;
};

void PrintTo(const RunOutcome& o, std::ostream* os) {
  *os << "run row " << testing::PrintToString(o.runRow) << "\ndetails "
      << testing::PrintToString(o.details) << "\nuploads " << testing::PrintToString(o.uploads)
      << "\nfiles " << testing::PrintToString(o.files) << "\nlive "
      << testing::PrintToString(o.liveMarkers) << "\nlog files "
      << testing::PrintToString(o.homeLogFiles) << "\nlog " << testing::PrintToString(o.logLines);
}

// Lines whose text holds a time or a duration.
bool Timed(const std::string& line) {
  static const std::regex timed(
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d|Tempo de processamento: .*|bkp_\d+.*)");
  return std::regex_search(line, timed);
}

// The lines of `a` (sorted) that `b` (sorted) does not have, as many times as
// they are missing.
std::vector<std::string> OnlyIn(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
  std::vector<std::string> only;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
  return only;
}

class OverlappedRun : public RunScene {
 protected:
  // The uploads of the scene, pending again, and the live databases as they were.
  void Prepare() {
    ClearUploadsAndRuns();
    fs::remove_all(target_);
    fs::create_directories(target_);
    for (const auto& entry : fs::directory_iterator(home_)) {
      if (entry.path().extension() == ".log") fs::remove(entry.path());
    }
    uploads_ = {
        {"10", AddUpload(10, 1, kBroken)},           {"20", AddUpload(20, 1, kGood20)},
        {"20/2", AddUpload(20, 2, kSecondSystem20)}, {"20/3", AddUpload(20, 3, kDatabaseName, 1)},
        {"30", AddUpload(30, 1, kMissing)},          {"40", AddUpload(40, 1, kGood40)},
        {"50", AddUpload(50, 1, kFailing50)}};
    PutLiveDatabase(10, "CLI10.FDB");
    PutLiveDatabase(20, "CLI20.FDB");
    PutLiveDatabase(20, "SIS20.FDB");
    PutLiveDatabase(40, "CLI40.FDB");
    PutLiveDatabase(50, "CLI50.FDB");
  }

  /// How a run goes through its archives.
  struct Way {
    const char* name;
    bool overlap;
    int parallelTurns;
  };

  /// The core after start-up, its downloads overlapped or not.
  std::unique_ptr<Sincronizador> StartCore(RecordingView& view, bool overlap) {
    return StartCore(view, Way{"", overlap, 1});
  }
  std::unique_ptr<Sincronizador> StartCore(RecordingView& view, const Way& way) {
    Ini("CONFIG", "OVERLAP", way.overlap ? "True" : "False");
    Ini("CONFIG", "PARALLEL_TURNS", std::to_string(way.parallelTurns));
    WriteConfig();
    auto core = std::make_unique<Sincronizador>(view, home_);
    core->Inicializar();
    return core;
  }

  RunOutcome RunWith(const Way& way) {
    RecordingView view;
    const auto started = StartCore(view, way);
    Sincronizador& core = *started;
    core.btnIniciarClick();
    lastLog_ = view.Lines();
    lastTurnCounts_ = view.turnsInProgress;
    return Outcome(core, view);
  }

  RunOutcome Outcome(const Sincronizador& core, const RecordingView& view) {
    RunOutcome o;
    o.failed = core.LastRunFailed();
    const MySqlResult runs = RunRows();
    for (std::size_t i = 0; i < runs.RowCount(); ++i) {
      for (const char* field : {"Status", "MensagemErro", "QtdeArquivos", "Entidades"}) {
        o.runRow.push_back(runs.Field(i, field));
      }
    }
    const MySqlResult details = DetailRows();
    for (std::size_t i = 0; i < details.RowCount(); ++i) {
      o.details.emplace(EntityOf(details.Field(i, "Id_backup")),
                        details.Field(i, "Status") + " " + details.Field(i, "MensagemErro"));
    }
    for (const auto& [entity, id] : uploads_) o.uploads[entity] = UploadState(id);
    for (const auto& entry : fs::recursive_directory_iterator(target_)) {
      std::string name = fs::relative(entry.path(), target_).string();
      name = std::regex_replace(name, std::regex(R"(bkp_[0-9-]+)"), "bkp_N");
      o.files.push_back(name);
    }
    std::sort(o.files.begin(), o.files.end());
    for (const char* entity : {"10", "20", "40", "50"}) {
      o.liveMarkers[entity] =
          Marker(EntityFolder(std::stoi(entity)) / ("CLI" + std::string(entity) + ".FDB"));
    }
    o.liveMarkers["20/2"] = Marker(EntityFolder(20) / "SIS20.FDB");
    // Upload ids differ from run to run: a line names the upload by its entity.
    static const std::regex uploadId(R"(^Registro (\d+) do backup)");
    // An overlapped run names the file where a serial run's line does not.
    static const std::regex namedFile(
        R"(^((Situação do arquivo: |O arquivo já existe, ).*) \(.*\)$)");
    // A run of several turns at once names the archive (its entity folder and
    // file) in each line of its turn.
    static const std::regex namedArchive(R"(^(.+) \(\d+/[^/()]+\)$)");
    for (std::string line : view.Lines()) {
      if (Timed(line)) continue;
      line = std::regex_replace(line, namedFile, "$1");
      line = std::regex_replace(line, namedArchive, "$1");
      std::smatch id;
      if (std::regex_search(line, id, uploadId)) {
        o.logLines.push_back("Registro da entidade " + EntityOf(id[1]) + id.suffix().str());
      } else {
        o.logLines.push_back(line);
      }
    }
    std::sort(o.logLines.begin(), o.logLines.end());
    for (const auto& entry : fs::directory_iterator(home_)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".log") o.homeLogFiles.push_back(name.substr(0, 4));
    }
    return o;
  }

  std::string EntityOf(const std::string& uploadId) const {
    for (const auto& [entity, id] : uploads_)
      if (id == uploadId) return entity;
    return "?" + uploadId;
  }

  std::map<std::string, std::string> uploads_;  // entity → upload id
  std::vector<std::string> lastLog_;            // of the last RunWith, newest first
  std::vector<std::pair<int, int>> lastTurnCounts_;
};

// Where the first line of `log` (newest first) that begins with `start` and ends
// by naming `archive` stands, counted from the oldest; log.size() when none does.
std::size_t FirstLineOf(const std::vector<std::string>& log, const std::string& start,
                        const std::string& archive) {
  for (std::size_t i = log.size(); i-- > 0;) {
    if (log[i].starts_with(start) && log[i].ends_with(" (" + archive + ")")) {
      return log.size() - 1 - i;
    }
  }
  return log.size();
}

// The lines of `log` (newest first) that end by naming `archive`, oldest first.
std::vector<std::size_t> LinesNaming(const std::vector<std::string>& log,
                                     const std::string& archive) {
  std::vector<std::size_t> at;
  for (std::size_t i = log.size(); i-- > 0;) {
    if (log[i].ends_with(" (" + archive + ")")) at.push_back(log.size() - 1 - i);
  }
  return at;
}

TEST_F(OverlappedRun, EndsWithTheRowsFilesAndLinesOfASerialRun) {
  ParentAnswers({10, 20, 30, 40, 50});
  Ini("CONFIG", "ID_SISTEMAS", "1,2,3");
  ftp_.Put(kBroken, "isto não é um arquivo zip");
  ftp_.Put(kDatabaseName, "não é um banco");
  PutZippedBackup(kGood20, GoodBackup());
  PutZippedBackup(kSecondSystem20, GoodBackup());
  PutZippedBackup(kGood40, GoodBackup());
  PutZippedBackup(kFailing50, FailingBackup());

  Prepare();
  const RunOutcome serial = RunWith({"serial", false, 1});
  EXPECT_TRUE(lastTurnCounts_.empty());  // a serial run tells no count of turns
  // The scene is what it claims: one archive broken, one missing, one refused, one
  // failing its validation, three synchronized (two in entity 20's folder).
  EXPECT_TRUE(serial.failed);
  EXPECT_EQ(serial.runRow,
            (std::vector<std::string>{"1", "Erro no processamento", "5", "10, 20, 30, 40, 50"}));
  EXPECT_EQ(serial.uploads, (std::map<std::string, std::string>{{"10", "0"},
                                                                {"20", "1"},
                                                                {"20/2", "1"},
                                                                {"20/3", "0"},
                                                                {"30", "0"},
                                                                {"40", "1"},
                                                                {"50", "0"}}));
  ASSERT_EQ(serial.details.count("20/3"), 1u);
  EXPECT_EQ(serial.details.find("20/3")->second.rfind("1 Arquivo ", 0), 0u)
      << serial.details.find("20/3")->second;
  ASSERT_EQ(serial.details.count("50"), 1u);
  EXPECT_EQ(serial.details.find("50")->second,
            "1 Novo banco não está conectando, ou o sql de validação não é válido.");
  EXPECT_EQ(serial.liveMarkers,
            (std::map<std::string, std::string>{
                {"10", "antigo"}, {"20", "novo"}, {"20/2", "novo"}, {"40", "novo"}, {"50", "a"}}));
  EXPECT_EQ(serial.details.count("30"), 1u);
  EXPECT_EQ(serial.details.find("30")->second,
            "1 O arquivo " + ftp_.Folder() + "/" + kMissing + " não existe no FTP");

  const std::vector<Way> ways = {
      {"overlapped", true, 1}, {"2 turns at once", false, 2}, {"4 turns at once", true, 4}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Prepare();
    const RunOutcome other = RunWith(way);
    EXPECT_EQ(other, serial);
    EXPECT_EQ(OnlyIn(other.logLines, serial.logLines), std::vector<std::string>{});
    EXPECT_EQ(OnlyIn(serial.logLines, other.logLines), std::vector<std::string>{});
    EXPECT_TRUE(Contains(lastLog_, "Situação do arquivo: Backup funcionando. (" + ftp_.Folder() +
                                       "/" + kGood20 + ")"));
    if (way.parallelTurns == 1) {
      EXPECT_TRUE(lastTurnCounts_.empty());
      continue;
    }
    // Turns did run side by side, never more than the setting, and all ended.
    int most = 0;
    for (const auto& [running, slots] : lastTurnCounts_) {
      EXPECT_EQ(slots, way.parallelTurns);
      most = std::max(most, running);
    }
    EXPECT_GE(most, 2) << testing::PrintToString(lastTurnCounts_);
    EXPECT_LE(most, way.parallelTurns);
    ASSERT_FALSE(lastTurnCounts_.empty());
    EXPECT_EQ(lastTurnCounts_.back().first, 0);
    // The two turns of entity 20's folder one after the other, whole.
    const std::vector<std::size_t> first = LinesNaming(lastLog_, "20/" + kGood20);
    const std::vector<std::size_t> second = LinesNaming(lastLog_, "20/" + kSecondSystem20);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(first.back() < second.front() || second.back() < first.front())
        << testing::PrintToString(lastLog_);
    // Each turn's lines in the order the turn wrote them, and turns side by side:
    // the lines of two archives' turns interleave.
    const std::string archive40 = "40/" + kGood40;
    std::vector<std::size_t> steps40;
    for (const char* step :
         {"Descompactando o arquivo: ", "Efetuando restore do banco: ", "Restore finalizado",
          ">>>> Sincronização da entidade: 40 concluído com sucesso! <<<<"}) {
      steps40.push_back(FirstLineOf(lastLog_, step, archive40));
    }
    EXPECT_TRUE(std::is_sorted(steps40.begin(), steps40.end()))
        << testing::PrintToString(steps40) << testing::PrintToString(lastLog_);
    EXPECT_LT(steps40.back(), lastLog_.size());
    bool interleaved = false;
    const std::vector<std::string> turned = {"20/" + kGood20, "20/" + kSecondSystem20, archive40,
                                             "50/" + kFailing50};
    for (const std::string& a : turned) {
      for (const std::string& b : turned) {
        const std::vector<std::size_t> la = LinesNaming(lastLog_, a);
        const std::vector<std::size_t> lb = LinesNaming(lastLog_, b);
        if (a != b && !la.empty() && !lb.empty() && la.front() < lb.front() &&
            lb.front() < la.back()) {
          interleaved = true;
        }
      }
    }
    EXPECT_TRUE(interleaved) << testing::PrintToString(lastLog_);
    EXPECT_TRUE(
        Contains(lastLog_, "Descompactando o arquivo: " + (EntityFolder(40) / kGood40).string() +
                               " (40/" + kGood40 + ")"));
  }
}

// The download of entity 20's archive fails (its local name is taken by a folder
// that cannot be deleted) while entity 10's archive is being restored. The run ends with the
// download's error after that turn, which stays done: its new database live, its upload
// synchronized, nothing put back. The same with turns at once.
TEST_F(OverlappedRun, AFailedDownloadEndsTheRunAfterTheTurnInProgress) {
  for (const Way& way : {Way{"overlapped", true, 1}, Way{"2 turns at once", false, 2}}) {
    SCOPED_TRACE(way.name);
    ClearUploadsAndRuns();
    fs::remove_all(target_);
    ParentAnswers({10, 20});
    const std::string good10 = "CLI10_20240102_FBK.zip";
    PutZippedBackup(good10, GoodBackup());
    PutZippedBackup(kGood20, GoodBackup());
    const std::string first = AddUpload(10, 1, good10);
    const std::string second = AddUpload(20, 1, kGood20);
    const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
    const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
    fs::create_directories(EntityFolder(20) / kGood20 / "ocupado");

    RecordingView view;
    const auto core = StartCore(view, way);
    core->btnIniciarClick();

    EXPECT_TRUE(core->LastRunFailed());
    const MySqlResult runs = RunRows();
    ASSERT_EQ(runs.RowCount(), 1u);
    EXPECT_EQ(runs.Field(0, "Status"), "1");
    EXPECT_EQ(runs.Field(0, "MensagemErro").rfind("Ocorreu um erro no download do arquivo.\r\n", 0),
              0u)
        << runs.Field(0, "MensagemErro");
    // The archive that was downloaded, and turned, is counted.
    EXPECT_EQ(runs.Field(0, "QtdeArquivos"), "1");
    EXPECT_EQ(UploadState(first), "1");
    EXPECT_EQ(UploadState(second), "0");
    EXPECT_EQ(Marker(live10), "novo");
    EXPECT_EQ(Marker(live20), "antigo");
    EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());
    EXPECT_FALSE(ContainsPart(view.Lines(), "Retornando o banco original"));
    // The turn ended before the run-level error was logged.
    const std::vector<std::string> log = view.Lines();
    const auto done = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with(">>>> Sincronização da entidade: 10 concluído com sucesso! <<<<");
    });
    const auto error = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.rfind("{ERRO} Ocorreu um erro no download do arquivo.", 0) == 0;
    });
    ASSERT_NE(done, log.end());
    ASSERT_NE(error, log.end());
    EXPECT_LT(error, done);  // newest first
    // The downloads did not all end: the run is tried again, as a serial run is.
    EXPECT_NE(core->Schedule().RetryHour(), "");
  }
}

// Stop pressed while entity 10's archive is restored and entity 20's download
// hangs halfway: both end. The finished turn stays done, the hung download keeps
// its partial file for the next run, and as after any download cut short the run
// is tried again. The same with turns at once.
TEST_F(OverlappedRun, StopEndsTheTurnAndTheDownloadAndPutsNothingBack) {
  const char* stallPort = std::getenv("FTP_STALL_PORT");
  if (stallPort == nullptr || *stallPort == '\0') {
    GTEST_SKIP() << "No stalling FTP port (scripts/services/ftp.sh)";
  }
  for (const Way& way : {Way{"overlapped", true, 1}, Way{"2 turns at once", false, 2}}) {
    SCOPED_TRACE(way.name);
    ClearUploadsAndRuns();
    fs::remove_all(target_);
    ParentAnswers({10, 20});
    const std::string archive10 = "CLI10_20240102_FBK.zip";
    PutZippedBackup(archive10, GoodBackup());
    PutZippedBackup(kGood20, GoodBackup());
    // Entity 10's archive is already here: only entity 20's is fetched, and it hangs.
    fs::create_directories(EntityFolder(10));
    fs::copy_file(ftp_.OnDisk(ftp_.Folder() + "/" + archive10), EntityFolder(10) / archive10);
    const std::string first = AddUpload(10, 1, archive10);
    const std::string second = AddUpload(20, 1, kGood20);
    const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
    const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
    UseFtpServer(ftp_.StallServer());
    RecordingView view;
    const auto core = StartCore(view, way);
    int stops = 0;
    view.onProcessEvents = [&] {
      // Lines of turns at once reach the view in batches: any line will do.
      if (stops == 0 && ContainsPart(view.Lines(), "Restore finalizado")) {
        ++stops;
        core->btnPararClick();
      }
    };

    core->btnIniciarClick();

    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(core->LastRunFailed());
    const std::vector<std::string> log = view.Lines();
    EXPECT_TRUE(Contains(log, "{ERRO} Processamento cancelado pelo usuário"));
    EXPECT_FALSE(ContainsPart(log, "Retornando o banco original"));
    EXPECT_TRUE(
        ContainsPart(log, ">>>> Sincronização da entidade: 10 concluído com sucesso! <<<<"));
    const MySqlResult runs = RunRows();
    ASSERT_EQ(runs.RowCount(), 1u);
    EXPECT_EQ(runs.Field(0, "Status"), "1");
    EXPECT_EQ(runs.Field(0, "MensagemErro"), "Processamento cancelado pelo usuário");
    EXPECT_EQ(runs.Field(0, "QtdeArquivos"), "1");
    EXPECT_EQ(UploadState(first), "1");
    EXPECT_EQ(UploadState(second), "0");
    EXPECT_EQ(Marker(live10), "novo");
    EXPECT_EQ(Marker(live20), "antigo");
    const fs::path partial = EntityFolder(20) / kGood20;
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_LT(fs::file_size(partial), fs::file_size(ftp_.OnDisk(ftp_.Folder() + "/" + kGood20)));
    EXPECT_NE(core->Schedule().RetryHour(), "");
  }
}

// Stop pressed once every archive was downloaded ends the run as it would between
// two archives of a serial run: no download was cut short, so no retry.
TEST_F(OverlappedRun, StopAfterTheLastDownloadSetsNoRetry) {
  ParentAnswers({10, 20, 40});
  PutZippedBackup(kGood20, GoodBackup());
  PutZippedBackup(kGood40, GoodBackup());
  const std::string archive10 = "CLI10_20240102_FBK.zip";
  PutZippedBackup(archive10, GoodBackup());
  AddUpload(10, 1, archive10);
  AddUpload(20, 1, kGood20);
  AddUpload(40, 1, kGood40);
  RecordingView view;
  const auto core = StartCore(view, true);
  int stops = 0;
  view.onProcessEvents = [&] {
    if (stops == 0 && !view.log.empty() && view.log.front() == "Restore finalizado" &&
        Contains(view.Lines(), "Desconectando do FTP")) {
      ++stops;
      core->btnPararClick();
    }
  };

  core->btnIniciarClick();

  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(Contains(view.Lines(), "{ERRO} Processamento cancelado pelo usuário"));
  const MySqlResult runs = RunRows();
  ASSERT_EQ(runs.RowCount(), 1u);
  EXPECT_EQ(runs.Field(0, "MensagemErro"), "Processamento cancelado pelo usuário");
  EXPECT_EQ(runs.Field(0, "QtdeArquivos"), "3");
  EXPECT_EQ(core->Schedule().RetryHour(), "");
  EXPECT_EQ(core->Schedule().Tentativas(), 0);
}

// MAX_DOWNLOAD_KBPS holds for the worker's downloads as for a serial run's. The
// archives are not zips: only their downloads count here.
TEST_F(OverlappedRun, TheDownloadCapHoldsForTheWorkersDownloads) {
  ParentAnswers({10, 20});
  const std::int64_t size = 1024 * 1024;
  const std::vector<std::string> archives = {"CLI10_20240103_FBK.zip", "CLI20_20240103_FBK.zip"};
  for (const std::string& archive : archives) {
    ftp_.Put(archive, PatternBytes(static_cast<std::size_t>(size)));
  }
  AddUpload(10, 1, archives[0]);
  AddUpload(20, 1, archives[1]);
  Ini("CONFIG", "MAX_DOWNLOAD_KBPS", "2000");
  RecordingView view;
  const auto core = StartCore(view, true);
  const auto start = std::chrono::steady_clock::now();

  core->btnIniciarClick();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& archive : archives) {
    EXPECT_TRUE(Contains(view.Lines(), "Situação do arquivo: Backup funcionando. (" +
                                           ftp_.Folder() + "/" + archive + ")"))
        << testing::PrintToString(view.Lines());
  }
  // Each at most at the cap's rate, less one receive buffer of credit and one block
  // read before a wait (a buffer holds 1/50 s of the cap).
  EXPECT_GE(seconds, 2 * static_cast<double>(size - 2 * 40000) / 2'000'000);
}

}  // namespace
