#pragma once
// The single-instance guard: an advisory lock on a file in the login's runtime
// folder, so programs started in the same login see each other and other users'
// do not. The lock is released when the process ends, however it ends.

#include <filesystem>
#include <string>

#include "platform/os/file_descriptor.h"

class InstanceLock {
 public:
  enum class Outcome {
    Acquired,       // this process now holds the guard
    HeldElsewhere,  // another process of this login holds it
    Unavailable,    // the lock file could not be opened: run without a guard
  };

  /// Tries, without waiting, to take the guard called `name`. The lock file lies in
  /// $XDG_RUNTIME_DIR, else in the system's temporary folder with the user id in
  /// its name.
  static InstanceLock TryAcquire(const std::string& name);

  /// Same, with the lock file's folder given (tests).
  static InstanceLock TryAcquire(const std::string& name, const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept = default;

  Outcome outcome() const { return outcome_; }

 private:
  InstanceLock(FileDescriptor fd, Outcome outcome) : fd_(std::move(fd)), outcome_(outcome) {}
  FileDescriptor fd_;  // holds the lock while open
  Outcome outcome_ = Outcome::Unavailable;
};

/// The start-up rule of the guard: a start whose first argument is RESET is never
/// refused; any other start is refused while another instance of this login
/// holds the guard. A start with RESET and no other instance takes the guard, so
/// later starts without RESET are refused.
bool IsRefusedStart(const InstanceLock& lock, bool reset);
