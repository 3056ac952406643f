#pragma once
// The run hook: a program of the operator's, started after a run's close-out with
// the run's figures in its environment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// What the hook is told about the run.
struct RunHookFacts {
  std::string runId;
  bool failed = false;  // SINCRONIZADOR_RESULT: 0 without errors, 1 with (the exit code of --once)
  int synchronized = 0;
  int archivesFailed = 0;
  std::filesystem::path logFile;
  int warnings = 0;
};

/// What came of the hook.
struct RunHookResult {
  /// What it wrote (standard output and error together), one entry per line.
  std::vector<std::string> output;
  /// The "{warning}" line for the run log when it could not be started, did not
  /// end with status 0, or was ended at the time limit; absent when it went well.
  std::optional<std::string> warning;
};

/// The environment of the hook: the locale, PATH, HOME, the user's names, TZ and
/// TMPDIR of this process (nothing else of it, so no secret can leak through),
/// and the SINCRONIZADOR_* figures.
std::vector<std::string> RunHookEnvironment(const RunHookFacts& facts);

/// Starts `hook` (no shell, no arguments; a name without a slash is looked up on
/// PATH) in a session of its own with /dev/null as input, and waits for it at most
/// `timeLimit`, after which it gets SIGTERM and, 5 s (or the limit, if shorter)
/// later, SIGKILL. Throws nothing; every failure is in the result's warning.
RunHookResult RunRunHook(const std::filesystem::path& hook, const RunHookFacts& facts,
                         std::chrono::milliseconds timeLimit = std::chrono::seconds(60));
