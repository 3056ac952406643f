// The synchronization run: entity list, run row, downloads, the archive loop with
// its per-archive handler, the run-level handler with the put-back and the retry,
// and the close-out.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "catalogue/catalogue_statements.h"
#include "common/fault_point.h"
#include "settings/path_settings.h"
#include "sync/close_out.h"
#include "sync/download/backup_download.h"
#include "sync/download/download_worker.h"
#include "sync/entity_list.h"
#include "sync/run_context.h"
#include "sync/run_values.h"
#include "sync/sincronizador.h"
#include "sync/swap/database_swap.h"
#include "sync/swap/interrupted_runs.h"
#include "sync/swap/run_journal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTime = "dd/mm/yyyy hh:nn:ss";

}  // namespace

void Sincronizador::btnIniciarClick() {
  // The Start button is disabled during a run; a tick or a second front end
  // must not start one inside another either.
  if (runState_.InProgress()) return;
  const RunState::Mark inProgress(runState_);  // for the whole run, whatever leaves it

  // The view hears of the run for its whole length, whatever leaves it.
  struct TellView {
    RunView& view;
    explicit TellView(RunView& v) : view(v) { view.SetRunInProgress(true); }
    ~TellView() { view.SetRunInProgress(false); }
  } const tellView(view_);

  RunValues run;
  RunContext ctx{view_, *variaveis_, clock_, home_, runState_, catalogue_};

  runState_.ClearStop();
  view_.SetStartEnabled(false);
  view_.SetStopEnabled(true);
  view_.ProcessEvents();
  schedule_.RestaurarHoraOriginal();
  run.startTime = clock_.Now();

  try {
    Run(ctx, run);
  } catch (const std::exception& e) {
    OnRunError(ctx, run, e.what());
  }

  run.endTime = clock_.Now();
  Log(FormatDateTime(run.endTime, kLogTime));
  Log("");
  Log("Tempo de processamento: " + FormatElapsed(SecondsBetween(run.startTime, run.endTime)));

  if (FinalizarProcessamento(ctx, run, ftp_, schedule_.Tentativas())) {
    schedule_.ZerarTentativas();
  }
  // After the close-out: a log file it cannot save or a run row it cannot close
  // fails the run too.
  lastRunFailed_ = run.errorFlag;
  FaultPoint("close-out");
  // A row the close-out could not close stays recorded: the next start closes it
  // as interrupted.
  if (run.runRowClosed) RunJournal(home_).CloseRun(run.runId);
}

void Sincronizador::Run(RunContext& ctx, RunValues& run) {
  view_.ClearLog();
  Log(FormatDateTime(run.startTime, kLogTime));
  Log("Iniciando processamento");
  view_.ShowBalloon("Iniciando processamento", "Iniciando processamento...", TBalloonFlags::bfInfo,
                    0);

  run.entityList = "0";
  // The settings window may have changed the folders since start-up.
  CheckPathSettings(*variaveis_);
  LockTargetFolder(run);
  RecoverBeforeRun(ctx, run);
  run.entityList = BuscarEntidades(*variaveis_, runState_.StopRequested(), view_, clock_);
  if (run.entityList != "0") {
    OpenRunRow(ctx, run);
    if (variaveis_->OVERLAP) {
      OverlappedArchiveLoop(ctx, run);
    } else {
      run.pendingArchives = BaixarBackups(
          ctx, ftp_, run.entityList, run.runId,
          [this, &ctx, &run](const PendingArchive& entry, const std::string& message) {
            OnArchiveError(ctx, run, entry, message);
          });
      run.downloadsComplete = true;
      archiveTurn_.PrepararRestore(*variaveis_);
      ArchiveLoop(ctx, run);
    }
  }

  // Normal end.
  const bool failed = run.errorFlag;
  view_.ShowBalloon(failed ? "Processamento finalizado com erro" : "Processamento finalizado",
                    failed ? "Processamento finalizado com erro, verifique o arquivo de log."
                           : "Processamento finalizado com sucesso.",
                    failed ? TBalloonFlags::bfError : TBalloonFlags::bfInfo, 0);
  Log("Processamento finalizado");
}

void Sincronizador::OpenRunRow(RunContext& ctx, RunValues& run) {
  // The row is recorded before it is written, by what finds it again (its start
  // and its entity list; the record itself is this installation's), so that a kill
  // before its id is recorded still closes it as interrupted. When that record
  // cannot be written the row is written all the same: the record of its id then
  // fails the run as it always did, and the close-out closes the row.
  const RunJournal journal(home_);
  const std::string start = catalogue::FormatTime(run.startTime);
  try {
    journal.RecordRunStart(start, run.entityList);
  } catch (const std::exception&) {
  }
  FaultPoint("run-row-before-insert");
  run.runId = catalogue::InsertRunRow(OpenCatalogue(ctx), run.startTime, run.entityList);
  FaultPoint("run-row-inserted");
  journal.OpenRun(run.runId);
  journal.DropRunStart(start);
  FaultPoint("run-row");
}

MySqlSession& Sincronizador::OpenCatalogue(RunContext& ctx) {
  return ctx.catalogue.Open(catalogueParams_);
}

void Sincronizador::LockTargetFolder(RunValues& run) {
  // Two installations or accounts working on one download folder would move each
  // other's databases: the second one stops here. The home's records of killed runs
  // are this run's too, so that a start-up of another process leaves them alone.
  const fs::path records = RunJournal(home_).Folder();
  fs::create_directories(records);
  run.journalLock.emplace(records);
  if (!run.journalLock->TryAcquire()) {
    run.journalLock.reset();
    throw std::runtime_error("Outra instância está sincronizando a partir da pasta " +
                             home_.string());
  }
  const std::string& target = variaveis_->TargetPath;
  if (target.empty()) return;
  fs::create_directories(fs::path(target));
  run.targetLock.emplace(fs::path(target));
  if (!run.targetLock->TryAcquire()) {
    run.targetLock.reset();
    throw std::runtime_error("Outra instância está sincronizando a pasta " + target);
  }
}

void Sincronizador::RecoverBeforeRun(RunContext& ctx, RunValues& run) {
  // Only a home that holds records of a killed run needs the catalogue here.
  // Records that fail their check are set aside here, where the run's error flag
  // and report tell the operator of them.
  const bool healed = RecoverInterruptedRuns(
      RunJournal(home_), variaveis_->TargetPath, InvalidRecords::kSetAside,
      [this, &ctx]() -> MySqlSession& { return OpenCatalogue(ctx); }, clock_,
      [this](const std::string& line) { Log(line); });
  if (!healed) run.errorFlag = true;
}

void Sincronizador::ArchiveLoop(RunContext& ctx, RunValues& run) {
  for (const PendingArchive& entry : *run.pendingArchives) ArchiveTurnOf(ctx, run, entry);
}

void Sincronizador::ArchiveTurnOf(RunContext& ctx, RunValues& run, const PendingArchive& entry) {
  // Outside the archive handler: a Stop ends the run, not just this archive.
  if (runState_.StopRequested()) throw std::runtime_error(kCanceledByUser);
  try {
    archiveTurn_.ProcessarBackup(ctx, entry, run);
  } catch (const std::exception& e) {
    OnArchiveError(ctx, run, entry, e.what());
  }
}

void Sincronizador::OverlappedArchiveLoop(RunContext& ctx, RunValues& run) {
  if (runState_.StopRequested()) throw std::runtime_error(kCanceledByUser);
  std::vector<SelectedUpload> uploads = SelectUploadsToFetch(ctx, ftp_, run.entityList);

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
  } const passLastCalls{workerCalls, ctx.view};
  DownloadWorker downloads(ftp_, std::move(uploads), variaveis_->TargetPath,
                           variaveis_->MIN_FREE_MB, runState_, workerCalls);
  ViewPassingQueuedCalls view(ctx.view, workerCalls);
  RunContext turnCtx{view, ctx.settings, ctx.clock, ctx.home, ctx.state, ctx.catalogue};
  archiveTurn_.PrepararRestore(*variaveis_);

  // The run counts the archives downloaded, however the loop ends.
  try {
    OverlappedOutcomes(ctx, turnCtx, run, downloads);
  } catch (...) {
    run.pendingArchives = downloads.Downloaded();
    // A Stop or a failure after the last download is no download's failure.
    run.downloadsComplete = downloads.AllFetched();
    throw;
  }
  run.pendingArchives = downloads.Downloaded();
  run.downloadsComplete = true;
}

void Sincronizador::OverlappedOutcomes(RunContext& ctx, RunContext& turnCtx, RunValues& run,
                                       DownloadWorker& downloads) {
  // Outcomes come in selection order; a failed download ends the run here, after
  // the turn in progress has ended.
  while (std::optional<FetchOutcome> outcome = downloads.Next(ctx.view)) {
    switch (outcome->kind) {
      case FetchOutcome::Kind::kPresent:
        try {
          ArchiveTurnOf(turnCtx, run, outcome->entry);
        } catch (...) {
          downloads.TurnEnded();
          throw;
        }
        downloads.TurnEnded();
        break;
      case FetchOutcome::Kind::kMissing:
        catalogue::InsertFailedDetail(ctx.Catalogue(), run.runId, outcome->entry.id,
                                      outcome->message);
        break;
      case FetchOutcome::Kind::kRefused:
        OnArchiveError(turnCtx, run, outcome->entry, outcome->message);
        break;
    }
  }
}

void Sincronizador::OnArchiveError(RunContext& ctx, RunValues& run, const PendingArchive& entry,
                                   const std::string& message) {
  run.errorFlag = true;
  const std::string which = "Ocorreu um erro ao processar o backup do sistema: " + entry.systemId +
                            " da entidade: " + entry.entityId;
  ctx.Log("");
  ctx.Log("{ERRO} " + which);
  ctx.Log(message);
  ctx.Log("");
  ctx.Log("Continuando o processamento!");
  // A failure here is no longer this archive's: it ends the run.
  catalogue::InsertFailedDetail(ctx.Catalogue(), run.runId, entry.id, message);
  ctx.view.ShowBalloon("ERRO", which, TBalloonFlags::bfError, 0);
}

void Sincronizador::OnRunError(RunContext& ctx, RunValues& run, const std::string& message) {
  run.errorFlag = true;
  run.errorMessage = message;
  Log("{ERRO} " + message);
  PutBackAfterFailedTurn(run.lastDatabasePath, run.lastSetAsidePath,
                         [this](const std::string& line) { Log(line); });
  // Only a run that failed before its downloads were all done, or with nothing
  // downloaded, is tried again.
  if (run.entityList == "0" || !run.downloadsComplete || run.pendingArchives->empty()) {
    schedule_.ReagendarProcessamento();
  }
}
