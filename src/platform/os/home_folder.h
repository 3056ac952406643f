#pragma once

#include <filesystem>

/// The folder of the running executable: where config.ini, the log files and the
/// extraction tools lie unless --home names another.
std::filesystem::path ExecutableFolder();
