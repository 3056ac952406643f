#pragma once

#include <utility>

/// Owns one POSIX file descriptor and closes it when it goes. Negative values hold
/// nothing. Closing in the destructor keeps errno as it was, so that a caller
/// unwinding after a failed call still reads that call's error. Not thread-safe.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  /// Hands the descriptor over; this object then holds nothing.
  int Release() noexcept { return std::exchange(fd_, -1); }
  /// Closes now. Returns false when close() failed (errno tells why): some file
  /// systems report a failed write only there. Holding nothing is no failure.
  bool Close() noexcept;

 private:
  int fd_ = -1;
};
