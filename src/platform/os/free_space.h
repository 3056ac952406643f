#pragma once
// How much room a file system has left, as an unprivileged writer sees it.

#include <cstdint>
#include <filesystem>

/// The file system that holds a path, in bytes.
struct FileSystemSpace {
  std::uint64_t available = 0;  // what a process without root may still write
  std::uint64_t total = 0;      // the file system's whole size
  std::uint64_t device = 0;     // which file system: equal for paths on the same one
};

/// The file system of `path`, which must exist. Throws std::runtime_error with the
/// system's text when it cannot be asked.
FileSystemSpace SpaceOf(const std::filesystem::path& path);
