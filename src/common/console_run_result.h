#pragma once
// What the console runner reports about one child process: how it ended and what
// it wrote.

#include <cstddef>
#include <string>

struct ConsoleRunResult {
  enum class Ending {
    Exited,      // the child ended by itself; `code` is its exit status
    Signaled,    // a signal ended the child; `code` is the signal's number
    NotStarted,  // the child could not be started; `code` is the system's error code
    NotWaited,   // the child ran, but its end could not be learned; `code` as above
  };

  /// At most this many bytes of output are kept: the last ones, from the start of
  /// a line, so that a child that writes without end cannot fill the memory.
  static constexpr std::size_t kOutputLimit = 64 * 1024;

  Ending ending = Ending::NotStarted;
  int code = 0;
  /// Standard output and error as the child wrote them into one pipe; each line is
  /// UTF-8, or read as Windows-1252 when it is not valid UTF-8.
  std::string output;

  /// True when the child ended by itself with exit status 0.
  bool Succeeded() const { return ending == Ending::Exited && code == 0; }
};
