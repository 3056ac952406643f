#pragma once
// The progress of one download as the run shows it. A long transfer must not
// freeze the window: the window gets to handle its events (Stop among them) about
// ten times a second, and the status bar shows how far the file has come about
// once a second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/run_log.h"

/// A byte count for people: "512 B", "1,5 KB", "512,0 MB", "1,0 GB" (units of 1024,
/// one decimal after a comma above 1023 bytes).
std::string FormatByteCount(std::int64_t bytes);

/// The status text of a download, e.g. "CLI01_20240101_FBK.zip: 512,0 MB de 1,0 GB
/// (50%) 150,3 MB/s"; without a known total "CLI01_20240101_FBK.zip: 512,0 MB
/// 150,3 MB/s".
std::string DownloadStatusText(const std::string& fileName, std::int64_t done, std::int64_t total,
                               double bytesPerSecond);

/// The progress callback of one download. Holds a reference to the log, which
/// must outlive it.
class DownloadProgress {
 public:
  /// `expectedSize` stands for the total while the transfer does not announce one;
  /// `stopRequested` is asked at every call. `processEvents` lets the window handle
  /// its events; empty where there is no window to keep alive (a worker thread).
  /// `startsAt`: the bytes a continued download already had, left out of the rate.
  DownloadProgress(RunLog& log, std::function<void()> processEvents,
                   std::function<bool()> stopRequested, std::string fileName,
                   std::int64_t expectedSize, std::int64_t startsAt = 0);

  /// Called by the transfer as often as it likes. Lets the window handle its events
  /// at most every 100 ms and updates the status text at most every second. Returns
  /// false when the stop flag is set, which ends the transfer.
  bool operator()(std::int64_t done, std::int64_t total);

  /// Shows the final figures of a finished transfer.
  void Finish(std::int64_t done);

 private:
  using SteadyClock = std::chrono::steady_clock;

  double BytesPerSecond(std::int64_t done, SteadyClock::time_point now) const;

  RunLog& log_;
  std::function<void()> processEvents_;
  std::function<bool()> stopRequested_;
  std::string fileName_;
  std::int64_t total_;
  std::int64_t startsAt_;
  SteadyClock::time_point start_;
  SteadyClock::time_point lastEvents_;
  SteadyClock::time_point lastStatus_;
};
