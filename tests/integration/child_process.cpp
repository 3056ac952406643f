/*
 * Starts a program by fork and execve, follows it until it ends, and reads its output back from
 * files. The constructor prepares file names and environment before the fork, so the child only
 * has to redirect its streams and call execve. Wait or the destructor then collects the process,
 * and the shared reaped_ flag records that its pid is no longer ours to signal. KilledAtFaultPoint
 * judges the ending signal together with the error file, so it needs Wait to have run first.
 */
#include "integration/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::filesystem::path& outDir) {
  // The counter keeps children of one test process apart in a shared outDir: process 4242 gets
  // "stdout-4242-1", then "stdout-4242-2".
  static int counter = 0;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  out_ = outDir / ("stdout-" + tag);
  err_ = outDir / ("stderr-" + tag);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    // Split at the first '=' only, so "A=b=c" keeps the value "b=c".
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Laid over the inherited variables last, so the caller's value wins and each name occurs once.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child leaves this block only through execve or _exit. A program that cannot be started
  // therefore shows up as exit status 127 in Wait.
  if (pid_ == 0) {
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      // From here the kernel may reuse the pid, so neither Terminate nor the destructor may signal
      // it. Returning before endingSignal_ is set keeps our own SIGKILL from passing as one at a
      // fault point.
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reaped_ = true;
  if (WIFSIGNALED(status)) endingSignal_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult KilledAtFaultPoint(const ChildProcess& child, const std::string& point) {
  const std::string err = child.Stderr();
  const std::string said = "fault point " + point + "\n";
  // The text must be the last line and a whole one: "ready\nfault point x\n" passes, "my fault
  // point x\n" does not.
  const bool saidLast = err.size() >= said.size() &&
                        err.compare(err.size() - said.size(), said.size(), said) == 0 &&
                        (err.size() == said.size() || err[err.size() - said.size() - 1] == '\n');
  if (child.EndingSignal() == SIGKILL && saidLast) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "not killed at the fault point " << point << " (ending signal " << child.EndingSignal()
         << ")\nstandard output:\n"
         << child.Stdout() << "\nstandard error:\n"
         << err;
}

void ChildProcess::Terminate() {
  if (!reaped_) ::kill(pid_, SIGTERM);
}

std::string ChildProcess::Stdout() const { return ReadAll(out_); }
std::string ChildProcess::Stderr() const { return ReadAll(err_); }

bool HoldsFileLock(pid_t pid, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // /proc/locks lines: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"
  std::ifstream locks("/proc/locks");
  std::string line;
  std::ostringstream inodeSuffix;
  // The leading colon makes the inode match whole: ":678" is no suffix of "fd:01:5678". A process
  // still waiting for a lock has an extra "->" field, which shifts its pid out of `owner`.
  inodeSuffix << ":" << st.st_ino;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, owner, device;
    fields >> id >> kind >> advisory >> mode >> owner >> device;
    if (owner == std::to_string(pid) && device.size() > inodeSuffix.str().size() &&
        device.compare(device.size() - inodeSuffix.str().size(), std::string::npos,
                       inodeSuffix.str()) == 0) {
      return true;
    }
  }
  return false;
}
