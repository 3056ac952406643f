// The console runner of TFuncoes on POSIX: a child process in a session of its own,
// reading /dev/null, whose standard output and error share one pipe, read until the
// child closes it.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/console_output.h"
#include "common/funcoes.h"
#include "common/text_encoding.h"

extern char** environ;

namespace {

/// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

/// Words of a command line: blanks separate words, and a double-quoted stretch
/// (quotes dropped) belongs to the word it stands in, blanks included.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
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

/// What RunChild learned about the pipe and the child.
struct ChildRun {
  bool pipeCreated = false;
  bool started = false;
  int startError = 0;   // why the pipe or the child could not be made
  int lastError = 0;    // the error that ended the reading (EPIPE: the pipe's end)
  bool waited = false;  // false when waitpid failed
  int waitError = 0;
  int waitStatus = 0;
};

/// Starts the child, hands everything it writes to `sink` and waits for its end.
/// The child gets a session of its own, so it has no controlling terminal and
/// cannot open /dev/tty to ask for anything, and /dev/null as standard input.
ChildRun RunChild(const std::vector<std::string>& args, const std::filesystem::path& workingFolder,
                  OutputSink& sink) {
  ChildRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  run.pipeCreated = true;
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  if (args.empty()) {
    run.startError = ENOENT;
    return run;
  }

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Output and error both go into the pipe (dup2 clears close-on-exec on the
  // copies, the originals close on exec).
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDERR_FILENO);
  const std::string folder = workingFolder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int started =
      ::posix_spawnp(&pid, argv[0], &spawn.actions, &attributes.attributes, argv.data(), environ);
  writeEnd.Close();  // only the child's copy keeps the pipe open now
  if (started != 0) {
    run.startError = started;
    return run;
  }
  run.started = true;

  run.lastError = EPIPE;
  std::vector<char> buffer(kConsoleChunkBytes);
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer.data(), sink.ReadSize());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      run.lastError = errno;
      break;
    }
    if (n == 0) break;
    sink.Take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  sink.Finish();

  for (;;) {
    if (::waitpid(pid, &run.waitStatus, 0) >= 0) {
      run.waited = true;
      break;
    }
    if (errno != EINTR) {
      run.waitError = errno;
      break;
    }
  }
  return run;
}

void Capture(const std::vector<std::string>& args, std::deque<std::string>* output,
             const std::filesystem::path& workingFolder) {
  if (output) output->push_front("");
  ChunkList chunks(output);
  const ChildRun run = RunChild(args, workingFolder, chunks);
  if (!run.pipeCreated || !output) return;
  const int code = run.started ? run.lastError : run.startError;
  output->push_front("--");
  output->push_front("SystemMessage: " + text::DecodeUtf8OrCp1252(::strerror(code)));
  output->push_front(std::string(49, '-'));
}

}  // namespace

void TFuncoes::CaptureConsoleOutput(const std::string& ACommand, std::uint16_t /*AShowMode*/,
                                    std::deque<std::string>* OutPut, bool AWithCmd,
                                    const std::filesystem::path& AWorkingFolder) {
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
  const ChildRun run = RunChild(AArguments, AWorkingFolder, tail);
  ConsoleRunResult result;
  result.output = std::move(tail.Text());
  if (!run.started) {
    result.ending = ConsoleRunResult::Ending::NotStarted;
    result.code = run.startError;
  } else if (!run.waited) {
    result.ending = ConsoleRunResult::Ending::NotWaited;
    result.code = run.waitError;
  } else if (WIFEXITED(run.waitStatus)) {
    result.ending = ConsoleRunResult::Ending::Exited;
    result.code = WEXITSTATUS(run.waitStatus);
  } else {
    result.ending = ConsoleRunResult::Ending::Signaled;
    result.code = WTERMSIG(run.waitStatus);
  }
  return result;
}
