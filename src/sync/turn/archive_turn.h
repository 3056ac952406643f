#pragma once
// One turn of the run's archive loop: extract a downloaded archive, restore the
// Firebird backup it holds (or take the database file it holds), put the new file
// in place of the live database while keeping the old one aside, validate it,
// record the success in the catalogue and delete the temporary files.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_validation_service.h"
#include "settings/variaveis.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"
#include "sync/swap/archive_names.h"
#include "sync/swap/run_journal.h"
#include "sync/turn/turn_figures.h"

/// A turn that failed once the mark of its upload was sent (the mark itself
/// included: its answer may be lost after it took): the new database stays live,
/// and only the next start, which reads the catalogue, may put the previous one
/// back.
class FailedAfterMark : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The archive turn and the restore service it keeps for the whole run. The core
/// owns one for the life of the program; a run of several turns at once makes one
/// for each. Used on one thread at a time.
class ArchiveTurn {
 public:
  /// Runs the turn's catalogue steps (the mark, the other uploads superseded, the
  /// detail row, the temporary files' deletion between them) and returns when
  /// they ran, rethrowing what they threw.
  using CatalogueSteps = std::function<void(const std::function<void()>&)>;

  ArchiveTurn() = default;
  ArchiveTurn(const ArchiveTurn&) = delete;
  ArchiveTurn& operator=(const ArchiveTurn&) = delete;

  /// The catalogue connection is the run's thread's: a turn on a thread of its
  /// own hands its catalogue steps to it. By default they run where the turn runs.
  void RunCatalogueStepsWith(CatalogueSteps steps) { catalogueSteps_ = std::move(steps); }

  /// Once per run: the restore service's address ("FB_HOST/port", the port as
  /// FirebirdPort reads FB_PORT), user, password and verbose flag; the full
  /// validation gets the same server and account.
  void PrepararRestore(const TVariaveis& settings);

  /// The files of the turn of `entry`, the set-aside name stamped with `now`. The
  /// run keeps the live and set-aside paths before the turn starts: they are what
  /// it puts back when it fails after the turn has begun.
  static ArchiveNames NamesOf(const PendingArchive& entry, const DateTime& now);

  /// Synchronizes one downloaded archive, with the files `names` (from NamesOf),
  /// for the run `runId`. Returns when the archive was synchronized and recorded;
  /// otherwise throws an exception whose what() is the archive's failure, with the
  /// files left as the failure found them (the turn moves nothing back after an
  /// error): FailedAfterMark once the upload's mark is sent, std::exception before.
  /// Logs on `ctx`; the restore's progress processes window events and, with
  /// FB_VERBOSE, stops at Stop with "Processamento cancelado pelo usuário".
  ///
  /// With FB_DEEP_VALIDATION the server checks the whole new file before anything
  /// is moved; a file it finds damaged fails the turn and is renamed "Erro-" +
  /// its name beside itself (or, when that name is taken, left where it is).
  void ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                       const ArchiveNames& names, const std::string& runId);
  /// The same, with what the turn measured of itself in `figures`, as far as it
  /// got, also when it throws.
  void ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                       const ArchiveNames& names, const std::string& runId, TurnFigures& figures);

 private:
  void Restore(const RunContext& ctx, const std::string& backupFile, const std::string& database);
  void DeepValidate(const RunContext& ctx, const std::string& file);
  // `continuedDownload`: the archive's download went on from a file an earlier run
  // left; when the tool fails on it, the archive is deleted so that the next run
  // fetches it whole.
  void Extract(const RunContext& ctx, const std::string& archive, const ArchiveNames& names,
               bool continuedDownload);
  // Restores the extracted backup under the turn's own name, then renames it to
  // the restored file's name.
  void RestoreBackup(const RunContext& ctx, const std::string& archive, const ArchiveNames& names,
                     const std::string& runId, TurnRecordScope& scope);

  FbRestoreService restore_;
  FbValidationService validation_;
  CatalogueSteps catalogueSteps_;
};
