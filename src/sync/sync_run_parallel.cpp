// The archive loop of a run with turns at once (PARALLEL_TURNS): the archives
// handed over by the downloads start their turns as slots free up, and each turn
// that ends is recorded on the run's thread.

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync/download/download_worker.h"
#include "sync/file_naming_view.h"
#include "sync/parallel_turns.h"
#include "sync/sync_run.h"

namespace {

// How long the run's thread waits before it looks at the downloads, the turns and
// the window again.
constexpr auto kParallelWait = std::chrono::milliseconds(20);

}  // namespace

void SyncRun::ParallelOutcomes(const RunContext& turnContext, DownloadWorker& downloads,
                               ParallelTurns& turns) {
  // Archives start in selection order as their downloads end and slots free up;
  // one whose folder is busy waits for that turn, and those after it may go
  // first. A failed download fetches nothing more, and the run ends with its
  // failure once the archives fetched before it have had their turns, as an
  // overlapped run does. Stop starts no more turns and ends the run once the
  // turns in progress have ended. Nothing is put back either way.
  std::deque<PendingArchive> waiting;
  std::optional<std::string> downloadFailure;
  bool downloadsDone = false;
  bool stopped = false;
  const auto startWhatCan = [&] {
    while (!stopped && turns.Running() < turns.Slots()) {
      const auto free = std::find_if(waiting.begin(), waiting.end(),
                                     [&](const PendingArchive& e) { return !turns.FolderBusy(e); });
      if (free == waiting.end()) return;
      turns.Start(*free);
      waiting.erase(free);
    }
  };
  try {
    for (;;) {
      stopped = stopped || context_.StopRequested();
      // What the downloads have handed over; after a Stop too, so that the
      // uploads found missing or refused get their rows.
      while (!downloadsDone) {
        std::optional<FetchOutcome> outcome;
        try {
          outcome = downloads.Poll(context_.view, downloadsDone);
        } catch (const std::exception& e) {
          downloadFailure = e.what();
          downloadsDone = true;
        }
        if (!outcome) break;
        if (outcome->kind == FetchOutcome::Kind::kPresent) {
          waiting.push_back(std::move(outcome->entry));
          startWhatCan();
        } else {
          NotFetched(turnContext, *outcome);
        }
      }
      startWhatCan();
      if (turns.Running() == 0 && (stopped || (downloadsDone && waiting.empty()))) break;
      RecordEndedTurns(turnContext, downloads, turns.Serve(kParallelWait));
      turnContext.view.ProcessEvents();
    }
  } catch (...) {
    // The run ends here; the turns still running end first, each recorded as far
    // as it can be.
    while (turns.Running() > 0) {
      try {
        RecordEndedTurns(turnContext, downloads, turns.Serve(kParallelWait));
        turnContext.view.ProcessEvents();
      } catch (...) {
      }
    }
    throw;
  }
  if (stopped) throw std::runtime_error(kCanceledByUser);
  if (downloadFailure) throw std::runtime_error(*downloadFailure);
}

void SyncRun::RecordEndedTurns(const RunContext& turnContext, DownloadWorker& downloads,
                               const std::vector<EndedTurn>& ended) {
  // Every turn of the batch is recorded, even when one of them fails the run.
  std::exception_ptr first;
  for (const EndedTurn& turn : ended) {
    downloads.TurnEnded();
    try {
      ParallelTurnEnded(turnContext, turn);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void SyncRun::ParallelTurnEnded(const RunContext& turnContext, const EndedTurn& ended) {
  FileNamingView named(turnContext.view, ArchiveLabelOf(ended.entry));
  const RunContext context{named,
                           turnContext.settings,
                           turnContext.clock,
                           turnContext.home,
                           turnContext.state,
                           turnContext.catalogue};
  if (!ended.error) {
    ++synchronized_;
    RecordTurn(context, ended.entry, &ended.figures, TurnOutcome::kSynchronized, "",
               ended.databasePath);
    return;
  }
  std::string message;
  try {
    std::rethrow_exception(ended.error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Erro desconhecido no processamento do arquivo";
  }
  OnArchiveError(context, ended.entry, message, &ended.figures);
}
