#pragma once
// One turn of the run's archive loop: extract a downloaded archive, restore the
// Firebird backup it holds (or take the database file it holds), put the new file
// in place of the live database while keeping the old one aside, validate it,
// record the success in the catalogue and delete the temporary files.

#include <memory>
#include <string>
#include <vector>

#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_validation_service.h"
#include "settings/variaveis.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"
#include "sync/run_values.h"
#include "sync/swap/archive_names.h"
#include "sync/swap/run_journal.h"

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

  /// Synchronizes one downloaded archive for the run `values.runId`. Hands the
  /// archive's database path and set-aside path to `values` before any work that
  /// can fail. Returns when the archive was synchronized and recorded; otherwise
  /// throws an exception whose what() is the archive's failure, with the files
  /// left as the failure found them (the turn moves nothing back after an error).
  /// Logs on `ctx`; the restore's progress processes window events and, with
  /// FB_VERBOSE, stops at Stop with "Processamento cancelado pelo usuário".
  ///
  /// With FB_DEEP_VALIDATION the server checks the whole new file before anything
  /// is moved; a file it finds damaged fails the turn and is renamed "Erro-" +
  /// its name beside itself (or, when that name is taken, left where it is).
  void ProcessarBackup(const RunContext& ctx, const PendingArchive& entry, RunValues& values);

 private:
  void Restore(const RunContext& ctx, const std::string& backupFile, const std::string& database);
  void DeepValidate(const RunContext& ctx, const std::string& file);
  void Extract(const RunContext& ctx, const std::string& archive, const ArchiveNames& names);
  // Restores the extracted backup under the turn's own name, then renames it to
  // the restored file's name.
  void RestoreBackup(const RunContext& ctx, const std::string& archive, const ArchiveNames& names,
                     const std::string& runId, TurnRecordScope& scope);

  FbRestoreService restore_;
  FbValidationService validation_;
  // The verbose restore's output lines, collected while one restore runs.
  std::unique_ptr<std::vector<std::string>> FListLog;
};
