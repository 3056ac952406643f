/*
 * Runs real shell scripts through RunRunHook and checks the captured lines, the warning text and
 * the environment they saw. The fixture writes each script into a temporary folder, which also
 * holds the files by which a script reports back. The cases cover a hook that succeeds, hooks that
 * fail in different ways, and hooks that must be ended at the time limit.
 */
#include "monitoring/run_hook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The four numbers differ from each other, so a mix-up between two variables would show, and the
// space in the log path proves that the value arrives unsplit.
RunHookFacts Facts() {
  RunHookFacts f;
  f.runId = "4711";
  f.failed = true;
  f.synchronized = 3;
  f.archivesFailed = 2;
  f.logFile = "/var/log/sinc/run 1.log";
  f.warnings = 5;
  return f;
}

class RunHookTest : public ::testing::Test {
 protected:
  fs::path Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const fs::path path = folder_.path() / name;
    // The temporary stream is closed at the end of this statement. That has to happen before the
    // script is started, since Linux refuses to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // Sets the mode explicitly, so that the umask of the test run has no influence.
    fs::permissions(path, static_cast<fs::perms>(mode));
    return path;
  }
  // Returns an empty string when the file can't be opened, which the searches for expected lines
  // then report.
  std::string Read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TempFolder folder_;
};

TEST_F(RunHookTest, SeesTheRunInItsEnvironmentAndNoSecret) {
  // Both variables are set in the test's own process, where a hook that inherited everything would
  // see them. The second has the program's own prefix, which must not let it through either.
  ScopedEnv secret("ISC_PASSWORD", std::string("masterkey"));
  ScopedEnv fault("SINCRONIZADOR_FAULT_POINT", std::string("x"));
  const fs::path seen = folder_.path() / "env.txt";
  // The environment goes to a file to keep it out of the captured lines. With /dev/null as input,
  // `read` meets the end of file and returns 1, hence "stdin 1"; the last line of the script
  // prints only if input or output is a terminal.
  const fs::path hook = Script("hook.sh", "env > '" + seen.string() +
                                              "'\necho primeira\necho segunda >&2\n"
                                              "read line; echo \"stdin $?\"\n"
                                              "if [ -t 0 ] || [ -t 1 ]; then echo tty; fi\n");
  const RunHookResult result = RunRunHook(hook, Facts(), milliseconds(5000));
  // The streamed part is evaluated only when the expectation fails, so the empty optional is not
  // dereferenced on success.
  EXPECT_FALSE(result.warning) << *result.warning;
  EXPECT_EQ(result.output, (std::vector<std::string>{"primeira", "segunda", "stdin 1"}));

  const std::string env = Read(seen);
  // The trailing '\n' pins the end of each value, so that 3 can't match 30. PATH is checked for
  // presence only because its value depends on the machine.
  for (const char* line :
       {"SINCRONIZADOR_RUN_ID=4711\n", "SINCRONIZADOR_RESULT=1\n", "SINCRONIZADOR_SYNCHRONIZED=3\n",
        "SINCRONIZADOR_FAILED=2\n", "SINCRONIZADOR_LOG_FILE=/var/log/sinc/run 1.log\n",
        "SINCRONIZADOR_WARNINGS=5\n", "PATH="})
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  EXPECT_EQ(env.find("masterkey"), std::string::npos) << env;
  EXPECT_EQ(env.find("FAULT_POINT"), std::string::npos) << env;
}

TEST_F(RunHookTest, FailuresBecomeOneWarning) {
  struct Case {
    const char* name;
    fs::path hook;
    std::string warning;
    std::vector<std::string> output;
  };
  const fs::path failing = Script("failing.sh", "echo 'não deu'\nexit 3\n");
  // The shell signals itself; SIGUSR1 is number 10 on common Linux architectures, which the
  // expected text below relies on.
  const fs::path signalled = Script("signalled.sh", "kill -USR1 $$\n");
  // Without any execute bit the start fails with EACCES, even for root.
  const fs::path notExecutable = Script("plain.sh", "exit 0\n", 0644);
  const fs::path missing = folder_.path() / "missing.sh";
  const std::string w = "{warning} O programa RUN_HOOK ";
  const std::vector<Case> cases = {
      {"exit status", failing, w + failing.string() + " terminou com o código 3", {"não deu"}},
      {"signal", signalled, w + signalled.string() + " terminou pelo sinal 10", {}},
      {"not executable",
       notExecutable,
       w + notExecutable.string() + " não tem permissão de execução",
       {}},
      {"missing", missing, w + missing.string() + " não foi encontrado", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunHookResult result = RunRunHook(c.hook, Facts(), milliseconds(5000));
    ASSERT_TRUE(result.warning);
    EXPECT_EQ(*result.warning, c.warning);
    EXPECT_EQ(result.output, c.output);
  }
}

// A hook still running at the limit is ended, with its descendants, whether it
// ignores SIGTERM or has closed its output and left the pipe.
TEST_F(RunHookTest, HangingHookIsEndedAtTheLimit) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> output;
  };
  // Created only if a script gets past its `sleep`, as it would if the sleep were killed but the
  // shell lived on.
  const fs::path marker = folder_.path() / "survived";
  // An ignored signal stays ignored in child processes, so in the second case `sleep` ignores
  // SIGTERM too and only SIGKILL ends the pair. In the third the output ends at once, so the limit
  // has to cover the wait for the exit as well as the reading.
  const std::vector<Case> cases = {
      {"ends at SIGTERM", "echo começou\nsleep 30\ntouch '" + marker.string() + "'\n", {"começou"}},
      {"ignores SIGTERM",
       "trap '' TERM\necho começou\nsleep 30\ntouch '" + marker.string() + "'\n",
       {"começou"}},
      {"closed its output",
       "exec >/dev/null 2>&1\nsleep 30\ntouch '" + marker.string() + "'\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path hook = Script("hang.sh", c.body);
    const auto start = std::chrono::steady_clock::now();
    // The limit of 1000 ms also shortens the grace to 1 s, so even the script that ignores SIGTERM
    // should be gone after about 2 s.
    const RunHookResult result = RunRunHook(hook, Facts(), milliseconds(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.warning);
    EXPECT_EQ(*result.warning, "{warning} O programa RUN_HOOK " + hook.string() +
                                   " foi encerrado por passar de 1 s");
    EXPECT_EQ(result.output, c.output);
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(10000));  // limit, grace and reading's end, not the sleep
    EXPECT_FALSE(fs::exists(marker));
  }
}

}  // namespace
