#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/os/free_space.h"

FileSystemSpace SpaceOf(const std::filesystem::path& path) {
  struct statvfs fs {};
  struct stat st {};
  if (::statvfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error("Não foi possível consultar o espaço livre em " + path.string() +
                             ": " + std::strerror(errno));
  }
  // f_bavail, not f_bfree: the blocks kept for root are no room for a database
  // server that does not run as root.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return {static_cast<std::uint64_t>(fs.f_bavail) * unit,
          static_cast<std::uint64_t>(fs.f_blocks) * unit, static_cast<std::uint64_t>(st.st_dev)};
}
