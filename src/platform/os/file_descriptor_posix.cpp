/*
 * Ends a descriptor's ownership by destruction, move assignment or explicit close.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/os/file_descriptor.h"

FileDescriptor::~FileDescriptor() {
  if (fd_ < 0) return;
  const int saved = errno;
  ::close(fd_);
  errno = saved;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    FileDescriptor old(std::exchange(fd_, other.Release()));
  }
  return *this;
}

bool FileDescriptor::Close() noexcept {
  if (fd_ < 0) return true;
  // Released before closing, so the destructor cannot close the same number again.
  return ::close(Release()) == 0;
}
