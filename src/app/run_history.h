#pragma once

#include <filesystem>

#include "app/command_line.h"

/// --history [--json] [--days N]: prints the turns of the last N days from the
/// history of the home folder, newest first. Reads only and takes no lock: works
/// while a run writes. No history file is an empty list. Returns 0, or 1 when the
/// history could not be read (its message on standard error).
int RunHistory(const CommandLine& cl, const std::filesystem::path& home);
