#pragma once
// One turn of the run's archive loop: extract a downloaded archive, restore the
// Firebird backup it holds (or take the database file it holds), put the new file
// in place of the live database while keeping the old one aside, validate it,
// record the success in the catalogue and delete the temporary files.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_validation_service.h"
#include "settings/variaveis.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"
#include "sync/run_values.h"

/// The files of one archive, all in the archive's own folder F. The live database
/// is named after the archive's name up to its first "_"; the archive unpacks
/// beside it to a file named like the archive without its kind marker.
struct ArchiveNames {
  std::string extension;      // of the archive, lower case, without "."
  std::string databaseName;   // name up to the first "_", + ".FDB"
  std::string databasePath;   // F/databaseName: the live database
  std::string setAsidePath;   // F/bkp_ddmmyyyy-hhnnss_databaseName
  std::string extractedFile;  // "_FBK."/"_FDB." + extension replaced by ".FBK"/".FDB"
  std::string restoredFile;   // extractedFile with the extension ".FDB"
};

/// Works out the names of the archive at `archivePath`; `backup` for kind "0"
/// (the archive holds a backup), `now` the time stamp of the set-aside name.
ArchiveNames WorkOutArchiveNames(const std::string& archivePath, bool backup, const DateTime& now);

/// The database that the turn of an archive with these names (`backup` as for
/// WorkOutArchiveNames) would delete or replace, or nothing: the live database when
/// the unpacked or restored file would carry its name, or the file that goes live
/// when its name is one that only databases the turn did not make carry (a live
/// database, named up to the first "_", a set-aside copy "bkp_..." or a put-back
/// failure "Erro-..."). Such an archive is refused before anything is touched.
std::optional<std::string> DatabaseTheTurnWouldTouch(const ArchiveNames& names, bool backup);

/// The archive turn and the restore service it keeps for the whole run. Owned by
/// the core for the life of the program; used on one thread only.
class ArchiveTurn {
 public:
  ArchiveTurn() = default;
  ArchiveTurn(const ArchiveTurn&) = delete;
  ArchiveTurn& operator=(const ArchiveTurn&) = delete;

  /// Once per run: the restore service's address ("FB_HOST/port", the port as
  /// FirebirdPort reads FB_PORT), user, password and verbose flag; the full
  /// validation gets the same server and account.
  void PrepararRestore(const TVariaveis& settings);

  /// Synchronizes one downloaded archive. Hands the archive's database path and
  /// set-aside path to `values` before any work that can fail. Returns when the
  /// archive was synchronized and recorded; otherwise throws an exception whose
  /// what() is the archive's failure, with the files left as the failure found
  /// them (the turn moves nothing back after an error). Logs on `ctx`; the
  /// restore's progress processes window events and, with FB_VERBOSE, stops at
  /// Stop with "Processamento cancelado pelo usuário".
  ///
  /// With FB_DEEP_VALIDATION the server checks the whole new file before anything
  /// is moved; a file it finds damaged fails the turn and is renamed "Erro-" +
  /// its name beside itself (or, when that name is taken, left where it is).
  void ProcessarBackup(const RunContext& ctx, const PendingArchive& entry, const std::string& runId,
                       RunValues& values);

 private:
  void Restore(const RunContext& ctx, const std::string& backupFile, const std::string& database);
  void DeepValidate(const RunContext& ctx, const std::string& file);
  void Extract(const RunContext& ctx, const std::string& archive, const ArchiveNames& names);
  // After the upload was marked: supersedes the pair's other uploads, deletes the
  // temporary files and records the archive's outcome.
  void FinishTurn(const RunContext& ctx, const ArchiveNames& names, const std::string& archive,
                  const std::string& entityId, const std::string& systemId,
                  const std::string& archiveId, const std::string& runId);

  FbRestoreService restore_;
  FbValidationService validation_;
  // The verbose restore's output lines, collected while one restore runs.
  std::unique_ptr<std::vector<std::string>> FListLog;
};
