// A run never takes the room the live databases need: before a download, an
// extraction and a restore, the entity folder's file system must hold what the
// step writes plus the reserve (MIN_FREE_MB, at most 5 % of it). An archive that
// does not fit fails before its step writes anything, the live database stays, and
// the other archives go on. The folder is a small tmpfs (mounting it needs root).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "fixtures/scoped_tmpfs.h"
#include "integration/run_scene.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;

namespace {

const std::string kArchive = "CLI10_20240101_FBK.zip";
const std::string kLive = "CLI10.FDB";
const std::string kOtherArchive = "CLI20_20240101_FBK.zip";
constexpr std::size_t kDiskBytes = 8 << 20;
constexpr std::size_t kReserve = kDiskBytes / 20;  // 5 %: less than the default 2048 MB

enum class Step { kDownload, kExtraction, kRestore };

class DiskReserve : public RunScene {
 protected:
  /// Leaves entity 10's archive where the step finds it, on a disk with room for
  /// every step before it and not for this one.
  void Arrange(Step step, const ScopedTmpfs& disk) {
    const fs::path onFtp = ftp_.OnDisk(ftp_.Folder() + "/" + kArchive);
    fs::remove(onFtp);
    switch (step) {
      case Step::kDownload:
        ftp_.PutSparse(kArchive, 32 << 20);
        break;
      case Step::kExtraction: {
        // 32 MiB of zeros pack into a few KiB: the zip's directory tells.
        const fs::path zeros = tmp_.Make("zeros") / "CLI10_20240101.FBK";
        std::ofstream(zeros).close();
        fs::resize_file(zeros, 32 << 20);
        fs::create_directories(onFtp.parent_path());
        MakeZip(onFtp, {{"CLI10_20240101.FBK", zeros}});
        fs::copy_file(onFtp, EntityFolder(10) / kArchive);
        break;
      }
      case Step::kRestore: {
        // Room for the backup and the reserve, and a quarter of the backup more: a
        // restore counts on one and a half times the backup.
        PutZippedBackup(kArchive, GoodBackup());
        fs::copy_file(onFtp, EntityFolder(10) / kArchive);
        const std::size_t backup = fs::file_size(GoodBackup());
        disk.Fill("enche", backup + kReserve + backup / 4);
        break;
      }
    }
  }
};

TEST_F(DiskReserve, AStepThatDoesNotFitFailsItsArchiveBeforeItWrites) {
  struct Case {
    const char* name;
    Step step;
    std::vector<std::string> leftInFolder;  // what the folder holds afterwards, besides "enche"
  };
  const std::vector<Case> cases = {
      {"download", Step::kDownload, {kLive}},
      {"extraction", Step::kExtraction, {kLive, kArchive}},
      {"restore", Step::kRestore, {kLive, "CLI10_20240101.FBK", kArchive}},
  };
  struct Way {
    const char* name;
    const char* overlap;
    const char* parallelTurns;
  };
  for (const Way& way : {Way{"", "False", "1"}, Way{", overlapped", "True", "1"},
                         Way{", 2 turns at once", "False", "2"}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + way.name);
      Ini("CONFIG", "OVERLAP", way.overlap);
      Ini("CONFIG", "PARALLEL_TURNS", way.parallelTurns);
      ClearUploadsAndRuns();
      const fs::path folder = EntityFolder(10);
      fs::create_directories(folder);
      ScopedTmpfs disk;
      const std::string reason = disk.Mount(folder, kDiskBytes);
      if (!reason.empty()) GTEST_SKIP() << reason;
      const fs::path live = PutLiveDatabase(10, kLive);
      Arrange(c.step, disk);
      const std::string upload = AddUpload(10, 1, kArchive);
      // A second entity, on another file system, goes on.
      fs::remove_all(EntityFolder(20));
      const fs::path otherLive = PutLiveDatabase(20, "CLI20.FDB");
      fs::remove(ftp_.OnDisk(ftp_.Folder() + "/" + kOtherArchive));
      PutZippedBackup(kOtherArchive, GoodBackup());
      const std::string other = AddUpload(20, 1, kOtherArchive);
      ParentAnswers({10, 20});
      WriteConfig();

      RecordingView view;
      Sincronizador core(view, home_);
      core.Inicializar();
      core.btnIniciarClick();

      const auto lines = view.Lines();
      EXPECT_TRUE(core.LastRunFailed());
      const std::string message = "Espaço insuficiente em " + folder.string() + " para " +
                                  (folder / kArchive).string() + ": são necessários ";
      EXPECT_TRUE(ContainsPart(lines, message)) << message;
      EXPECT_TRUE(ContainsPart(lines, " MB (reserva 1 MB)"));
      const MySqlResult details = DetailRows();
      bool recorded = false;
      for (std::size_t i = 0; i < details.RowCount(); ++i) {
        if (details.Field(i, "Id_backup") != upload) continue;
        recorded = details.Field(i, "Status") == "1" &&
                   details.Field(i, "MensagemErro").rfind(message, 0) == 0;
      }
      EXPECT_TRUE(recorded);
      EXPECT_EQ(UploadState(upload), "0");
      EXPECT_EQ(Marker(live), "antigo");

      // Nothing of the step that did not fit: no download, no extraction folder,
      // no restore under its own name.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "enche") names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.leftInFolder);

      EXPECT_EQ(UploadState(other), "1");
      EXPECT_EQ(Marker(otherLive), "novo");
    }
}

// The reserve's size: MIN_FREE_MB megabytes, or 5 % of the file system when less.
TEST_F(DiskReserve, TheReserveIsTheSettingOrFivePercent) {
  struct Case {
    std::string minFreeMb;
    std::string reserveText;
    bool fits;
  };
  // A 64 MiB disk and a 1 MiB archive: 5 % is 3.2 MiB.
  const std::vector<Case> cases = {
      {"", " MB (reserva 4 MB)", false},   // empty: 2048, so 5 %
      {"x", " MB (reserva 4 MB)", false},  // not a number: the same
      {"1", "", true},
      {"3", " MB (reserva 3 MB)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MIN_FREE_MB=" + c.minFreeMb);
    ClearUploadsAndRuns();
    const fs::path folder = EntityFolder(10);
    fs::create_directories(folder);
    ScopedTmpfs disk;
    const std::string reason = disk.Mount(folder, 64 << 20);
    if (!reason.empty()) GTEST_SKIP() << reason;
    fs::remove(ftp_.OnDisk(ftp_.Folder() + "/" + kArchive));
    ftp_.PutSparse(kArchive, 1 << 20);
    // Room for the archive and 2 MiB: less than 5 %, more than 1 MB.
    disk.Fill("enche", (3 << 20) + (64 << 10));
    AddUpload(10, 1, kArchive);
    ParentAnswers({10});
    Ini("CONFIG", "MIN_FREE_MB", c.minFreeMb);
    WriteConfig();

    RecordingView view;
    Sincronizador core(view, home_);
    core.Inicializar();
    core.btnIniciarClick();

    const auto lines = view.Lines();
    EXPECT_EQ(ContainsPart(lines, "Espaço insuficiente em "), !c.fits);
    if (!c.fits) {
      EXPECT_TRUE(ContainsPart(lines, c.reserveText));
      EXPECT_FALSE(fs::exists(folder / kArchive));
    } else {
      EXPECT_EQ(fs::file_size(folder / kArchive), 1u << 20);
    }
  }
}

}  // namespace
