/*
 * Tests how the program's home folder is chosen and made. The choice is steered through
 * environment variables and a config.ini beside a pretended executable; the making is checked
 * through the resulting mode bits and the error's text.
 */
#include "platform/os/home_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Masks off the file type: a folder's 040700 becomes 0700.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DefaultHomeFolder, APortableCopyKeepsItsFolderAnInstalledOneUsesTheAccounts) {
  TempFolder temp;
  const fs::path exe = temp.Make("bin");
  ScopedEnv xdg("XDG_CONFIG_HOME", (temp.path() / "config").string());

  EXPECT_EQ(DefaultHomeFolder(exe), temp.path() / "config" / "sincronizador");
  EXPECT_FALSE(fs::exists(temp.path() / "config"));  // looking creates nothing

  // The file's presence alone decides; its contents are not read.
  std::ofstream(exe / "config.ini") << "[CONFIG]\r\n";
  EXPECT_EQ(DefaultHomeFolder(exe), exe);
}

TEST(DefaultHomeFolder, WithoutXdgConfigHomeTheAccountsDotConfig) {
  TempFolder temp;
  // A relative value is passed over, so the choice falls to HOME.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::string("relative/is/ignored"));
  ScopedEnv home("HOME", temp.path().string());
  EXPECT_EQ(DefaultHomeFolder(temp.Make("bin")), temp.path() / ".config" / "sincronizador");
}

TEST(EnsurePrivateFolder, MakesTheFolderForItsOwnerOnlyAndLeavesAnExistingOneAlone) {
  TempFolder temp;
  // The parent is missing as well, so it has to be made first.
  const fs::path home = temp.path() / "config" / "sincronizador";
  EnsurePrivateFolder(home);
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_EQ(ModeOf(home), 0700u);

  const fs::path shared = temp.Make("shared");
  ::chmod(shared.c_str(), 0755);
  EnsurePrivateFolder(shared);
  EXPECT_EQ(ModeOf(shared), 0755u);
}

TEST(EnsurePrivateFolder, AFileInTheWayIsAnError) {
  TempFolder temp;
  std::ofstream(temp.path() / "arquivo") << "x";
  // The first path is a file itself, so mkdir finds the name taken; the second has a file as its
  // parent, so mkdir cannot descend into it.
  for (const fs::path& folder : {temp.path() / "arquivo", temp.path() / "arquivo" / "casa"}) {
    try {
      EnsurePrivateFolder(folder);
      ADD_FAILURE() << "no error for " << folder;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
    }
  }
}

}  // namespace
