#pragma once
// Private scratch space of the program: temporary folders and new files that only
// this account may read, and flushing a folder's entries to the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// A new folder with a unique name, readable by this account only (mode 0700),
/// removed with everything in it when the object goes. Not thread-safe.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  /// Makes the folder `namePrefix` followed by six random characters, e.g.
  /// "/tmp/work-" gives "/tmp/work-a1B2c3". Returns false when it could not (errno
  /// tells why; Path() is then the name last tried). A folder made before by this
  /// object is removed first.
  bool Create(const std::string& namePrefix);

  /// The folder made, or the name last tried when Create failed.
  const std::filesystem::path& Path() const { return path_; }

 private:
  void Remove() noexcept;

  std::filesystem::path path_;
  bool made_ = false;
};

/// The system call that failed and its error number.
struct SystemCallFailure {
  std::string_view call;  // "open", "write" or "close"
  int error = 0;
};

/// Creates the file `path`, which must not exist yet, with mode 0600 and the
/// contents `bytes`. Returns the failure, if any; a file created before a failed
/// write stays, as far as it was written.
std::optional<SystemCallFailure> WriteNewPrivateFile(const std::filesystem::path& path,
                                                     std::string_view bytes);

/// Flushes the file at `path` to the disk, so that a power cut after a later
/// rename finds its bytes under the new name. Best effort: errors are ignored.
void SyncFile(const std::filesystem::path& path) noexcept;

/// Flushes a folder's entries (files created, renamed or removed in it) to the
/// disk, so that they survive a crash. Best effort: a folder that cannot be opened
/// or flushed is left as it is, and errno is kept.
void SyncFolder(const std::filesystem::path& folder) noexcept;
