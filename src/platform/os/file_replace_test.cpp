/*
 * Runs ReplaceFileContents on real files and checks both the new contents and what must survive
 * the swap: mode, owner, symbolic links and the folder's list of names. Each test sets up files in
 * the fixture's folder, makes the call and reads the outcome back from the file system. Where a
 * folder is listed afterwards, a temporary file left behind would show up as a second name. The
 * refusal tests also compare errno, so nothing that could change it may come between the call and
 * that reading.
 */
#include "platform/os/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/file_bytes.h"
#include "fixtures/scoped_unprivileged.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Follows symbolic links. A failed stat marks the test as failed but does not stop it; the caller
// then gets a zeroed struct.
struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The umask belongs to the whole process, so it is put back at the end of the scope, before later
// steps create files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileReplaceTest : public ::testing::Test {
 protected:
  TempFolder temp_;
};

TEST_F(FileReplaceTest, NewFileIsPrivateWhateverTheUmask) {
  // Mask 0277 is the telling one: a file created with 0600 under it ends up 0400, and only the
  // explicit fchmod, which ignores the umask, brings it back to 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const fs::path file = temp_.path() / "config.ini";
    // Without this, later rounds would copy the mode of the existing file instead of making a new
    // one.
    fs::remove(file);
    {
      ScopedUmask umask(mask);
      ASSERT_TRUE(ReplaceFileContents(file, "[A]\nk=v\n")) << std::strerror(errno);
    }
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0600u) << "umask " << std::oct << mask;
    EXPECT_EQ(ReadBytes(file), "[A]\nk=v\n");
  }
  EXPECT_EQ(Names(temp_.path()), std::vector<std::string>{"config.ini"});
}

TEST_F(FileReplaceTest, KeepsModeOwnerAndGroup) {
  const bool root = ::geteuid() == 0;
  for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0660}, mode_t{0600}}) {
    const fs::path file = temp_.path() / "config.ini";
    WriteBytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    // Another account's file, as a service account's config.ini edited by root.
    if (root) {
      // Only root can give a file away; in other runs the owner checks below compare the account's
      // own ids.
      ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
    }
    const struct stat before = StatOf(file);

    ASSERT_TRUE(ReplaceFileContents(file, "new")) << std::strerror(errno);

    const struct stat after = StatOf(file);
    EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The old file still exists while the temporary one is made, so the two cannot share an inode
    // number.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_EQ(ReadBytes(file), "new");
  }
  EXPECT_EQ(Names(temp_.path()), std::vector<std::string>{"config.ini"});
}

TEST_F(FileReplaceTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  struct Case {
    const char* what;
    std::string link_text;    // what config.ini points at
    std::string middle_text;  // when not empty: config.ini -> middle -> the target
    bool target_exists;
  };
  const fs::path real = temp_.Make("real");
  const std::vector<Case> cases = {
      {"relative link", "real/config.ini", "", true},
      {"absolute link", (real / "config.ini").string(), "", true},
      {"chain of two links", "middle.ini", "real/config.ini", true},
      {"link to a file not yet made", "real/config.ini", "", false},
  };
  for (const auto& c : cases) {
    const fs::path link = temp_.path() / "config.ini";
    const fs::path middle = temp_.path() / "middle.ini";
    const fs::path target = real / "config.ini";
    // Removes the link itself, not what it points at, so each case starts without remains of the
    // previous one.
    fs::remove(link);
    fs::remove(middle);
    fs::remove(target);
    if (c.target_exists) {
      WriteBytes(target, "old");
      fs::permissions(target, fs::perms(0640));
    }
    // Relative text counts from the link's own folder: config.ini leads to middle.ini beside it,
    // and that to real/config.ini.
    fs::create_symlink(c.link_text, link);
    if (!c.middle_text.empty()) fs::create_symlink(c.middle_text, middle);

    ASSERT_TRUE(ReplaceFileContents(link, "new")) << c.what << ": " << std::strerror(errno);

    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
    EXPECT_EQ(fs::read_symlink(link).string(), c.link_text) << c.what;
    if (!c.middle_text.empty()) {
      EXPECT_TRUE(fs::is_symlink(middle)) << c.what;
    }
    EXPECT_EQ(ReadBytes(target), "new") << c.what;
    EXPECT_EQ(StatOf(target).st_mode & 07777, c.target_exists ? 0640u : 0600u) << c.what;
    // The temporary file is made beside the final target, so this is the folder to look in.
    EXPECT_EQ(Names(real), std::vector<std::string>{"config.ini"}) << c.what;
  }
}

// a leads to b and b back to a, so following them ends only at the link limit, which sets ELOOP.
TEST_F(FileReplaceTest, ALinkLoopIsRefused) {
  const fs::path a = temp_.path() / "a.ini";
  const fs::path b = temp_.path() / "b.ini";
  fs::create_symlink(b, a);
  fs::create_symlink(a, b);
  EXPECT_FALSE(ReplaceFileContents(a, "x"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_TRUE(fs::is_symlink(b));
}

// The rename would be allowed by the folder; the file's own mode must still count.
TEST_F(FileReplaceTest, AReadOnlyFileInAWritableFolderIsLeftAsItWas) {
  const fs::path folder = temp_.Make("home");
  const fs::path file = folder / "config.ini";
  WriteBytes(file, "[A]\nk=old\n");
  fs::permissions(file, fs::perms(0444));
  if (::geteuid() == 0) {
    // Root writes anything: the folder and the file go to the account that the
    // test acts as (which keeps root's group), and the way to the folder is opened.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);
  }
  bool replaced = true;
  int error = 0;
  {
    ScopedUnprivileged unprivileged;
    replaced = ReplaceFileContents(file, "[A]\nk=new\n");
    // Copied inside the scope, since leaving it may change errno.
    error = errno;
  }
  EXPECT_FALSE(replaced);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(ReadBytes(file), "[A]\nk=old\n");
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0444u);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"config.ini"});
}

}  // namespace
