#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os/file_descriptor.h"
#include "platform/os/file_replace.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // the kernel gives up on a path after as many
constexpr mode_t kNewFileMode = 0600;

// Keeps errno across clean-up calls, so that the caller learns the first failure.
class SavedErrno {
 public:
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int value_;
};

// The file that `path` names once every symbolic link is followed, also when the
// last link leads nowhere yet (the new file is then made where it points).
bool FollowLinks(fs::path path, fs::path& target) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      target = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      errno = ec.value();
      return false;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  errno = ELOOP;
  return false;
}

// A file made with a unique name beside the target; it goes away unless it was
// renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name) : name_(std::move(name)) {
    fd_ = FileDescriptor(::mkostemp(name_.data(), O_CLOEXEC));
    made_ = fd_.valid();
  }
  ~TemporaryFile() {
    const SavedErrno saved;
    fd_.Close();
    if (made_ && !placed_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Made() const { return made_; }
  int Descriptor() const { return fd_.get(); }

  bool WriteAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // close() reports write errors that only show at the end (NFS, quotas).
  bool Close() { return fd_.Close(); }

  bool RenameTo(const fs::path& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return false;
    placed_ = true;
    return true;
  }

 private:
  std::string name_;
  FileDescriptor fd_;
  bool made_ = false;
  bool placed_ = false;
};

// The new file takes the old one's owner, group and mode, so that the account or
// service that reads config.ini still may after a save.
bool CopyOwnerAndMode(int fd, const struct stat* old) {
  if (!old) return ::fchmod(fd, kNewFileMode) == 0;
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
      ::fchown(fd, old->st_uid, old->st_gid) != 0) {
    return false;
  }
  // After fchown, which may clear the set-id bits.
  return ::fchmod(fd, old->st_mode & 07777) == 0;
}

}  // namespace

bool ReplaceFileContents(const fs::path& path, std::string_view bytes) {
  fs::path target;
  if (!FollowLinks(path, target)) return false;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // The rename only needs the folder to be writable; a read-only file must stay
    // read-only, so ask the file itself (without truncating it).
    const FileDescriptor probe(
        ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe.valid()) return false;
  }

  TemporaryFile temp((folder / ("." + target.filename().string() + ".XXXXXX")).string());
  if (!temp.Made()) return false;
  if (!CopyOwnerAndMode(temp.Descriptor(), exists ? &old : nullptr)) return false;
  if (!temp.WriteAll(bytes)) return false;
  if (::fsync(temp.Descriptor()) != 0) return false;
  if (!temp.Close()) return false;
  if (!temp.RenameTo(target)) return false;
  // Makes the rename itself survive a crash. The new contents are already in
  // place, so a failure here is not a failed save.
  SyncFolder(folder);
  return true;
}
