#pragma once
// Running a console program as a child process and reading what it writes.

#include <filesystem>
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
