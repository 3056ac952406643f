#pragma once
// The downloads of an overlapped run: a thread of their own fetches the selected
// uploads one after the other while the run's thread works on the archives
// already fetched, so that the network and the database server are busy at the
// same time. One download at a time, for one archive turn at a time or for
// several (PARALLEL_TURNS). The worker never touches the catalogue or the run's
// view: its outcomes and its log lines wait in order until the run's thread takes
// them.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/ftp_client.h"
#include "sync/download/queued_run_view.h"
#include "sync/download/upload_fetch.h"
#include "sync/run_state.h"

class DownloadWorker {
 public:
  /// Starts fetching `uploads` (selection order, `ftp` connected when there are
  /// any) into `targetPath`, leaving `minFreeMb` (MIN_FREE_MB) free there, with its
  /// log lines and progress going to `calls`.
  /// `ftp`, `state` and `calls` must outlive the worker, and nothing else may use
  /// `ftp` until it is gone.
  DownloadWorker(FtpClient& ftp, std::vector<SelectedUpload> uploads, std::string targetPath,
                 std::string minFreeMb, const RunState& state, QueuedRunView& calls);
  /// Ends a transfer in progress (the partial file stays, as after Stop) and
  /// waits for the thread.
  ~DownloadWorker();
  DownloadWorker(const DownloadWorker&) = delete;
  DownloadWorker& operator=(const DownloadWorker&) = delete;

  /// The next outcome, in selection order. While it waits, the worker's calls
  /// go on to `view` and the window's events are processed every 50 ms. Nothing
  /// once every upload was fetched. Throws std::runtime_error with the text of the
  /// failure that ended the downloads (a failed download, Stop).
  std::optional<FetchOutcome> Next(RunView& view);

  /// The next outcome when one is waiting, without waiting for it; the worker's
  /// calls go on to `view` first. Once the downloads have ended and every outcome
  /// was taken, sets `ended` and, when a failure ended them, throws as Next does;
  /// both are decided together, so a failure is never missed.
  std::optional<FetchOutcome> Poll(RunView& view, bool& ended);

  /// The archives fetched so far (present locally), in selection order, whether
  /// or not the run's thread took them yet.
  PendingArchiveList Downloaded();

  /// True once every upload was fetched without a failure (outcomes may still be
  /// waiting to be taken).
  bool AllFetched();

  /// The run's thread is done with the archive of the last present outcome it
  /// took: its file may be fetched again (two uploads of one run that land on one
  /// local path wait for each other).
  void TurnEnded();

 private:
  void Work(std::vector<SelectedUpload> uploads, std::string targetPath, std::string minFreeMb);
  void WaitForTurnsToEnd();
  bool Stopping() const;

  FtpClient& ftp_;
  const RunState& state_;
  QueuedRunView& calls_;
  std::atomic<bool> abort_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FetchOutcome> outcomes_;
  bool finished_ = false;
  std::optional<std::string> failure_;
  PendingArchiveList downloaded_;
  long presentHandedOver_ = 0;
  long turnsEnded_ = 0;

  std::thread thread_;  // last: started once everything above stands
};
