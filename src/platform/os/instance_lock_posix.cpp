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
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return InstanceLock({}, Outcome::Unavailable);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
    return InstanceLock({}, Outcome::Unavailable);
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    return InstanceLock(std::move(fd), Outcome::Acquired);
  const int err = errno;
  return InstanceLock({}, err == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable);
}

bool IsRefusedStart(const InstanceLock& lock, bool reset) {
  return !reset && lock.outcome() == InstanceLock::Outcome::HeldElsewhere;
}
