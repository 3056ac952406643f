// The child process of the console runner on POSIX: posix_spawn in a session of
// its own, reading /dev/null, its standard output and error in one pipe.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
          int writeEnd, pid_t& pid) {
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
  return ::posix_spawnp(&pid, argv[0], &spawn.actions, &attributes.attributes, argv.data(),
                        environ);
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
  const int spawnError = Spawn(args, workingFolder, writeEnd.get(), pid);
  writeEnd.Close();  // only the child's copy keeps the pipe open now
  if (spawnError != 0) {
    run.startError = spawnError;
    return run;
  }
  run.started = true;
  run.readError = ReadAll(readEnd.get(), output);
  output.Finish();
  Wait(pid, run);
  return run;
}
