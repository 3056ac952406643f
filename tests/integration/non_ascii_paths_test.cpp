// A whole run whose target folder and archive names hold accents and blanks, in a
// process with the "C" locale (a service under systemd often has no other): every
// step, from the download to the validation, works on the same UTF-8 names.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "integration/child_process.h"
#include "integration/run_scene.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class NonAsciiPaths : public RunScene {};

TEST_F(NonAsciiPaths, RestoreSwapAndValidationWorkInTheCLocale) {
  const fs::path target = target_ / "Contingência Sé";
  Ini("TARGET", "PATH", target.string());
  Ini("CONFIG", "ID_SISTEMAS", "1,2");

  // A backup (kind 0) for system 1 and a database file (kind 1) for system 2.
  const std::string backupArchive = "CONTINGÊNCIA_20261201_FBK.zip";
  PutZippedBackup(backupArchive, GoodBackup());
  const std::string backupUpload = AddUpload(10, 1, backupArchive);

  const fs::path database = tmp_.Make("modelo") / "novo.fdb";
  RestoreWithGbak(firebird_, GoodBackup(), database, false);
  const std::string fileArchive = "AÇÃO Á_20261201_FDB.zip";
  const fs::path onFtp = ftp_.OnDisk(ftp_.Folder() + "/" + fileArchive);
  MakeZip(onFtp, {{"AÇÃO Á_20261201.FDB", database}});
  const std::string fileUpload = AddUpload(10, 2, fileArchive, 1);

  const fs::path old = PutLiveDatabase(10, "antigo.FDB");
  fs::create_directories(target / "10");
  for (const std::string& name : {std::string("CONTINGÊNCIA.FDB"), std::string("AÇÃO Á.FDB")}) {
    fs::copy_file(old, target / "10" / name);
  }

  ParentAnswers({10});
  WriteConfig();
  auto env = ChildEnvironment();
  env["LC_ALL"] = "C";
  env["LANG"] = "C";
  ChildProcess child(SINCRONIZADOR_EXE, {"--home", home_.string(), "--once"}, env,
                     tmp_.Make("saida"));
  ASSERT_EQ(child.Wait(120s), 0) << child.Stdout() << child.Stderr();

  EXPECT_EQ(UploadState(backupUpload), "1");
  EXPECT_EQ(UploadState(fileUpload), "1");
  EXPECT_EQ(Marker(target / "10" / "CONTINGÊNCIA.FDB"), "novo");
  EXPECT_EQ(Marker(target / "10" / "AÇÃO Á.FDB"), "novo");
  EXPECT_FALSE(FilesIn(home_, "Log-", ".log").empty());
}

}  // namespace
