#pragma once
// Ends a call of the client library that waits on a silent server. The client
// library blocks in a read on its socket for as long as the connection stays
// open, and has no time-out of its own for the services interface; a watchdog
// thread shuts down the sockets that the attachment opened once a call has gone
// unanswered past the limit, and the call then returns with a network error.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/firebird/fb_error.h"

namespace fb {

/// The server answered nothing within the silence limit; the call was ended.
class SilenceError : public FirebirdError {
 public:
  SilenceError() : FirebirdError("O servidor Firebird não responde") {}
};

/// A socket of this process, known by its descriptor and its inode, so that a
/// descriptor number reused for another file is never touched.
struct SocketRef {
  int fd = -1;
  unsigned long long inode = 0;
  bool operator==(const SocketRef&) const = default;
};

/// The TCP sockets of this process connected to `port` of any host.
std::vector<SocketRef> SocketsToPort(int port);
/// Shuts down, in both directions, each of `sockets` that is still the same socket.
void ShutDownSockets(const std::vector<SocketRef>& sockets) noexcept;

/// The sockets to `port` opened while an attach runs: the process-wide lock keeps
/// every other attach of this layer out meanwhile, so the new sockets are that
/// attachment's own.
class AttachSockets {
 public:
  explicit AttachSockets(int port);
  /// The sockets to the port that were not there when this object was made.
  std::vector<SocketRef> New() const;

 private:
  std::unique_lock<std::mutex> lock_;
  int port_;
  std::vector<SocketRef> before_;
};

/// One watchdog thread for the calls of one attachment, one call at a time.
class SilenceWatchdog {
 public:
  explicit SilenceWatchdog(std::chrono::milliseconds limit);
  ~SilenceWatchdog();
  SilenceWatchdog(const SilenceWatchdog&) = delete;
  SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

  /// Runs `call`. When it has not returned within the limit, `end` runs once on
  /// the watchdog's thread and must make the call return (it runs while the call
  /// is still inside, never after). When `end` ran, Run throws SilenceError once
  /// the call has returned, whatever the call returned or threw.
  void Run(const std::function<void()>& call, const std::function<void()>& end);

  /// True once a call of this watchdog was ended for silence: the connection is
  /// broken for good.
  bool Fired() const;

 private:
  void Loop();

  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool armed_ = false;
  bool fired_ = false;
  std::chrono::steady_clock::time_point deadline_;
  const std::function<void()>* end_ = nullptr;
  std::thread thread_;
};

/// The port of an address "host/port" (3050, the client library's default,
/// without one).
int PortOfAddress(const std::string& address);

}  // namespace fb
