#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/os/instance_lock.h"

namespace {

std::filesystem::path DefaultFolder(std::string& fileName) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return runtime;
  }
  // A shared temporary folder: the user id keeps logins apart.
  fileName += "-" + std::to_string(getuid());
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::string FileNameFor(const std::string& name) {
  // The guard's name may hold characters that don't belong in a file name.
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (plain) out += c;
  }
  return out.empty() ? "instance" : out;
}

}  // namespace

InstanceLock InstanceLock::TryAcquire(const std::string& name) {
  std::string fileName = FileNameFor(name);
  const auto folder = DefaultFolder(fileName);
  return TryAcquire(fileName, folder);
}

InstanceLock InstanceLock::TryAcquire(const std::string& name,
                                      const std::filesystem::path& folder) {
  const auto path = folder / (FileNameFor(name) + ".lock");
  // O_NOFOLLOW: in a shared temporary folder a planted symbolic link must not
  // make us create or lock another file. O_CLOEXEC: child processes (the
  // extraction tools) must not inherit the guard.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock(-1, Outcome::Unavailable);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return InstanceLock(-1, Outcome::Unavailable);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, Outcome::Acquired);
  const int err = errno;
  ::close(fd);
  return InstanceLock(-1, err == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), outcome_(other.outcome_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = other.outcome_;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool IsRefusedStart(const InstanceLock& lock, bool reset) {
  return !reset && lock.outcome() == InstanceLock::Outcome::HeldElsewhere;
}
