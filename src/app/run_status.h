#pragma once

#include <filesystem>

#include "app/command_line.h"

/// --status [--json | --nagios]: checks how fresh the standby is and prints the
/// answer; writes the metrics file when METRICS_FILE is set (a failure to write it
/// is a line on standard error and changes nothing else). Returns 0 all fine, 1
/// some pair late, 2 some critical, 3 when the check itself failed (its message on
/// standard error; with --nagios, the UNKNOWN line on standard output). With
/// --nagios the process ends with the UNKNOWN line 8 s after the start of the check
/// when a server keeps it waiting.
int RunStatus(const CommandLine& cl, const std::filesystem::path& home);
