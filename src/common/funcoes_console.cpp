// The console runner of TFuncoes on POSIX: a child process whose standard output
// and error share one pipe, read in chunks until the child closes it.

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

#include "common/funcoes.h"
#include "common/text_encoding.h"

extern char** environ;

namespace {

// A read takes at most this many bytes; each chunk becomes one line of the list.
constexpr std::size_t kChunkBytes = 255;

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

/// Starts the child and reads the pipe to its end; returns the error code that
/// the trailer reports: the start's failure, a read's failure, or EPIPE when the
/// child closed its end of the pipe.
int RunAndRead(const std::vector<std::string>& args, std::deque<std::string>* output,
               const std::filesystem::path& workingFolder, bool& pipeCreated) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    pipeCreated = false;
    return errno;
  }
  pipeCreated = true;
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  if (args.empty()) return ENOENT;

  SpawnActions spawn;
  // Standard input stays this process's own; output and error both go into the
  // pipe (dup2 clears close-on-exec on the copies, the originals close on exec).
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDERR_FILENO);
  const std::string folder = workingFolder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
  writeEnd.Close();  // only the child's copy keeps the pipe open now
  if (started != 0) return started;

  int lastError = EPIPE;
  std::string pending;  // bytes of a character whose end has not arrived yet
  char buffer[kChunkBytes];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, kChunkBytes - pending.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lastError = errno;
      break;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    const std::size_t whole = text::CompleteUtf8Prefix(pending);
    if (whole == 0) continue;
    if (output)
      output->push_front(text::DecodeUtf8OrCp1252(std::string_view(pending).substr(0, whole)));
    pending.erase(0, whole);
  }
  // Bytes left over were no UTF-8 after all: they stand as they are read.
  if (!pending.empty() && output) output->push_front(text::DecodeUtf8OrCp1252(pending));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return lastError;
}

void Run(const std::vector<std::string>& args, std::deque<std::string>* output,
         const std::filesystem::path& workingFolder) {
  if (output) output->push_front("");
  bool pipeCreated = false;
  const int code = RunAndRead(args, output, workingFolder, pipeCreated);
  if (!pipeCreated || !output) return;
  output->push_front("--");
  output->push_front("SystemMessage: " + text::DecodeUtf8OrCp1252(::strerror(code)));
  output->push_front(std::string(49, '-'));
}

}  // namespace

void TFuncoes::CaptureConsoleOutput(const std::string& ACommand, std::uint16_t /*AShowMode*/,
                                    std::deque<std::string>* OutPut, bool AWithCmd,
                                    const std::filesystem::path& AWorkingFolder) {
  Run(AWithCmd ? std::vector<std::string>{"/bin/sh", "-c", ACommand} : SplitCommandLine(ACommand),
      OutPut, AWorkingFolder);
}

void TFuncoes::CaptureConsoleOutput(const std::vector<std::string>& AArguments,
                                    std::uint16_t /*AShowMode*/, std::deque<std::string>* OutPut,
                                    const std::filesystem::path& AWorkingFolder) {
  Run(AArguments, OutPut, AWorkingFolder);
}
