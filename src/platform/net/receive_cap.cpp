#include "platform/net/receive_cap.h"

#include <algorithm>
#include <thread>

namespace {

// The parts of a second of the cap one buffer holds.
constexpr std::int64_t kBufferParts = 50;
// libcurl's smallest receive buffer.
constexpr long kSmallestBuffer = 1024;
constexpr long kLargestBuffer = 512 * 1024;
// The longest sleep between two calls of the caller's callback during a wait.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

}  // namespace

ReceiveCap::ReceiveCap(std::int64_t bytesPerSecond)
    : cap_(std::max<std::int64_t>(bytesPerSecond, 0)) {
  if (cap_ == 0) return;
  burst_ = BufferBytes(kLargestBuffer);
  // Over any window the bytes are at most the rate's, one bucket of credit and one
  // block written before the wait: the rate leaves room for the last two.
  // Rounded up, so that the room left is never short.
  const std::int64_t room = (2 * burst_ + kWindow.count() - 1) / kWindow.count();
  rate_ = std::max<std::int64_t>(1, cap_ - room);
  Restart();
}

long ReceiveCap::BufferBytes(long uncapped) const {
  if (cap_ == 0) return uncapped;
  return static_cast<long>(std::clamp<std::int64_t>(cap_ / kBufferParts, kSmallestBuffer,
                                                    std::max(uncapped, kSmallestBuffer)));
}

void ReceiveCap::Restart() {
  credit_ = 0;
  last_ = Clock::now();
}

bool ReceiveCap::Take(std::int64_t bytes, const std::function<bool()>& duringWait) {
  if (cap_ == 0) return true;
  const Clock::time_point now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  credit_ = std::min(credit_ + elapsed * static_cast<double>(rate_), static_cast<double>(burst_));
  credit_ -= static_cast<double>(bytes);
  if (credit_ >= 0) return true;
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(-credit_ / static_cast<double>(rate_)));
  const Clock::time_point end = now + wait;
  for (;;) {
    if (duringWait && !duringWait()) return false;
    const Clock::time_point at = Clock::now();
    if (at >= end) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - at, kWaitStep));
  }
  // The wait earned exactly the debt back; time beyond it counts from here on.
  last_ = end;
  credit_ = 0;
  return true;
}
