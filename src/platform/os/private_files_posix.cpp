/*
 * Creates private folders and files and flushes them to disk. A flag marks a folder that mkdtemp
 * really made, so cleanup never touches a name that failed. Cleanup and flushing restore errno,
 * leaving an earlier failure readable. Writing does not flush; that is a separate call.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os/file_descriptor.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

TemporaryFolder::~TemporaryFolder() { Remove(); }

bool TemporaryFolder::Create(const std::string& namePrefix) {
  Remove();
  std::string pattern = namePrefix + "XXXXXX";
  // mkdtemp replaces the X's in place, so the path is taken from the pattern only afterwards.
  made_ = ::mkdtemp(pattern.data()) != nullptr;  // mode 0700
  path_ = pattern;
  return made_;
}

void TemporaryFolder::Remove() noexcept {
  if (!made_) return;
  const int saved = errno;
  std::error_code ec;
  fs::remove_all(path_, ec);
  made_ = false;
  errno = saved;
}

std::optional<SystemCallFailure> WriteNewPrivateFile(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return SystemCallFailure{"open", errno};
  // A write may be short: if 4 of 10 bytes go out, the next pass sends the remaining 6.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemCallFailure{"write", errno};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed explicitly because a delayed write error may surface only here.
  if (!fd.Close()) return SystemCallFailure{"close", errno};
  return std::nullopt;
}

void SyncFile(const fs::path& path) noexcept {
  const int saved = errno;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
  errno = saved;
}

void SyncFolder(const fs::path& folder) noexcept {
  const int saved = errno;
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
  errno = saved;
}
