#pragma once
// The console runner of TFuncoes: programs run as child processes, over
// platform/os/process.h.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console_run_result.h"

namespace TFuncoes {

/// Runs the command line `ACommand` as a child process and waits until it has
/// ended. The line is split into words, double quotes grouping blanks into one
/// word, and the first word names the program (looked up on PATH); with
/// `AWithCmd` the whole line goes to `sh -c` instead. The child starts in
/// `AWorkingFolder` (the program's home folder) in a session of its own, without
/// a controlling terminal, and its standard input is /dev/null: it can never wait
/// for someone to type (a password prompt fails at once instead). Its standard
/// output and error go into one pipe. `AShowMode` is the window show mode of
/// systems with console windows; it has no meaning here. With an output list
/// (newest line first), an empty line goes on top first, then each chunk read (at
/// most 255 bytes, UTF-8, or Windows-1252 when not valid UTF-8, never a character
/// cut in two) as it arrives, then "--", "SystemMessage: " + the system's text for
/// the last error (the end of the pipe after a normal run, the failure to start
/// otherwise) and 49 "-". Raises nothing: a program that cannot be started shows
/// only in those lines; the child's exit status is not read (RunConsoleProgram
/// reports it).
void CaptureConsoleOutput(const std::string& ACommand, std::uint16_t AShowMode,
                          std::deque<std::string>* OutPut, bool AWithCmd,
                          const std::filesystem::path& AWorkingFolder);
/// The same for a program and its arguments given one by one, never through a
/// shell, so that no character of an argument can change the words.
void CaptureConsoleOutput(const std::vector<std::string>& AArguments, std::uint16_t AShowMode,
                          std::deque<std::string>* OutPut,
                          const std::filesystem::path& AWorkingFolder);
/// Runs a program with its arguments (the first names the program, looked up on
/// PATH; never through a shell) as CaptureConsoleOutput does, in the same kind of
/// session and with the same standard input, waits until it has ended and
/// returns how it ended and what it wrote. Raises nothing.
ConsoleRunResult RunConsoleProgram(const std::vector<std::string>& AArguments,
                                   const std::filesystem::path& AWorkingFolder);

}  // namespace TFuncoes
