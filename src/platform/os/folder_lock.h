#pragma once
// The lock of a folder that one run works in: an advisory lock (flock) on a lock
// file inside the folder. Whoever holds it, whatever account or installation it
// runs under, is the only one at work there; another holder is refused, not
// waited for. The lock goes with the holder: on destruction, and when the process
// ends however it ends. Child processes do not inherit it.

#include <filesystem>

#include "platform/os/file_descriptor.h"

class FolderLock {
 public:
  /// The lock file's name inside the folder.
  static constexpr const char* kFileName = ".sincronizador.lock";

  /// Names the folder; takes nothing yet.
  explicit FolderLock(std::filesystem::path folder);
  FolderLock(FolderLock&& other) noexcept = default;
  FolderLock& operator=(FolderLock&& other) noexcept = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  /// Takes the lock without waiting: true when this object now holds it (or held
  /// it already), false when another holder has it. Creates the lock file when it
  /// is missing. Throws std::runtime_error with the user's text when the lock file
  /// cannot be opened (a missing folder, no permission, something other than a
  /// plain file in its place).
  bool TryAcquire();

  /// Gives the lock back; nothing happens when it is not held.
  void Release() noexcept;

  bool Held() const { return fd_.valid(); }
  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path LockFile() const { return folder_ / kFileName; }

 private:
  std::filesystem::path folder_;
  FileDescriptor fd_;  // open and locked while held; closing it gives the lock back
};
