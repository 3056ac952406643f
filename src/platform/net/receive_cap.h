#pragma once
// A cap on the bytes a download receives a second that holds as an average over
// any 10 s. libcurl's own rate limit (CURLOPT_MAX_RECV_SPEED_LARGE) keeps the
// average of a long transfer, but on a plain data connection it reads whatever the
// socket holds, many buffers in a row, before it looks at the limit again; this
// cap, told of every block written, sleeps as soon as the bytes run ahead of it.

#include <chrono>
#include <cstdint>
#include <functional>

/// The rate and receive buffer of a download under a cap, and the waits that keep
/// it there. Not thread-safe.
class ReceiveCap {
 public:
  /// The averaging window over which the cap holds.
  static constexpr std::chrono::seconds kWindow{10};

  /// `bytesPerSecond` above zero: the cap; 0 (or less): none, and Take never waits.
  explicit ReceiveCap(std::int64_t bytesPerSecond);

  /// The receive buffer for libcurl: about 1/50 s of the cap (at least libcurl's
  /// smallest, at most `uncapped`), so that the block of one read is small beside
  /// the window; `uncapped` without a cap.
  long BufferBytes(long uncapped) const;

  /// The rate kept, a little under the cap: what one burst and one block may add
  /// over the window is left free. 0 without a cap.
  std::int64_t Rate() const { return rate_; }

  /// Counts `bytes` just received and, when they run ahead of the rate, sleeps
  /// until they no longer do, calling `duringWait` (when given) at least every
  /// 50 ms; returns false at once when it returns false. At most one buffer of
  /// credit is kept from slower moments.
  bool Take(std::int64_t bytes, const std::function<bool()>& duringWait = {});

  /// Starts afresh (a new transfer): no credit from the time before.
  void Restart();

 private:
  using Clock = std::chrono::steady_clock;

  std::int64_t cap_ = 0;
  std::int64_t burst_ = 0;  // the credit the bucket holds at most: one buffer
  std::int64_t rate_ = 0;
  double credit_ = 0;  // bytes that may come at once now; below zero: ahead of the rate
  Clock::time_point last_{};
};
