/*
 * Lets a second thread break a client call that waits too long, by shutting down the sockets the
 * call depends on. AttachSockets finds those sockets by comparing the process's connections to a
 * port before and after an attach. SilenceWatchdog::Run sets a deadline, makes the call on the
 * caller's thread and then disarms; Loop sleeps until armed and runs the end function if the
 * deadline passes first. Both threads share the flags, deadline and end pointer under one mutex. A
 * fired watchdog stays fired, so later Run calls throw at once.
 */
#include "platform/firebird/fb_silence.h"

#include <algorithm>
#include <string>

#include "common/whole_number.h"

#ifdef __linux__
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace fb {

namespace {

constexpr int kDefaultPort = 3050;

std::mutex& AttachMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// "host/3051" gives 3051; "host", or a port that does not parse, gives 3050.
int PortOfAddress(const std::string& address) {
  const auto slash = address.rfind('/');
  if (slash == std::string::npos) return kDefaultPort;
  return ParseWholeNumber<int>(address.substr(slash + 1)).value_or(kDefaultPort);
}

#ifdef __linux__

std::vector<SocketRef> SocketsToPort(int port) {
  std::vector<SocketRef> sockets;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return sockets;
  // The listing also contains the descriptor that opendir itself holds, which is skipped below.
  const int ownFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and ".." too, since they are not numbers.
    if (end == entry->d_name || *end != '\0' || fd == ownFd) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Fails for a socket without a peer, such as a listening one.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      continue;
    }
    // Stays -1 for other families, such as Unix sockets, so they do not match a real port.
    int peerPort = -1;
    if (peer.ss_family == AF_INET) {
      peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    }
    if (peerPort == port) sockets.push_back({static_cast<int>(fd), info.st_ino});
  }
  closedir(dir);
  return sockets;
}

void ShutDownSockets(const std::vector<SocketRef>& sockets) noexcept {
  for (const SocketRef& socket : sockets) {
    struct stat info {};
    if (fstat(socket.fd, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_ino != socket.inode) {
      continue;
    }
    // Shut down, not closed: a blocked read returns, while the descriptor still belongs to the
    // client library.
    shutdown(socket.fd, SHUT_RDWR);
  }
}

#else

// Elsewhere the sockets of the client library are not found: a silent server is
// then waited for as the client library waits.
std::vector<SocketRef> SocketsToPort(int) { return {}; }
void ShutDownSockets(const std::vector<SocketRef>&) noexcept {}

#endif

// Members are initialized in declaration order, so the lock is held before the snapshot is taken.
AttachSockets::AttachSockets(int port)
    : lock_(AttachMutex()), port_(port), before_(SocketsToPort(port)) {}

std::vector<SocketRef> AttachSockets::New() const {
  std::vector<SocketRef> fresh;
  for (const SocketRef& socket : SocketsToPort(port_)) {
    if (std::find(before_.begin(), before_.end(), socket) == before_.end()) {
      fresh.push_back(socket);
    }
  }
  return fresh;
}

// The thread is the last member declared, so what Loop reads is ready before it starts.
SilenceWatchdog::SilenceWatchdog(std::chrono::milliseconds limit)
    : limit_(limit), thread_([this] { Loop(); }) {}

SilenceWatchdog::~SilenceWatchdog() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool SilenceWatchdog::Fired() const {
  const std::lock_guard lock(mutex_);
  return fired_;
}

void SilenceWatchdog::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      // The wait can end early or for a new call, so the loop checks the flags and the deadline
      // again after it.
      wake_.wait_until(lock, deadline_);
      continue;
    }
    // Still under the lock: the call cannot be disarmed, and its sockets cannot
    // be closed by a detach, while they are being shut down.
    fired_ = true;
    armed_ = false;
    if (end_) (*end_)();
  }
}

void SilenceWatchdog::Run(const std::function<void()>& call, const std::function<void()>& end) {
  {
    const std::lock_guard lock(mutex_);
    if (fired_) throw SilenceError();
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    // Points at the caller's argument, which stays valid because Run disarms before it leaves.
    end_ = &end;
  }
  wake_.notify_all();
  const auto disarm = [this] {
    // Waits here if the watchdog is running the end function, so the value returned is final for
    // this call.
    const std::lock_guard lock(mutex_);
    armed_ = false;
    end_ = nullptr;
    return fired_;
  };
  try {
    call();
  } catch (...) {
    if (disarm()) throw SilenceError();
    throw;
  }
  if (disarm()) throw SilenceError();
}

}  // namespace fb
