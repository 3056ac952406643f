#include "platform/os/home_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

std::optional<fs::path> AccountConfigFolder() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  // Services may start without HOME; the account database still knows the folder.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

fs::path DefaultHomeFolder(const fs::path& executableFolder) {
  std::error_code ec;
  if (fs::exists(executableFolder / "config.ini", ec)) return executableFolder;
  const std::optional<fs::path> config = AccountConfigFolder();
  if (!config) {
    throw std::runtime_error(
        "Esta conta não tem pasta pessoal para as configurações: use --home PASTA.");
  }
  return *config / "sincronizador";
}

void EnsurePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  // Made with its final mode at once: it holds passwords' settings and their key.
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  const int error = errno;
  if (error == EEXIST && fs::is_directory(folder, ec)) return;  // made by another start
  throw std::runtime_error("Não foi possível criar a pasta " + folder.string() + ": " +
                           std::strerror(error));
}
