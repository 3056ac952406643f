/*
 * Exercises the temporary folder and the private file writer against the real file system. Each
 * test gets its own TempFolder, and the helpers read contents and mode bits back from disk instead
 * of relying on what the tested calls report. Failure cases check the error number, and for the
 * writer also the name of the system call that failed. The full-disk case depends on mounting a
 * tmpfs and is skipped where that fails.
 */
#include "platform/os/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/scoped_tmpfs.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0700 also fails if
// one of them is set. A failed stat is recorded as a test failure and yields 0, because `st`
// starts zeroed.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TemporaryFolder, IsPrivateAndGoesWithItsContents) {
  TempFolder root;
  // Declared outside the block so the path can still be checked after the folder's destructor has
  // run.
  fs::path made;
  {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.Create((root.path() / "trabalho-").string()));
    made = folder.Path();
    EXPECT_EQ(made.parent_path(), root.path());
    EXPECT_EQ(made.filename().string().rfind("trabalho-", 0), 0u);
    EXPECT_EQ(made.filename().string().size(), std::string("trabalho-").size() + 6);
    EXPECT_EQ(Mode(made), 0700u);
    fs::create_directories(made / "sub");
    std::ofstream(made / "sub" / "f") << "x";
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(TemporaryFolder, FailureLeavesErrnoAndRemovesNothing) {
  TempFolder root;
  TemporaryFolder folder;
  EXPECT_FALSE(folder.Create((root.path() / "missing" / "x-").string()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(folder.Path().parent_path(), root.path() / "missing");
  // A second Create replaces the first folder.
  ASSERT_TRUE(folder.Create((root.path() / "a-").string()));
  const fs::path first = folder.Path();
  ASSERT_TRUE(folder.Create((root.path() / "b-").string()));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::is_directory(folder.Path()));
}

TEST(WriteNewPrivateFile, WritesANewFileForThisAccountOnly) {
  TempFolder root;
  const fs::path file = root.path() / "config.ini";
  const std::string text(100000, 'z');
  EXPECT_FALSE(WriteNewPrivateFile(file, text).has_value());
  EXPECT_EQ(Read(file), text);
  EXPECT_EQ(Mode(file), 0600u);
}

TEST(WriteNewPrivateFile, NamesTheFailedCallAndNeverOverwrites) {
  TempFolder root;
  const fs::path file = root.path() / "config.ini";
  std::ofstream(file) << "antigo";
  const auto failed = WriteNewPrivateFile(file, "novo");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->call, "open");
  EXPECT_EQ(failed->error, EEXIST);
  EXPECT_EQ(Read(file), "antigo");
}

TEST(WriteNewPrivateFile, FullDiskIsAFailedWrite) {
  TempFolder root;
  const fs::path disk = root.Make("disco");
  ScopedTmpfs tmpfs;
  if (const std::string why = tmpfs.Mount(disk, 1 << 20); !why.empty()) GTEST_SKIP() << why;
  tmpfs.Fill("cheio", 0);
  // The new name can still be created on the full disk; it is the data that finds no room, so the
  // failed call is write and not open.
  const auto failed = WriteNewPrivateFile(disk / "config.ini", std::string(64 * 1024, 'x'));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->call, "write");
  EXPECT_EQ(failed->error, ENOSPC);
}

}  // namespace
