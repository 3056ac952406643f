// The child process of the console runner on POSIX: posix_spawn in a session of
// its own, reading /dev/null, its standard output and error in one pipe.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/os/file_descriptor.h"
#include "platform/os/process.h"

extern char** environ;

namespace {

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

/// Starts the child with the pipe's write end as its output and error. Returns 0
/// or the error number of the failed start.
int Spawn(const std::vector<std::string>& args, const std::filesystem::path& workingFolder,
          int writeEnd, const std::optional<std::vector<std::string>>& environment, pid_t& pid) {
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Output and error both go into the pipe (dup2 clears close-on-exec on the
  // copies, the originals close on exec).
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd, STDERR_FILENO);
  const std::string folder = workingFolder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    envp.reserve(environment->size() + 1);
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  return ::posix_spawnp(&pid, argv[0], &spawn.actions, &attributes.attributes, argv.data(),
                        environment ? envp.data() : environ);
}

/// Reads the pipe until the child closes it. Returns EPIPE at the pipe's end, or
/// the error that stopped the reading.
int ReadAll(int readEnd, OutputSink& output) {
  std::string buffer(kConsoleChunkBytes, '\0');
  for (;;) {
    const std::size_t size = output.ReadSize();
    if (size > buffer.size()) buffer.resize(size);
    const ssize_t n = ::read(readEnd, buffer.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    output.Take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

/// The time limit of a child's session: SIGTERM at the limit, SIGKILL after the
/// grace, and one more second for the pipe to close before the reading stops.
class SessionDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  SessionDeadline(pid_t session, const ChildProcessOptions& options)
      : session_(session),
        terminateAt_(Clock::now() + options.timeLimit),
        killAt_(terminateAt_ + options.killGrace),
        giveUpAt_(killAt_ + std::chrono::seconds(1)) {}

  /// Sends what is due; returns false once the reading should stop.
  bool Check(ChildProcessRun& run) {
    const Clock::time_point now = Clock::now();
    if (stage_ == 0 && now >= terminateAt_) {
      run.timedOut = true;
      ::kill(-session_, SIGTERM);
      stage_ = 1;
    }
    if (stage_ == 1 && now >= killAt_) {
      ::kill(-session_, SIGKILL);
      stage_ = 2;
    }
    return !(stage_ == 2 && now >= giveUpAt_);
  }

  /// Milliseconds until the next step is due (at least 1).
  int Wait() const {
    const Clock::time_point next = stage_ == 0 ? terminateAt_ : stage_ == 1 ? killAt_ : giveUpAt_;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long long>(ms, 1));
  }

  void KillNow() {
    ::kill(-session_, SIGKILL);
    stage_ = 2;
  }

 private:
  pid_t session_;
  Clock::time_point terminateAt_, killAt_, giveUpAt_;
  int stage_ = 0;  // 0 running, 1 SIGTERM sent, 2 SIGKILL sent
};

/// Reads the pipe like ReadAll while the deadline allows. Returns EPIPE at the
/// pipe's end, ETIMEDOUT when the deadline stopped it, or the error of the read.
int ReadWithinLimit(int readEnd, OutputSink& output, SessionDeadline& deadline,
                    ChildProcessRun& run) {
  std::string buffer(kConsoleChunkBytes, '\0');
  for (;;) {
    if (!deadline.Check(run)) return ETIMEDOUT;
    pollfd fd{readEnd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, deadline.Wait());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) continue;
    const std::size_t size = output.ReadSize();
    if (size > buffer.size()) buffer.resize(size);
    const ssize_t n = ::read(readEnd, buffer.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    output.Take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

/// Waits for the child's end while the deadline allows; a child that closed its
/// output and went on running is ended like one that kept writing.
void WaitWithinLimit(pid_t pid, SessionDeadline& deadline, ChildProcessRun& run) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      run.waitError = errno;
      return;
    }
    if (done == pid) {
      run.waited = true;
      run.exited = WIFEXITED(status);
      if (run.exited)
        run.exitStatus = WEXITSTATUS(status);
      else
        run.signal = WTERMSIG(status);
      return;
    }
    if (!deadline.Check(run)) deadline.KillNow();
    ::usleep(static_cast<useconds_t>(std::min(deadline.Wait(), 20)) * 1000);
  }
}

void Wait(pid_t pid, ChildProcessRun& run) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) {
      run.waitError = errno;
      return;
    }
  }
  run.waited = true;
  run.exited = WIFEXITED(status);
  if (run.exited)
    run.exitStatus = WEXITSTATUS(status);
  else
    run.signal = WTERMSIG(status);
}

}  // namespace

ChildProcessRun RunChildProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& workingFolder, OutputSink& output) {
  return RunChildProcess(args, workingFolder, output, ChildProcessOptions{});
}

ChildProcessRun RunChildProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& workingFolder, OutputSink& output,
                                const ChildProcessOptions& options) {
  ChildProcessRun run;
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

  pid_t pid = -1;
  const int spawnError = Spawn(args, workingFolder, writeEnd.get(), options.environment, pid);
  writeEnd.Close();  // only the child's copy keeps the pipe open now
  if (spawnError != 0) {
    run.startError = spawnError;
    return run;
  }
  run.started = true;
  if (options.timeLimit.count() > 0) {
    SessionDeadline deadline(pid, options);
    run.readError = ReadWithinLimit(readEnd.get(), output, deadline, run);
    output.Finish();
    WaitWithinLimit(pid, deadline, run);
    return run;
  }
  run.readError = ReadAll(readEnd.get(), output);
  output.Finish();
  Wait(pid, run);
  return run;
}
