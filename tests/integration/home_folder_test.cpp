// The home folder the real program takes without --home: beside the executable
// for a portable copy (one with a config.ini), else the account's own folder,
// made at the first start for that account only; --help names the one in use.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "fixtures/temp_folder.h"
#include "integration/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class HomeFolder : public testing::Test {
 protected:
  // The account's configuration folder and runtime folder, private to the test; a
  // catalogue on the default socket, if the machine has one, is never reached.
  std::map<std::string, std::string> Env() const {
    return {{"XDG_CONFIG_HOME", config_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"MYSQL_UNIX_PORT", (tmp_.path() / "nenhum.sock").string()}};
  }

  TempFolder tmp_;
  const fs::path config_ = tmp_.path() / "config";
  const fs::path runtime_ = tmp_.Make("runtime");
};

TEST_F(HomeFolder, AnInstalledProgramUsesTheAccountsFolderMadeAtTheFirstStart) {
  ChildProcess help(SINCRONIZADOR_EXE, {"--help"}, Env(), tmp_.path());
  ASSERT_EQ(help.Wait(30s), 0);
  const fs::path home = config_ / "sincronizador";
  EXPECT_NE(help.Stdout().find("a pasta usada agora é: " + home.string() + "\n"), std::string::npos)
      << help.Stdout();
  EXPECT_FALSE(fs::exists(config_)) << "--help made a folder";

  // A start with no catalogue fails, but its home is made first, for this account only.
  ChildProcess once(SINCRONIZADOR_EXE, {"--once"}, Env(), tmp_.path());
  EXPECT_EQ(once.Wait(60s), 2) << once.Stderr();
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0) << once.Stderr();
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(home / "config.ini"));  // it appears at the first save
}

TEST_F(HomeFolder, APortableCopyKeepsItsOwnFolder) {
  const fs::path portable = tmp_.Make("portatil");
  fs::copy_file(SINCRONIZADOR_EXE, portable / "sincronizador");
  std::ofstream(portable / "config.ini") << "[CONFIG]\r\n";

  ChildProcess help(portable / "sincronizador", {"--help"}, Env(), tmp_.path());
  ASSERT_EQ(help.Wait(30s), 0);
  EXPECT_NE(help.Stdout().find("a pasta usada agora é: " + portable.string() + "\n"),
            std::string::npos)
      << help.Stdout();
}

}  // namespace
