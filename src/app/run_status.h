#pragma once

#include <filesystem>

#include "app/command_line.h"

/// --status [--json]: checks how fresh the standby is and prints the answer.
/// Returns 0 all fine, 1 some pair late, 2 some critical, 3 when the check itself
/// failed (its message on standard error).
int RunStatus(const CommandLine& cl, const std::filesystem::path& home);
