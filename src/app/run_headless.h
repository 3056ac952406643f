#pragma once

#include "app/command_line.h"

/// Runs the headless modes (--once, --service) and returns the exit status.
int RunHeadless(const CommandLine& cl, const std::filesystem::path& home);
