#include "sync/download/download_progress.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "common/fault_point.h"

namespace {

constexpr auto kEventsInterval = std::chrono::milliseconds(100);
constexpr auto kStatusInterval = std::chrono::seconds(1);

}  // namespace

// Works in whole tenths so that the comma can be placed by hand: 1536 becomes 1.5, then 15 tenths,
// then "1,5 KB". Negative counts leave by the first return, as plain bytes.
std::string FormatByteCount(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  constexpr int kLastUnit = static_cast<int>(std::size(kUnits)) - 1;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  int unit = 0;
  double value = static_cast<double>(bytes);
  // Stops at the last unit, so larger counts stay in PB with more digits.
  while (value >= 1024.0 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
  }
  // 1023,96 KB rounds to 1024,0 KB: say 1,0 MB instead.
  long long tenths = std::llround(value * 10.0);
  if (tenths >= 10240 && unit < kLastUnit) {
    ++unit;
    // Recomputed from the unrounded value: 1023.96 / 1024 * 10 is about 9.9996, which rounds to 10
    // tenths, "1,0".
    tenths = std::llround(value / 1024.0 * 10.0);
  }
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string DownloadStatusText(const std::string& fileName, std::int64_t done, std::int64_t total,
                               double bytesPerSecond) {
  std::string text = fileName + ": " + FormatByteCount(done);
  if (total > 0) {
    // The division truncates, so 100% appears only once done reaches the total; a done beyond the
    // total is held at 100.
    const std::int64_t percent = done >= total ? 100 : done * 100 / total;
    text += " de " + FormatByteCount(total) + " (" + std::to_string(percent) + "%)";
  }
  const auto rate = static_cast<std::int64_t>(std::llround(std::max(bytesPerSecond, 0.0)));
  return text + " " + FormatByteCount(rate) + "/s";
}

DownloadProgress::DownloadProgress(RunLog& log, std::function<void()> processEvents,
                                   std::function<bool()> stopRequested, std::string fileName,
                                   std::int64_t expectedSize, std::int64_t startsAt)
    : log_(log),
      processEvents_(std::move(processEvents)),
      stopRequested_(std::move(stopRequested)),
      fileName_(std::move(fileName)),
      total_(expectedSize),
      startsAt_(startsAt),
      start_(SteadyClock::now()),
      lastEvents_(start_),
      lastStatus_(start_) {}

bool DownloadProgress::operator()(std::int64_t done, std::int64_t total) {
  if (done > 0) FaultPoint("download");
  if (total > 0) total_ = total;
  if (done > 0 && total_ > 0 && done >= total_ / 2) FaultPoint("download-half");
  const auto now = SteadyClock::now();
  if (now - lastEvents_ >= kEventsInterval) {
    lastEvents_ = now;
    if (processEvents_) processEvents_();
  }
  if (stopRequested_()) return false;
  if (now - lastStatus_ >= kStatusInterval) {
    lastStatus_ = now;
    log_.SetStatusText(DownloadStatusText(fileName_, done, total_, BytesPerSecond(done, now)));
  }
  return true;
}

void DownloadProgress::Finish(std::int64_t done) {
  const auto now = SteadyClock::now();
  log_.SetStatusText(DownloadStatusText(fileName_, done, total_, BytesPerSecond(done, now)));
}

double DownloadProgress::BytesPerSecond(std::int64_t done, SteadyClock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  return seconds > 0 ? static_cast<double>(std::max<std::int64_t>(done - startsAt_, 0)) / seconds
                     : 0.0;
}
