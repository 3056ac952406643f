#pragma once
// Starts the program as a real child process for tests, with its own environment,
// and collects its exit status and output.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  /// Starts `exe` with `args`; `env` entries are added to (or replace) the
  /// test's own environment. Standard output and error go to files in `outDir`.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& outDir);
  ~ChildProcess();  // kills the child if it still runs

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits for the exit; returns the exit status, or -1 on a time-out (the child
  /// is then killed) or when it ended by a signal.
  int Wait(std::chrono::seconds timeout);
  /// After Wait: the signal that ended the child by itself; 0 when it exited, or
  /// when the time-out of Wait ended it.
  int EndingSignal() const { return endingSignal_; }
  void Terminate();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int endingSignal_ = 0;
  std::filesystem::path out_, err_;
};

/// Passes when `child`, after Wait, was killed by SIGKILL at the kill point
/// `point` (a build with FAULT_POINTS, SINCRONIZADOR_FAULT_POINT set to it): the
/// point's own line ends its standard error. A crash, a hang, an exit or a kill
/// at another point fails, with what the child wrote.
::testing::AssertionResult KilledAtFaultPoint(const ChildProcess& child, const std::string& point);

/// True when process `pid` holds an advisory file lock on the file `path`.
bool HoldsFileLock(pid_t pid, const std::filesystem::path& path);
