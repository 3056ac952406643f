/*
 * Tests IsJournalStream with ordinary files standing in for the journal. The variable is built
 * from a file's real device and inode, then altered one way at a time, and the same open
 * descriptor is asked each time. A second test closes the descriptor while the variable still
 * names its file.
 */
#include "platform/os/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"
#include "platform/os/file_descriptor.h"

namespace {

FileDescriptor OpenNew(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid()) << file;
  return fd;
}

struct stat StatOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st;
}

TEST(IsJournalStream, OnlyTheDescriptorThatTheVariableNames) {
  TempFolder temp;
  const FileDescriptor journal = OpenNew(temp.path() / "journal");
  const FileDescriptor other = OpenNew(temp.path() / "other");
  const struct stat st = StatOf(journal.get());
  const std::string dev = std::to_string(st.st_dev);
  const std::string ino = std::to_string(st.st_ino);
  // A file in the same folder, whose numbers are well formed but belong to something else.
  const struct stat otherSt = StatOf(other.get());

  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool journalAnswer;
  };
  // Swapping changes nothing when device and inode happen to be equal, so that case expects true
  // exactly then. The long run of zeros takes the inode beyond 64 bits, which must be refused and
  // not wrapped round to some other number.
  const std::vector<Case> cases = {
      {"its device and inode", dev + ":" + ino, true},
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"another file", std::to_string(otherSt.st_dev) + ":" + std::to_string(otherSt.st_ino),
       false},
      {"another device", std::to_string(st.st_dev + 1) + ":" + ino, false},
      {"the two swapped", ino + ":" + dev, dev == ino},
      {"no colon", dev + ino, false},
      {"no inode", dev + ":", false},
      {"no device", ":" + ino, false},
      {"text after the inode", dev + ":" + ino + "x", false},
      {"space before the device", " " + dev + ":" + ino, false},
      {"a third field", dev + ":" + ino + ":0", false},
      {"signed", "-" + dev + ":" + ino, false},
      {"out of range", dev + ":" + ino + "000000000000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case; std::nullopt stands for an unset variable, which differs from an
    // empty one.
    const ScopedEnv variable("JOURNAL_STREAM", c.variable);
    EXPECT_EQ(IsJournalStream(journal.get()), c.journalAnswer);
  }
}

TEST(IsJournalStream, AClosedDescriptorIsNotTheJournal) {
  TempFolder temp;
  FileDescriptor fd = OpenNew(temp.path() / "journal");
  const struct stat st = StatOf(fd.get());
  const ScopedEnv variable("JOURNAL_STREAM",
                           std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // Kept because the object gives up its descriptor on Close. The check before closing proves that
  // the variable matches, so the later false comes from fstat failing on a closed number.
  const int number = fd.get();
  ASSERT_TRUE(IsJournalStream(number));
  fd.Close();
  EXPECT_FALSE(IsJournalStream(number));
}

}  // namespace
