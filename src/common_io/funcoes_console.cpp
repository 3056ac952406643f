// The console runner of TFuncoes: the command line split into words, the child
// run by platform/os/process.h, its bytes turned into text by console_output.h.

#include "common_io/funcoes_console.h"

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/console_output.h"
#include "common/text_encoding.h"
#include "platform/os/process.h"

namespace {

/// Words of a command line: blanks separate words, and a double-quoted stretch
/// (quotes dropped) belongs to the word it stands in, blanks included.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  // inWord is kept apart from word so that "" still yields an empty word. A quote inside a word
  // does not end it: c"d e"f becomes the one word cd ef. An unclosed quote takes in the rest of
  // the line, and no character escapes a quote.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

void Capture(const std::vector<std::string>& args, std::deque<std::string>* output,
             const std::filesystem::path& workingFolder) {
  // Pushed before the run, so the chunks pile up above it.
  if (output) output->push_front("");
  ChunkList chunks(output);
  const ChildProcessRun run = RunChildProcess(args, workingFolder, chunks);
  // When no pipe could be made, the list keeps the empty line but gets no closing lines.
  if (!run.pipeCreated || !output) return;
  const int code = run.started ? run.readError : run.startError;
  // Pushed bottom line first, because the list is read from the top: dashes, message, then "--".
  output->push_front("--");
  output->push_front("SystemMessage: " + text::DecodeUtf8OrCp1252(::strerror(code)));
  output->push_front(std::string(49, '-'));
}

}  // namespace

void TFuncoes::CaptureConsoleOutput(const std::string& ACommand, std::uint16_t /*AShowMode*/,
                                    std::deque<std::string>* OutPut, bool AWithCmd,
                                    const std::filesystem::path& AWorkingFolder) {
  // With the shell, the line stays one argument, so quotes and variables are the shell's to read
  // and SplitCommandLine is not used.
  Capture(
      AWithCmd ? std::vector<std::string>{"/bin/sh", "-c", ACommand} : SplitCommandLine(ACommand),
      OutPut, AWorkingFolder);
}

void TFuncoes::CaptureConsoleOutput(const std::vector<std::string>& AArguments,
                                    std::uint16_t /*AShowMode*/, std::deque<std::string>* OutPut,
                                    const std::filesystem::path& AWorkingFolder) {
  Capture(AArguments, OutPut, AWorkingFolder);
}

ConsoleRunResult TFuncoes::RunConsoleProgram(const std::vector<std::string>& AArguments,
                                             const std::filesystem::path& AWorkingFolder) {
  OutputTail tail;
  const ChildProcessRun run = RunChildProcess(AArguments, AWorkingFolder, tail);
  ConsoleRunResult result;
  result.output = std::move(tail.Text());
  // The order matters: a wait result counts only for a child that started, and an exit status or
  // signal only for one that was waited for. The meaning of code follows ending: a system error
  // number in the first two cases, then the exit status, then the signal number.
  if (!run.started) {
    result.ending = ConsoleRunResult::Ending::NotStarted;
    result.code = run.startError;
  } else if (!run.waited) {
    result.ending = ConsoleRunResult::Ending::NotWaited;
    result.code = run.waitError;
  } else if (run.exited) {
    result.ending = ConsoleRunResult::Ending::Exited;
    result.code = run.exitStatus;
  } else {
    result.ending = ConsoleRunResult::Ending::Signaled;
    result.code = run.signal;
  }
  return result;
}
