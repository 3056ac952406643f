// The steps of one run in the order they happen; the per-archive and run-level
// error handlers; the close-out's call.

#include "sync/sync_run.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "catalogue/catalogue_statements.h"
#include "common/fault_point.h"
#include "settings/path_settings.h"
#include "sync/after_run.h"
#include "sync/close_out.h"
#include "sync/download/backup_download.h"
#include "sync/download/download_worker.h"
#include "sync/entity_list.h"
#include "sync/parallel_turns.h"
#include "sync/swap/database_swap.h"
#include "sync/swap/interrupted_runs.h"
#include "sync/swap/run_journal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTime = "dd/mm/yyyy hh:nn:ss";

}  // namespace

SyncRun::SyncRun(const RunContext& context, const RunServices& services)
    : view_(context.view),
      context_{view_,        context.settings, context.clock,
               context.home, context.state,    context.catalogue},
      services_(services),
      history_(context.home, EarlyWarningThresholdsOf(context.settings)) {}

bool SyncRun::Execute() {
  const RunState::Mark inProgress(context_.state);  // for the whole run, whatever leaves it

  // The view hears of the run for its whole length, whatever leaves it.
  struct TellView {
    RunView& view;
    explicit TellView(RunView& v) : view(v) { view.SetRunInProgress(true); }
    ~TellView() { view.SetRunInProgress(false); }
  } const tellView(context_.view);

  context_.state.ClearStop();
  context_.view.SetStartEnabled(false);
  context_.view.SetStopEnabled(true);
  context_.view.ProcessEvents();
  services_.schedule.RestaurarHoraOriginal();
  startTime_ = context_.clock.Now();

  try {
    Steps();
  } catch (const std::exception& e) {
    OnRunError(e.what());
  }
  CloseOut();
  journalLock_.reset();
  targetLock_.reset();
  return failed_;
}

void SyncRun::Steps() {
  context_.view.ClearLog();
  context_.Log(FormatDateTime(startTime_, kLogTime));
  context_.Log("Iniciando processamento");
  context_.view.ShowBalloon("Iniciando processamento", "Iniciando processamento...",
                            TBalloonFlags::bfInfo, 0);

  // The settings window may have changed the folders since start-up.
  CheckPathSettings(context_.settings);
  LockFolders();
  RecoverBeforeRun();
  entityList_ = BuscarEntidades(context_.settings, context_.state.StopRequested(), context_.view,
                                context_.clock);
  if (entityList_ != "0") {
    OpenRunRow();
    const int slots = TurnSlots();
    if (slots > 1 || context_.settings.OVERLAP) {
      OverlappedArchiveLoop(slots);
    } else {
      SerialArchiveLoop();
    }
  }

  // Normal end.
  context_.view.ShowBalloon(
      failed_ ? "Processamento finalizado com erro" : "Processamento finalizado",
      failed_ ? "Processamento finalizado com erro, verifique o arquivo de log."
              : "Processamento finalizado com sucesso.",
      failed_ ? TBalloonFlags::bfError : TBalloonFlags::bfInfo, 0);
  context_.Log("Processamento finalizado");
}

void SyncRun::LockFolders() {
  // Two installations or accounts working on one download folder would move each
  // other's databases: the second one stops here. The home's records of killed runs
  // are this run's too, so that a start-up of another process leaves them alone.
  const fs::path records = RunJournal(context_.home).Folder();
  fs::create_directories(records);
  journalLock_.emplace(records);
  if (!journalLock_->TryAcquire()) {
    journalLock_.reset();
    throw std::runtime_error("Outra instância está sincronizando a partir da pasta " +
                             context_.home.string());
  }
  const std::string& target = context_.settings.TargetPath;
  if (target.empty()) return;
  fs::create_directories(fs::path(target));
  targetLock_.emplace(fs::path(target));
  if (!targetLock_->TryAcquire()) {
    targetLock_.reset();
    throw std::runtime_error("Outra instância está sincronizando a pasta " + target);
  }
}

void SyncRun::RecoverBeforeRun() {
  // Only a home that holds records of a killed run needs the catalogue here.
  // Records that fail their check are set aside here, where the run's error flag
  // and report tell the operator of them.
  const bool healed = RecoverInterruptedRuns(
      RunJournal(context_.home), context_.settings.TargetPath, InvalidRecords::kSetAside,
      [this]() -> MySqlSession& { return OpenCatalogue(); }, context_.clock,
      [this](const std::string& line) { context_.Log(line); });
  if (!healed) Failed();
}

void SyncRun::OpenRunRow() {
  // The row is recorded before it is written, by what finds it again (its start
  // and its entity list; the record itself is this installation's), so that a kill
  // before its id is recorded still closes it as interrupted. When that record
  // cannot be written the row is written all the same: the record of its id then
  // fails the run as it always did, and the close-out closes the row.
  const RunJournal journal(context_.home);
  const std::string start = catalogue::FormatTime(startTime_);
  try {
    journal.RecordRunStart(start, entityList_);
  } catch (const std::exception&) {
  }
  FaultPoint("run-row-before-insert");
  runId_ = catalogue::InsertRunRow(OpenCatalogue(), startTime_, entityList_);
  FaultPoint("run-row-inserted");
  journal.OpenRun(runId_);
  journal.DropRunStart(start);
  FaultPoint("run-row");
}

MySqlSession& SyncRun::OpenCatalogue() {
  return context_.catalogue.Open(services_.catalogueParams);
}

void SyncRun::SerialArchiveLoop() {
  archives_ = BaixarBackups(
      context_, services_.ftp, entityList_, runId_,
      [this](const PendingArchive& entry, const std::string& message) {
        OnArchiveError(context_, entry, message);
      },
      [this](const PendingArchive& entry, const std::string& message) {
        NotFetched(context_, {FetchOutcome::Kind::kMissing, entry, message});
      });
  downloadsComplete_ = true;
  services_.turn.PrepararRestore(context_.settings);
  for (const PendingArchive& entry : *archives_) ArchiveTurnOf(context_, entry);
}

void SyncRun::ArchiveTurnOf(const RunContext& context, const PendingArchive& entry) {
  // Outside the archive handler: a Stop ends the run, not just this archive.
  if (context.StopRequested()) throw std::runtime_error(kCanceledByUser);
  TurnFigures figures;
  std::string databasePath;
  try {
    // The run's put-back knows the turn's files before anything can fail.
    const ArchiveNames names = ArchiveTurn::NamesOf(entry, context.clock.Now());
    putBackDatabase_ = names.databasePath;
    putBackSetAside_ = names.setAsidePath;
    databasePath = names.databasePath;
    services_.turn.ProcessarBackup(context, entry, names, runId_, figures);
  } catch (const FailedAfterMark& e) {
    // The new database stays live: nothing of this turn may be put back.
    putBackDatabase_.clear();
    putBackSetAside_.clear();
    OnArchiveError(context, entry, e.what(), &figures);
    return;
  } catch (const std::exception& e) {
    OnArchiveError(context, entry, e.what(), &figures);
    return;
  }
  // Marked synchronized: nothing of this turn may be put back either.
  putBackDatabase_.clear();
  putBackSetAside_.clear();
  ++synchronized_;
  RecordTurn(context, entry, &figures, TurnOutcome::kSynchronized, "", databasePath);
}

void SyncRun::RecordTurn(const RunContext& context, const PendingArchive& entry,
                         const TurnFigures* figures, TurnOutcome outcome,
                         const std::string& message, const std::string& databasePath) {
  history_.Record(HistoryTurnOf(runId_, entry, figures, outcome, message), databasePath,
                  HistorySecondsOf(context.clock.Now()),
                  [&context](const std::string& line) { context.Log(line); });
}

int SyncRun::TurnSlots() const {
  const std::optional<int> slots = ParallelTurnsOf(context_.settings.PARALLEL_TURNS);
  if (!slots) {
    context_.Log("{warning} PARALLEL_TURNS=" + context_.settings.PARALLEL_TURNS +
                 " não é um número inteiro de 1 a 64: um arquivo por vez");
  }
  return slots.value_or(1);
}

void SyncRun::OverlappedArchiveLoop(int slots) {
  if (context_.StopRequested()) throw std::runtime_error(kCanceledByUser);
  std::vector<SelectedUpload> uploads = SelectUploadsToFetch(context_, services_.ftp, entityList_);

  // The worker's lines wait here; the run's thread passes them on whenever it talks
  // to the view, and once more after the worker has gone, whatever ends the loop.
  QueuedRunView workerCalls;
  struct PassLastCalls {
    QueuedRunView& calls;
    RunView& view;
    ~PassLastCalls() {
      try {
        calls.PassTo(view);
      } catch (...) {  // only log lines and progress are lost
      }
    }
  } const passLastCalls{workerCalls, context_.view};
  DownloadWorker downloads(services_.ftp, std::move(uploads), context_.settings.TargetPath,
                           context_.settings.MIN_FREE_MB, context_.state, workerCalls);
  ViewPassingQueuedCalls view(context_.view, workerCalls);
  const RunContext turnContext{view,          context_.settings, context_.clock,
                               context_.home, context_.state,    context_.catalogue};

  // The run counts the archives downloaded, however the loop ends.
  try {
    if (slots > 1) {
      // Gone before the downloads: it waits for the turns still running. Each
      // turn has restore and validation services of its own.
      ParallelTurns turns(slots, turnContext, workerCalls, runId_);
      ParallelOutcomes(turnContext, downloads, turns);
    } else {
      services_.turn.PrepararRestore(context_.settings);
      OverlappedOutcomes(turnContext, downloads);
    }
  } catch (...) {
    archives_ = downloads.Downloaded();
    // A Stop or a failure after the last download is no download's failure.
    downloadsComplete_ = downloads.AllFetched();
    throw;
  }
  archives_ = downloads.Downloaded();
  downloadsComplete_ = true;
}

void SyncRun::OverlappedOutcomes(const RunContext& turnContext, DownloadWorker& downloads) {
  // Outcomes come in selection order; a failed download ends the run here, after
  // the turn in progress has ended.
  while (std::optional<FetchOutcome> outcome = downloads.Next(context_.view)) {
    switch (outcome->kind) {
      case FetchOutcome::Kind::kPresent:
        try {
          ArchiveTurnOf(turnContext, outcome->entry);
        } catch (...) {
          downloads.TurnEnded();
          throw;
        }
        downloads.TurnEnded();
        break;
      case FetchOutcome::Kind::kMissing:
      case FetchOutcome::Kind::kRefused:
        NotFetched(turnContext, *outcome);
        break;
    }
  }
}

void SyncRun::NotFetched(const RunContext& context, const FetchOutcome& outcome) {
  if (outcome.kind == FetchOutcome::Kind::kRefused) {
    OnArchiveError(context, outcome.entry, outcome.message);
    return;
  }
  ++archivesFailed_;
  catalogue::InsertFailedDetail(context.Catalogue(), runId_, outcome.entry.id, outcome.message);
  RecordTurn(context, outcome.entry, nullptr, TurnOutcome::kFailed, outcome.message);
}

void SyncRun::OnArchiveError(const RunContext& context, const PendingArchive& entry,
                             const std::string& message, const TurnFigures* figures) {
  Failed();
  ++archivesFailed_;
  const std::string which = "Ocorreu um erro ao processar o backup do sistema: " + entry.systemId +
                            " da entidade: " + entry.entityId;
  context.Log("");
  context.Log("{ERRO} " + which);
  context.Log(message);
  context.Log("");
  context.Log("Continuando o processamento!");
  // A failure here is no longer this archive's: it ends the run.
  catalogue::InsertFailedDetail(context.Catalogue(), runId_, entry.id, message);
  RecordTurn(context, entry, figures, TurnOutcome::kFailed, message);
  context.view.ShowBalloon("ERRO", which, TBalloonFlags::bfError, 0);
}

void SyncRun::OnRunError(const std::string& message) {
  Failed();
  failureMessage_ = message;
  context_.Log("{ERRO} " + message);
  PutBackAfterFailedTurn(putBackDatabase_, putBackSetAside_,
                         [this](const std::string& line) { context_.Log(line); });
  // Only a run that failed before its downloads were all done, or with nothing
  // downloaded, is tried again.
  if (entityList_ == "0" || !downloadsComplete_ || archives_->empty()) {
    services_.schedule.ReagendarProcessamento();
  }
}

void SyncRun::CloseOut() {
  const DateTime endTime = context_.clock.Now();
  context_.Log(FormatDateTime(endTime, kLogTime));
  context_.Log("");
  context_.Log("Tempo de processamento: " + FormatElapsed(SecondsBetween(startTime_, endTime)));

  // The pairs' freshness for the metrics is read on the run's own connection once
  // it has closed the run row, and so answers.
  std::optional<StandbyStatus> standby;
  bool pairsAsked = false;
  const RunSummary summary{runId_,
                           failed_,
                           failureMessage_,
                           endTime,
                           archives_ ? archives_->size() : 0,
                           [this] { return view_.Warnings(); },
                           [this, &standby, &pairsAsked] {
                             pairsAsked = true;
                             standby = StandbyForMetrics(context_, entityList_);
                           }};
  const CloseOutResult closed =
      FinalizarProcessamento(context_, summary, services_.ftp, services_.schedule.Tentativas());
  if (closed.mailed) services_.schedule.ClearFailureCount();
  // After the close-out: a log file it cannot save or a run row it cannot close
  // fails the run too.
  if (closed.failed) Failed();
  archives_.reset();
  FaultPoint("close-out");
  // A row the close-out could not close stays recorded: the next start closes it
  // as interrupted.
  if (closed.runRowClosed) RunJournal(context_.home).CloseRun(runId_);

  // Neither changes the run's result; each says what went wrong in a warning line.
  try {
    const EndedRun ended{runId_,  failed_,        synchronized_,   archivesFailed_,
                         endTime, closed.logFile, view_.Warnings()};
    WriteRunMetrics(context_, ended, standby, pairsAsked);
    StartRunHook(context_, ended);
  } catch (...) {
  }
}
