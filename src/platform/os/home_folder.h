#pragma once
// Where the program keeps its own files (config.ini, the log files, the extraction
// tools) when no --home names a folder: beside the executable for a portable copy,
// in the account's configuration folder for an installed one.

#include <filesystem>
#include <optional>

/// The folder of the running executable.
std::filesystem::path ExecutableFolder();

/// The account's configuration folder: $XDG_CONFIG_HOME when it is an absolute
/// path, else $HOME/.config, else the home folder of the account database plus
/// .config. Empty when the account has no home folder.
std::optional<std::filesystem::path> AccountConfigFolder();

/// The home folder used without --home: `executableFolder` when it holds a
/// config.ini (a portable copy), else AccountConfigFolder()/sincronizador. Looks
/// only; creates nothing. Throws std::runtime_error with the user's text when the
/// account has no configuration folder.
std::filesystem::path DefaultHomeFolder(const std::filesystem::path& executableFolder);

/// Creates `folder` with mode 0700 (its missing parents with the usual mode) when
/// it does not exist; an existing folder is left as it is. Throws
/// std::runtime_error with the user's text when it cannot be made.
void EnsurePrivateFolder(const std::filesystem::path& folder);
