#include "platform/os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/os/file_descriptor.h"

namespace {

std::runtime_error OpenFailure(const std::filesystem::path& file, int error) {
  return std::runtime_error("Não foi possível abrir o arquivo de trava " + file.string() + ": " +
                            std::strerror(error));
}

}  // namespace

FolderLock::FolderLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool FolderLock::TryAcquire() {
  if (Held()) return true;
  const std::filesystem::path file = LockFile();
  // O_NOFOLLOW: a symbolic link planted in the folder must not make us create or
  // lock another file. O_NONBLOCK: a FIFO in its place must not hang the open.
  // O_CLOEXEC: the tools a run starts must not inherit the lock. The file is
  // shared by the accounts that work in the folder (its group); one that may only
  // read it can lock it all the same.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0660));
  if (!fd.valid() && errno == EACCES) fd = FileDescriptor(::open(file.c_str(), O_RDONLY | kFlags));
  if (!fd.valid()) throw OpenFailure(file, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OpenFailure(file, errno);
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error("O arquivo de trava " + file.string() + " não é um arquivo comum.");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return false;
    throw std::runtime_error("Não foi possível travar o arquivo " + file.string() + ": " +
                             std::strerror(error));
  }
  fd_ = std::move(fd);
  return true;
}

void FolderLock::Release() noexcept {
  // Closing the only descriptor of the open file gives the lock back.
  fd_ = FileDescriptor();
}
