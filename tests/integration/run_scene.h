#pragma once
// The scene of a whole synchronization run against every test server: a home
// folder with a config.ini that points at them, a throw-away catalogue (no central
// settings row, the FTP settings in bkp_config's row 1), a folder of its own on the
// FTP server, a download folder, the parent-server stand-in answering the entity
// list the test chooses, and archives holding real backups of the Firebird test
// server.
//
// Without any of the servers (see catalogue_env.h, ftp_test_area.h, firebird_env.h
// and the PARENT_* variables of scripts/services/parent-server.sh) the test is
// skipped. The stand-in's answer is shared by every test: tests that use a scene
// must run one at a time. Its answer goes back to the default when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "integration/firebird_env.h"
#include "integration/ftp_test_area.h"
#include "integration/loopback.h"

class RunScene : public ::testing::Test {
 protected:
  /// The validation query of every scene: a database whose marker is "a" fails it.
  static constexpr const char* kValidation = "SELECT FIRST 1 1 FROM INFO_CLIENTE WHERE NOME <> 'a'";
  /// The placeholder end of a run row that was never closed.
  static constexpr const char* kNotFinished = "1001-01-01 00:00:00";

  void SetUp() override;
  void TearDown() override;

  /// Sets a key of config.ini (written by WriteConfig), e.g. Ini("EMAIL", "ACTIVE", "True").
  void Ini(const std::string& section, const std::string& key, const std::string& value);
  /// Writes config.ini into the home folder from the keys set so far.
  void WriteConfig() const;

  /// The FTP server of bkp_config's row 1, as "host:port".
  void UseFtpServer(const std::string& hostPort);

  /// The stand-in answers these entity codes (none: the entity list "0").
  void ParentAnswers(const std::vector<int>& entities);
  void ParentAnswers(int status, const std::string& body);

  /// A pending upload in the scene's FTP folder, of a pair last synchronized three
  /// days ago (a pair never synchronized is not selected); returns its ID.
  std::string AddUpload(int entity, int system, const std::string& file, int corrupted = 0);

  /// Puts on the FTP server, under `file` (e.g. "CLI10_20240101_FBK.zip"), a ZIP
  /// archive holding `backup` under the name the archive turn expects.
  void PutZippedBackup(const std::string& file, const std::filesystem::path& backup) const;

  /// A copy of the database with the marker "antigo" as the live database `name`
  /// (e.g. "CLI10.FDB") of the entity.
  std::filesystem::path PutLiveDatabase(int entity, const std::string& name) const;

  /// The entity's folder in the download folder.
  std::filesystem::path EntityFolder(int entity) const;
  /// The marker of the database at `path` (see MarkerAt).
  std::string Marker(const std::filesystem::path& path) const;
  /// The files in `folder` whose names begin with `prefix` and end with `suffix`.
  static std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder,
                                                    const std::string& prefix,
                                                    const std::string& suffix = "");

  /// Backups of databases with the marker "novo" (passes the validation) and "a"
  /// (fails it), made once per test program.
  std::filesystem::path GoodBackup() const;
  std::filesystem::path FailingBackup() const;
  /// A backup of a database marked "novo" with `rows` rows of data, made once per
  /// test program and size: its restore takes seconds where the small backups'
  /// takes a fraction of one.
  std::filesystem::path BackupWithRows(int rows) const;

  /// The rows of the catalogue's run and detail tables, oldest first.
  MySqlResult RunRows();
  MySqlResult DetailRows();
  /// Empties envio_autom and the run and detail tables, for one more case of a table.
  void ClearUploadsAndRuns();
  /// SINC_CONTINGENCIA of an upload.
  std::string UploadState(const std::string& id);

  /// Environment entries that give a child process its own config and lock folders.
  std::map<std::string, std::string> ChildEnvironment() const;

  TempFolder tmp_;
  std::filesystem::path home_;
  std::filesystem::path target_;
  TestCatalogue catalogue_;
  FtpTestArea ftp_;
  FirebirdServer firebird_;
  std::string parentPort_;

 private:
  std::map<std::string, std::map<std::string, std::string>> ini_;
  std::unique_ptr<ScopedEnv> configHome_;
};

/// The retry hour that a failure at `t` sets: t + 15 minutes, as "hh:nn".
std::string RetryHourAt(const DateTime& t);

/// True when `block` appears in `lines` as consecutive lines.
bool ContainsBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block);
bool Contains(const std::vector<std::string>& lines, const std::string& line);
/// True when some line of `lines` holds `part`.
bool ContainsPart(const std::vector<std::string>& lines, const std::string& part);
/// The whole content of a file, or "" when it cannot be read.
std::string FileText(const std::filesystem::path& file);
