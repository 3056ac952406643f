#pragma once
// One synchronization run, from the Start button to the close-out: the entity
// list, the run row, the downloads, the archive loop with its per-archive handler,
// the run-level handler with the put-back and the retry, and the close-out. The
// core makes one for each run; everything the run finds out lives here, each value
// with one writer. The loop of a run with turns at once is in sync_run_parallel.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "platform/os/folder_lock.h"
#include "scheduler/schedule.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"
#include "sync/run_history.h"
#include "sync/turn/archive_turn.h"
#include "sync/turn/turn_figures.h"
#include "sync/warning_count.h"

class DownloadWorker;
class ParallelTurns;
struct EndedTurn;
struct FetchOutcome;

/// What the core lends a run: the services it keeps for the life of the program.
struct RunServices {
  FtpClient& ftp;
  ArchiveTurn& turn;
  DailySchedule& schedule;
  const MySqlParams& catalogueParams;  // taken at start-up
};

class SyncRun {
 public:
  SyncRun(const RunContext& context, const RunServices& services);
  SyncRun(const SyncRun&) = delete;
  SyncRun& operator=(const SyncRun&) = delete;

  /// The whole run, through its close-out. Errors of the run are logged and
  /// recorded, never raised. Returns true when the run ended with errors (its
  /// close-out's own failures included).
  bool Execute();

 private:
  void Steps();
  void LockFolders();
  void RecoverBeforeRun();
  /// Writes the run's catalogue row and the records that let a kill close it.
  void OpenRunRow();
  MySqlSession& OpenCatalogue();
  /// The most archive turns at once, by PARALLEL_TURNS.
  int TurnSlots() const;
  void SerialArchiveLoop();
  /// Downloads on a thread of their own, for one turn at a time or for `slots`.
  void OverlappedArchiveLoop(int slots);
  void OverlappedOutcomes(const RunContext& turnContext, DownloadWorker& downloads);
  void ParallelOutcomes(const RunContext& turnContext, DownloadWorker& downloads,
                        ParallelTurns& turns);
  void ParallelTurnEnded(const RunContext& turnContext, const EndedTurn& ended);
  void RecordEndedTurns(const RunContext& turnContext, DownloadWorker& downloads,
                        const std::vector<EndedTurn>& ended);
  /// An upload that the downloads could not hand over: missing on the server, or
  /// refused.
  void NotFetched(const RunContext& context, const FetchOutcome& outcome);
  void ArchiveTurnOf(const RunContext& context, const PendingArchive& entry);
  /// `figures`: what the turn measured before it failed; null when the archive
  /// never reached its turn.
  void OnArchiveError(const RunContext& context, const PendingArchive& entry,
                      const std::string& message, const TurnFigures* figures = nullptr);
  /// The history's row of a turn that ended.
  void RecordTurn(const RunContext& context, const PendingArchive& entry,
                  const TurnFigures* figures, TurnOutcome outcome, const std::string& message,
                  const std::string& databasePath = "");
  void OnRunError(const std::string& message);
  void CloseOut();
  /// The one writer of the run's error flag.
  void Failed() { failed_ = true; }

  WarningCountingView view_;  // the run's view, counting its warnings
  const RunContext context_;  // with view_ as its view
  const RunServices services_;
  RunHistory history_;

  bool failed_ = false;
  std::string failureMessage_;    // of the failure that ended the run
  int synchronized_ = 0;          // archives synchronized
  int archivesFailed_ = 0;        // archives that failed, missing ones included
  std::string entityList_ = "0";  // "0" or codes joined by ", "
  std::string runId_;             // contingencia.id as text; empty: no run row
  // Absent until the download returns; an overlapped run lists each archive as its
  // download ends, and has downloadsComplete_ set once the last one has.
  std::optional<PendingArchiveList> archives_;
  bool downloadsComplete_ = false;
  // Held from the run's start to its end: the home's records and the target folder.
  std::optional<FolderLock> journalLock_;
  std::optional<FolderLock> targetLock_;
  DateTime startTime_;
  // The live and set-aside paths of the last turn, while it has something to put
  // back if the run fails; a turn that failed after its mark has nothing.
  std::string putBackDatabase_;
  std::string putBackSetAside_;
};
