#include "sync/parallel_turns.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "sync/file_naming_view.h"
#include "sync/turn/archive_turn.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMostTurns = 64;

std::string FolderKeyOf(const PendingArchive& entry) {
  return fs::path(entry.path).parent_path().lexically_normal().string();
}

}  // namespace

std::optional<int> ParallelTurnsOf(const std::string& PARALLEL_TURNS) {
  const std::string_view text = text::TrimBlanks(PARALLEL_TURNS);
  if (text.empty()) return 1;
  return ParseWholeNumber<int>(text, 1, kMostTurns);
}

std::string ArchiveLabelOf(const PendingArchive& entry) {
  const fs::path path(entry.path);
  return (path.parent_path().filename() / path.filename()).string();
}

struct ParallelTurns::Turn {
  Turn(const PendingArchive& archive, QueuedRunView& queue, TVariaveis& settings,
       const RunContext& run)
      : entry(archive),
        folder(FolderKeyOf(archive)),
        view(queue, ArchiveLabelOf(archive)),
        context{view, settings, run.clock, run.home, run.state, run.catalogue} {}

  const PendingArchive entry;
  const std::string folder;
  FileNamingView view;
  const RunContext context;
  ArchiveTurn turn;
  std::string databasePath;
  TurnFigures figures;
  std::exception_ptr error;
  std::atomic<bool> ended = false;
  std::thread thread;  // last: started once everything above stands
};

ParallelTurns::ParallelTurns(int slots, const RunContext& run, QueuedRunView& queue,
                             std::string runId)
    : slots_(slots), settings_(run.settings), run_(run), queue_(queue), runId_(std::move(runId)) {}

ParallelTurns::~ParallelTurns() {
  while (!turns_.empty()) {
    try {
      Serve(std::chrono::milliseconds(50));
      run_.view.ProcessEvents();
    } catch (...) {  // the turns are waited for whatever the window does
    }
  }
}

bool ParallelTurns::FolderBusy(const PendingArchive& entry) const {
  const std::string folder = FolderKeyOf(entry);
  for (const auto& turn : turns_) {
    if (turn->folder == folder) return true;
  }
  return false;
}

void ParallelTurns::Start(const PendingArchive& entry) {
  // In the list before its thread starts: a turn that runs is always waited for.
  turns_.push_back(std::make_unique<Turn>(entry, queue_, settings_, run_));
  Turn& t = *turns_.back();
  t.turn.PrepararRestore(settings_);
  t.turn.RunCatalogueStepsWith([this](const std::function<void()>& steps) { calls_.Call(steps); });
  try {
    t.thread = std::thread([this, &t] {
      try {
        const ArchiveNames names = ArchiveTurn::NamesOf(t.entry, t.context.clock.Now());
        t.databasePath = names.databasePath;
        t.turn.ProcessarBackup(t.context, t.entry, names, runId_, t.figures);
      } catch (...) {
        t.error = std::current_exception();
      }
      t.ended = true;
      calls_.Wake();
    });
  } catch (...) {
    turns_.pop_back();
    throw;
  }
  TellCount();
}

std::vector<EndedTurn> ParallelTurns::Serve(std::chrono::milliseconds timeout) {
  calls_.RunWaiting(timeout);
  std::vector<EndedTurn> ended;
  for (auto it = turns_.begin(); it != turns_.end();) {
    Turn& t = **it;
    if (!t.ended) {
      ++it;
      continue;
    }
    t.thread.join();
    ended.push_back({t.entry, t.databasePath, t.figures, t.error});
    it = turns_.erase(it);
  }
  if (!ended.empty()) TellCount();
  return ended;
}

void ParallelTurns::TellCount() {
  try {
    run_.view.SetTurnsInProgress(Running(), slots_);
  } catch (...) {  // only what the window shows
  }
}
