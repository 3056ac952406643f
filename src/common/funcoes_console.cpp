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

/// Where the bytes read from the child's pipe go.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  /// How many bytes the next read may take.
  virtual std::size_t ReadSize() const { return kChunkBytes; }
  virtual void Take(std::string_view bytes) = 0;
  /// Called once after the last read.
  virtual void Finish() {}
};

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
  std::vector<char> buffer(kChunkBytes);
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

/// The output list of CaptureConsoleOutput: each read becomes one line on top,
/// never with a character cut in two.
class ChunkList : public OutputSink {
 public:
  explicit ChunkList(std::deque<std::string>* output) : output_(output) {}

  // A character cut by the previous read is completed within the same 255 bytes.
  std::size_t ReadSize() const override { return kChunkBytes - pending_.size(); }

  void Take(std::string_view bytes) override {
    pending_.append(bytes);
    const std::size_t whole = text::CompleteUtf8Prefix(pending_);
    if (whole == 0) return;
    if (output_)
      output_->push_front(text::DecodeUtf8OrCp1252(std::string_view(pending_).substr(0, whole)));
    pending_.erase(0, whole);
  }

  // Bytes left over were no UTF-8 after all: they stand as they are read.
  void Finish() override {
    if (!pending_.empty() && output_) output_->push_front(text::DecodeUtf8OrCp1252(pending_));
    pending_.clear();
  }

 private:
  std::deque<std::string>* output_;
  std::string pending_;  // bytes of a character whose end has not arrived yet
};

/// The output of RunConsoleProgram: the last kOutputLimit bytes, decoded line by
/// line so that one line in another code page does not change how the rest reads.
class OutputTail : public OutputSink {
 public:
  void Take(std::string_view bytes) override {
    raw_.append(bytes);
    // Trimmed only now and then, so that long output costs linear time.
    if (raw_.size() > 2 * ConsoleRunResult::kOutputLimit) Trim();
  }

  void Finish() override {
    if (raw_.size() > ConsoleRunResult::kOutputLimit) Trim();
    for (std::size_t begin = 0; begin < raw_.size();) {
      const std::size_t newline = raw_.find('\n', begin);
      const std::size_t end = newline == std::string::npos ? raw_.size() : newline;
      text_ += text::DecodeUtf8OrCp1252(std::string_view(raw_).substr(begin, end - begin));
      if (newline != std::string::npos) text_ += '\n';
      begin = end + 1;
    }
    raw_.clear();
  }

  std::string& Text() { return text_; }

 private:
  void Trim() {
    raw_.erase(0, raw_.size() - ConsoleRunResult::kOutputLimit);
    // The first line was cut: it goes; a line longer than the limit keeps its end,
    // from the first whole character.
    std::size_t begin = raw_.find('\n');
    if (begin != std::string::npos) {
      ++begin;
    } else {
      begin = 0;
      while (begin < raw_.size() && (static_cast<unsigned char>(raw_[begin]) & 0xC0) == 0x80)
        ++begin;
    }
    raw_.erase(0, begin);
  }

  std::string raw_;
  std::string text_;
};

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
