#pragma once
// Running a console program as a child process and reading what it writes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/console_output.h"

/// What RunChildProcess learned about the pipe and the child. Error numbers are
/// the system's (errno values).
struct ChildProcessRun {
  bool pipeCreated = false;  // false: nothing was started, `startError` says why
  bool started = false;
  int startError = 0;   // why the pipe or the child could not be made
  int readError = 0;    // the error that ended the reading (EPIPE: the pipe's end)
  bool waited = false;  // false when the child's end could not be learned
  int waitError = 0;
  bool exited = false;  // true: ended by itself with `exitStatus`; false: by `signal`
  int exitStatus = 0;
  int signal = 0;
  bool timedOut = false;  // still running at the time limit, so its session was ended
};

/// What may differ from a plain run of RunChildProcess.
struct ChildProcessOptions {
  /// The child's whole environment, "NAME=value" each; absent: this process's own.
  std::optional<std::vector<std::string>> environment;
  /// Zero: no limit. Otherwise, when the child's pipe is still open at the limit,
  /// its session gets SIGTERM, and SIGKILL `killGrace` later; the reading stops
  /// one second after that even if a process that left the session holds the pipe.
  std::chrono::milliseconds timeLimit{0};
  std::chrono::milliseconds killGrace{std::chrono::seconds(5)};
};

/// Starts the program `args[0]` (looked up on PATH; never through a shell) with
/// the arguments that follow, in `workingFolder` (unless empty), hands everything
/// it writes to `output` and waits for its end. The child gets a session of its
/// own, so it has no controlling terminal and cannot open /dev/tty to ask for
/// anything, and /dev/null as standard input; its standard output and error share
/// one pipe, read in pieces of at most `output.ReadSize()` bytes until the child
/// closes it, then `output.Finish()` is called. Throws nothing of its own; an empty
/// `args` is a program that cannot be started (ENOENT).
ChildProcessRun RunChildProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& workingFolder, OutputSink& output);

/// The same with an environment and a time limit of the caller's choice.
ChildProcessRun RunChildProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& workingFolder, OutputSink& output,
                                const ChildProcessOptions& options);
