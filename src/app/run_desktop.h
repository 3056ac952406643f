#pragma once

#include "app/command_line.h"

/// Runs the desktop program (window, tray, scheduler) and returns the exit status.
int RunDesktop(int& argc, char** argv, const CommandLine& cl, const std::filesystem::path& home);
