#include "sync/download/download_worker.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "sync/run_context.h"

namespace {

// How often the run's thread, waiting for a download, lets the window breathe.
constexpr auto kEventsInterval = std::chrono::milliseconds(50);

}  // namespace

DownloadWorker::DownloadWorker(FtpClient& ftp, std::vector<SelectedUpload> uploads,
                               std::string targetPath, std::string minFreeMb, const RunState& state,
                               QueuedRunView& calls)
    : ftp_(ftp),
      state_(state),
      calls_(calls),
      thread_(&DownloadWorker::Work, this, std::move(uploads), std::move(targetPath),
              std::move(minFreeMb)) {}

// The flag must be set before the join, or the destructor would wait for the remaining downloads.
DownloadWorker::~DownloadWorker() {
  abort_ = true;
  changed_.notify_all();
  thread_.join();
}

bool DownloadWorker::Stopping() const { return abort_ || state_.StopRequested(); }

void DownloadWorker::Work(std::vector<SelectedUpload> uploads, std::string targetPath,
                          std::string minFreeMb) {
  // Kept local until the end and published together with finished_ under the lock, so Next never
  // sees the end without its cause.
  std::optional<std::string> failure;
  try {
    const FetchTarget target{
        .ftp = ftp_,
        .log = calls_,
        .targetPath = std::move(targetPath),
        .stopRequested = [this] { return Stopping(); },
        // No window here: the run's thread processes its events while it waits.
        .processEvents = nullptr,
        .nameTheFileInEveryLine = true,
        .waitForQuietFolders = [this] { WaitForTurnsToEnd(); },
        .minFreeMb = std::move(minFreeMb),
    };
    FetchUploads(target, uploads, [this](FetchOutcome outcome) {
      const std::lock_guard lock(mutex_);
      if (outcome.kind == FetchOutcome::Kind::kPresent) {
        // Only present outcomes count, since only they are followed by a TurnEnded.
        ++presentHandedOver_;
        // Copied before the outcome is moved into the queue below.
        downloaded_.push_back(outcome.entry);
      }
      outcomes_.push_back(std::move(outcome));
      changed_.notify_all();
    });
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    // An exception leaving a thread's function would terminate the process, so whatever is thrown
    // becomes a text that Next throws again.
    failure = "Erro desconhecido no download";
  }
  const std::lock_guard lock(mutex_);
  finished_ = true;
  failure_ = std::move(failure);
  changed_.notify_all();
}

void DownloadWorker::WaitForTurnsToEnd() {
  std::unique_lock lock(mutex_);
  // Stop is a flag, not an event: look at it now and then.
  while (turnsEnded_ < presentHandedOver_ && !Stopping()) {
    changed_.wait_for(lock, kEventsInterval);
  }
  if (Stopping()) throw std::runtime_error(kCanceledByUser);
}

PendingArchiveList DownloadWorker::Downloaded() {
  const std::lock_guard lock(mutex_);
  return downloaded_;
}

bool DownloadWorker::AllFetched() {
  const std::lock_guard lock(mutex_);
  return finished_ && !failure_;
}

// Call it once per present outcome: a missing call keeps WaitForTurnsToEnd waiting until Stop, and
// an extra one lets it return early.
void DownloadWorker::TurnEnded() {
  const std::lock_guard lock(mutex_);
  ++turnsEnded_;
  changed_.notify_all();
}

std::optional<FetchOutcome> DownloadWorker::Next(RunView& view) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kEventsInterval, [this] { return !outcomes_.empty() || finished_; });
      if (!outcomes_.empty() || finished_) break;
    }
    calls_.PassTo(view);
    view.ProcessEvents();
  }
  // An outcome, or the end of the downloads.
  bool ended = false;
  return Poll(view, ended);
}

std::optional<FetchOutcome> DownloadWorker::Poll(RunView& view, bool& ended) {
  std::unique_lock lock(mutex_);
  if (!outcomes_.empty()) {
    FetchOutcome outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    lock.unlock();
    calls_.PassTo(view);
    return outcome;
  }
  ended = finished_;
  const std::optional<std::string> failure = finished_ ? failure_ : std::nullopt;
  lock.unlock();
  calls_.PassTo(view);
  if (failure) throw std::runtime_error(*failure);
  return std::nullopt;
}
