#pragma once
// The program's command line:
//   sincronizador [RESET] [--home DIR] [--once | --service] [--version] [--help]
//   sincronizador --status [--json | --nagios] [--home DIR]
//   sincronizador --history [--json] [--days N] [--home DIR]

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class RunMode { Desktop, Once, Service, Status, History };

struct CommandLine {
  bool reset = false;  // RESET as the first argument, in any letter case
  std::optional<std::filesystem::path> home;
  RunMode mode = RunMode::Desktop;
  bool version = false;
  bool help = false;
  bool json = false;    // --status, --history: one JSON document instead of the table
  bool nagios = false;  // --status: a monitoring plugin's output
  int days = 30;        // --history: the turns of the last this many days
};

/// True when the arguments ask for --status: then every failure, a bad command
/// line included, ends with the status check's own exit status.
bool AsksForStatus(const std::vector<std::string>& args);

/// Parses the arguments after the program name. RESET counts only as the first
/// argument; other plain words are ignored. Throws std::runtime_error with the
/// user's text on an unknown option or a missing value.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

/// The text printed by --help; `defaultHome`, when not empty, names the folder
/// used without --home.
std::string UsageText(const std::string& defaultHome);
