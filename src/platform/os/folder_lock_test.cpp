/*
 * Tests that FolderLock admits one holder at a time, both inside a process and between processes.
 * A helper forks a child that tries for the lock and answers through its exit status, so the tests
 * can ask at any point whether the folder is free. The lock is then followed through release,
 * move, destruction and the start of another program. A parameterised suite puts something other
 * than a plain file in the lock file's place and expects an error that names it.
 */
#include "platform/os/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "fixtures/scoped_unprivileged.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Whether a separate process gets the folder's lock (it gives it back as it ends).
bool OtherProcessGets(const fs::path& folder) {
  // The child builds its own FolderLock and so opens the file anew. The descriptors it copied from
  // the parent do not make it a holder.
  const pid_t child = ::fork();
  if (child == 0) {
    FolderLock lock(folder);
    bool got = false;
    try {
      // An exception must not leave the child, or the child would go on running the parent's
      // tests. _exit also skips destructors and exit handlers; the kernel closes the descriptors.
      got = lock.TryAcquire();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(got ? 0 : 1);
  }
  // Status 0 means the child got the lock, 1 that it was refused, 2 that an exception came. Only 2
  // is reported as a failure here; the caller judges the other two.
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the other process could not open the lock file";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderLock, OneHolderAtATimeInAndAcrossProcesses) {
  TempFolder temp;
  FolderLock first(temp.path());
  FolderLock second(temp.path());
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_TRUE(first.TryAcquire());  // held already
  EXPECT_TRUE(first.Held());
  EXPECT_TRUE(fs::is_regular_file(temp.path() / ".sincronizador.lock"));

  // flock ties a lock to the opened file, not to the process, so a second object in the same
  // process is refused too.
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_FALSE(second.Held());
  EXPECT_FALSE(OtherProcessGets(temp.path()));

  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(OtherProcessGets(temp.path()));  // and its end gives it back
  EXPECT_TRUE(second.TryAcquire());
}

TEST(FolderLock, DestructionAndMoveHandTheLockOn) {
  TempFolder temp;
  {
    FolderLock scoped(temp.path());
    ASSERT_TRUE(scoped.TryAcquire());
    // The move passes the descriptor on and leaves the source without one, so the end of the block
    // gives the lock back once, through the new owner.
    FolderLock moved = std::move(scoped);
    EXPECT_FALSE(scoped.Held());
    EXPECT_TRUE(moved.Held());
    EXPECT_FALSE(OtherProcessGets(temp.path()));
  }
  EXPECT_TRUE(OtherProcessGets(temp.path()));
}

TEST(FolderLock, AProgramStartedByTheHolderDoesNotKeepIt) {
  TempFolder temp;
  FolderLock lock(temp.path());
  ASSERT_TRUE(lock.TryAcquire());
  // Until the child has replaced itself with the program it shares every
  // descriptor; a pipe closed on exec tells when it has.
  int execDone[2];
  ASSERT_EQ(::pipe2(execDone, O_CLOEXEC), 0);
  const pid_t tool = ::fork();
  if (tool == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(tool, 0);
  ::close(execDone[1]);
  char byte;
  // The read returns 0 when the last write end is closed: the parent's above, the child's by its
  // exec. Without this wait the child could still hold a copy of the lock's descriptor, and flock
  // lasts until every copy is closed.
  EXPECT_EQ(::read(execDone[0], &byte, 1), 0);
  ::close(execDone[0]);
  lock.Release();
  // Asked while the tool still runs, since its end would close an inherited descriptor and hide
  // the mistake.
  const bool free = OtherProcessGets(temp.path());
  ::kill(tool, SIGKILL);
  ::waitpid(tool, nullptr, 0);
  EXPECT_TRUE(free);
}

TEST(FolderLock, AnAccountThatMayOnlyReadTheFileLocksItAllTheSame) {
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  std::ofstream(temp.path() / ".sincronizador.lock").put('\n');
  ::chmod((temp.path() / ".sincronizador.lock").c_str(), 0444);
  // Declared outside the block below, so the lock taken inside it is still held at the last check.
  FolderLock holder(temp.path());
  {
    ScopedUnprivileged unprivileged;
    ASSERT_TRUE(holder.TryAcquire());
  }
  EXPECT_FALSE(OtherProcessGets(temp.path()));
}

// What stands in the lock file's place, and whether the attempt must fail.
struct OpenCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
};

class FolderLockOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(FolderLockOpen, RefusesWhatIsNotAPlainLockFile) {
  TempFolder temp;
  // A folder inside the temporary one, so that a case can remove it or put a link's target beside
  // it.
  const fs::path folder = temp.path() / "alvo";
  fs::create_directory(folder);
  GetParam().prepare(folder);
  FolderLock lock(folder);
  try {
    lock.TryAcquire();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(".sincronizador.lock"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));  // a link's target is never made
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLockOpen,
    testing::Values(OpenCase{"missing_folder", [](const fs::path& f) { fs::remove(f); }},
                    OpenCase{"symbolic_link",
                             [](const fs::path& f) {
                               // The target does not exist: an open that followed the link with
                               // O_CREAT would make it, which the test's last check would show.
                               fs::create_symlink(f.parent_path() / "elsewhere",
                                                  f / ".sincronizador.lock");
                             }},
                    OpenCase{
                        "folder",
                        [](const fs::path& f) { fs::create_directory(f / ".sincronizador.lock"); }},
                    OpenCase{"fifo",
                             [](const fs::path& f) {
                               // Opening a FIFO can block until its other end is opened, so this
                               // case also shows that the attempt does not hang.
                               ASSERT_EQ(::mkfifo((f / ".sincronizador.lock").c_str(), 0600), 0);
                             }}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
