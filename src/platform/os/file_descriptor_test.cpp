#include "platform/os/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhenItGoesAndKeepsErrno) {
  const int raw = OpenNull();
  ASSERT_GE(raw, 0);
  {
    const FileDescriptor fd(raw);
    errno = ENOSPC;  // as a failed call before an unwinding would leave it
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(IsOpen(raw));
}

TEST(FileDescriptor, OwnershipMovesAndIsHandedOver) {
  const int first = OpenNull();
  const int second = OpenNull();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  FileDescriptor a(first);
  FileDescriptor b(second);
  b = std::move(a);  // b's old descriptor closes, a holds nothing
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), first);

  FileDescriptor c(std::move(b));
  const int released = c.Release();
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(IsOpen(released));  // no longer ours to close
  ::close(released);
}

TEST(FileDescriptor, CloseReportsFailureOnceAndHoldingNothingIsNone) {
  const int raw = OpenNull();
  ASSERT_GE(raw, 0);
  ::close(raw);  // closed behind the object's back
  FileDescriptor stale(raw);
  errno = 0;
  EXPECT_FALSE(stale.Close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale.valid());
  EXPECT_TRUE(stale.Close());
  EXPECT_TRUE(FileDescriptor().Close());
}

}  // namespace
