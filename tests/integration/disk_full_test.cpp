// A download folder whose disk fills up during the download, the extraction or the
// restore: the live database survives, the failure names its cause, and nothing of
// the turn's own is left to keep the disk full.

#include <gtest/gtest.h>

#include <filesystem>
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

enum class FillsDuring { kDownload, kExtraction, kRestore };

class DiskFull : public RunScene {
 protected:
  /// Puts the archive on the FTP server (and maybe in the entity's folder) and
  /// leaves the disk as full as the step needs.
  void Arrange(FillsDuring step, const ScopedTmpfs& disk) {
    const fs::path onFtp = ftp_.OnDisk(ftp_.Folder() + "/" + kArchive);
    fs::remove(onFtp);  // the zip tool would add to an archive already there
    switch (step) {
      case FillsDuring::kDownload:
        ftp_.PutSparse(kArchive, 32 << 20);
        break;
      case FillsDuring::kExtraction: {
        // 32 MiB of zeros pack into a few KiB; the copy in the folder has the
        // server's size, so it is not downloaded again.
        const fs::path zeros = tmp_.Make("zeros") / "CLI10_20240101.FBK";
        WriteFile(zeros, "");
        fs::resize_file(zeros, 32 << 20);
        fs::create_directories(onFtp.parent_path());
        MakeZip(onFtp, {{"CLI10_20240101.FBK", zeros}});
        fs::copy_file(onFtp, EntityFolder(10) / kArchive);
        break;
      }
      case FillsDuring::kRestore:
        // Room for the backup, not for the database restored from it.
        PutZippedBackup(kArchive, GoodBackup());
        fs::copy_file(onFtp, EntityFolder(10) / kArchive);
        disk.Fill("enche", 3 * fs::file_size(GoodBackup()) + (64 << 10));
        break;
    }
  }
};

TEST_F(DiskFull, LeavesTheLiveDatabaseAndNamesTheCause) {
  struct Case {
    const char* name;
    FillsDuring step;
    std::string cause;  // a part of the logged failure
  };
  // A download and an extraction that cannot fit are refused before they write
  // (their sizes are known); a restore may outgrow its estimate and fill the disk,
  // which the test makes sure of with no reserve.
  const std::vector<Case> cases = {
      {"download", FillsDuring::kDownload, "Espaço insuficiente em "},
      {"extraction", FillsDuring::kExtraction, "Espaço insuficiente em "},
      {"restore", FillsDuring::kRestore, "Erro no restore: "},
  };
  Ini("CONFIG", "MIN_FREE_MB", "0");
  // Each case also with the downloads on a worker thread of their own.
  for (const bool overlap : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (overlap ? ", overlapped" : ""));
      Ini("CONFIG", "OVERLAP", overlap ? "True" : "False");
      ClearUploadsAndRuns();
      const fs::path folder = EntityFolder(10);
      fs::create_directories(folder);
      ScopedTmpfs disk;
      const std::string reason = disk.Mount(folder, 6 << 20);
      if (!reason.empty()) GTEST_SKIP() << reason;
      const fs::path live = PutLiveDatabase(10, kLive);
      Arrange(c.step, disk);
      AddUpload(10, 1, kArchive);
      ParentAnswers({10});
      WriteConfig();

      RecordingView view;
      Sincronizador core(view, home_);
      core.Inicializar();
      core.btnIniciarClick();

      const auto lines = view.Lines();
      EXPECT_TRUE(core.LastRunFailed());
      EXPECT_TRUE(ContainsPart(lines, c.cause)) << c.cause;
      EXPECT_EQ(Marker(live), "antigo");
      EXPECT_TRUE(FilesIn(folder, "bkp_").empty());
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".extracao-"), std::string::npos) << name;
        EXPECT_EQ(name.find(".restaurando-"), std::string::npos) << name;
      }
    }
}

}  // namespace

namespace {

// The records of a run live in the home folder: when they cannot be written, the
// run stops before it has changed a file, and its row is still closed.
TEST_F(DiskFull, ARecordThatCannotBeWrittenStopsTheRunBeforeAnyMove) {
  const fs::path records = home_ / "em-andamento";
  fs::create_directories(records);
  ScopedTmpfs disk;
  const std::string reason = disk.Mount(records, 256 << 10);
  if (!reason.empty()) GTEST_SKIP() << reason;
  disk.Fill("enche", 0);
  const fs::path live = PutLiveDatabase(10, kLive);
  PutZippedBackup(kArchive, GoodBackup());
  const std::string upload = AddUpload(10, 1, kArchive);
  ParentAnswers({10});
  WriteConfig();

  RecordingView view;
  Sincronizador core(view, home_);
  core.Inicializar();
  core.btnIniciarClick();

  EXPECT_TRUE(core.LastRunFailed());
  EXPECT_TRUE(ContainsPart(view.Lines(), "Não foi possível gravar o registro de recuperação"));
  EXPECT_TRUE(ContainsPart(view.Lines(), "No space left on device"));
  EXPECT_EQ(Marker(live), "antigo");
  EXPECT_EQ(UploadState(upload), "0");
  EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_").empty());
  const MySqlResult rows = RunRows();
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_NE(rows.Field(0, "DataHoraFinal"), kNotFinished);
}

}  // namespace
