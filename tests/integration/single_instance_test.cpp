// Two real processes of the program in one login: the second start is refused
// unless its first argument is RESET.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/temp_folder.h"
#include "integration/child_process.h"

namespace {

using namespace std::chrono_literals;

// The first instance runs the desktop window on Qt's offscreen platform, so this
// needs the window build.
struct StartCase {
  const char* name;
  std::vector<std::string> firstArgs;   // the instance already running (desktop)
  std::vector<std::string> secondArgs;  // the start under test (headless)
  bool refused;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class SingleInstance : public testing::TestWithParam<StartCase> {};

TEST_P(SingleInstance, SecondStartInTheSameLogin) {
  const StartCase& c = GetParam();
  TempFolder tmp;
  const auto runtime = tmp.Make("runtime");  // stands for the login's runtime folder
  const auto home = tmp.Make("home");
  const std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"XDG_CONFIG_HOME", tmp.Make("config").string()},
      {"QT_QPA_PLATFORM", "offscreen"},
  };
  auto withHome = [&](std::vector<std::string> args) {
    args.push_back("--home");
    args.push_back(home.string());
    return args;
  };

  ChildProcess first(SINCRONIZADOR_EXE, withHome(c.firstArgs), env, tmp.path());
  const auto lockFile = runtime / "ContingenciaIniciado.lock";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!HoldsFileLock(first.pid(), lockFile)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the first instance never took the guard; stderr: " << first.Stderr();
    std::this_thread::sleep_for(20ms);
  }

  ChildProcess second(SINCRONIZADOR_EXE, withHome(c.secondArgs), env, tmp.path());
  const int status = second.Wait(30s);
  const bool saidRunning =
      second.Stderr().find("O programa já está em execução.") != std::string::npos;
  if (c.refused) {
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(saidRunning) << second.Stderr();
  } else {
    EXPECT_NE(status, 3);
    EXPECT_NE(status, -1);
    EXPECT_FALSE(saidRunning) << second.Stderr();
  }
  // The running instance is not affected either way.
  EXPECT_TRUE(HoldsFileLock(first.pid(), lockFile));

  first.Terminate();
  first.Wait(20s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleInstance,
    testing::Values(StartCase{"plain_second_start", {}, {"--once"}, true},
                    StartCase{"reset_lower_case", {}, {"reset", "--once"}, false},
                    StartCase{"reset_not_first", {}, {"--once", "RESET"}, true},
                    StartCase{"first_started_with_reset", {"RESET"}, {"--once"}, true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(SingleInstanceAlone, AStartWithNoOtherInstanceIsNotRefused) {
  TempFolder tmp;
  ChildProcess only(SINCRONIZADOR_EXE, {"--once", "--home", tmp.Make("home").string()},
                    {{"XDG_RUNTIME_DIR", tmp.Make("runtime").string()}}, tmp.path());
  EXPECT_NE(only.Wait(30s), 3);
  EXPECT_EQ(only.Stderr().find("O programa já está em execução."), std::string::npos);
}

}  // namespace
