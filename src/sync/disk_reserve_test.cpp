// The reserve's size and the count of writes in progress.

#include "sync/disk_reserve.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "platform/os/free_space.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMb = 1024 * 1024;

TEST(ReserveBytes, TheSettingOrFivePercentOfTheFileSystem) {
  struct Case {
    std::string setting;
    std::uint64_t total;
    std::uint64_t reserve;
  };
  const std::vector<Case> cases = {
      {"2048", 1000 * 1024 * kMb, 2048 * kMb},  // 1000 GiB: 5 % is more
      {"2048", 1024 * kMb, 1024 * kMb / 20},    // 1 GiB: 5 % is less
      {"", 1000 * 1024 * kMb, 2048 * kMb},      // not a number: 2048
      {"abc", 1000 * 1024 * kMb, 2048 * kMb},
      {"-5", 1000 * 1024 * kMb, 2048 * kMb},
      {" 100 ", 1000 * 1024 * kMb, 100 * kMb},
      {"0", 1000 * 1024 * kMb, 0},
      {"99999999999999999999", 1000 * 1024 * kMb, 2048 * kMb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReserveBytes(c.setting, c.total), c.reserve) << "'" << c.setting << "'";
  }
}

// A step on another thread counts only what it has not written yet, and nothing
// once it ended.
TEST(DiskWrites, CountWhatIsStillToBeWritten) {
  TempFolder folder;
  const std::uint64_t device = SpaceOf(folder.path()).device;
  DiskWrites& writes = DiskWrites::OfThisProcess();
  ASSERT_EQ(writes.StillToWrite(device), 0u);
  {
    DiskWrites::Entry download = writes.Expect(device, 1000);
    EXPECT_EQ(writes.StillToWrite(device), 1000u);  // no target yet: nothing written
    const fs::path file = folder.path() / "arquivo.zip";
    std::ofstream(file, std::ios::binary) << std::string(300, 'x');
    download.WritesInto(file);
    EXPECT_EQ(writes.StillToWrite(device), 700u);
    EXPECT_EQ(writes.StillToWrite(device + 1), 0u);  // another file system

    DiskWrites::Entry extraction = writes.Expect(device, 500);
    const fs::path staging = folder.Make(".extracao-x");
    std::ofstream(staging / "a", std::ios::binary) << std::string(100, 'y');
    fs::create_directory(staging / "sub");
    std::ofstream(staging / "sub" / "b", std::ios::binary) << std::string(100, 'z');
    extraction.WritesInto(staging);
    EXPECT_EQ(writes.StillToWrite(device), 700u + 300u);

    // A file that grew past its estimate counts as done, never as less than 0.
    std::ofstream(file, std::ios::binary) << std::string(2000, 'x');
    EXPECT_EQ(writes.StillToWrite(device), 300u);
  }
  EXPECT_EQ(writes.StillToWrite(device), 0u);
}

// What other writes still take is not free for this step, and what it deletes
// first is.
TEST(RequireRoom, CountsOtherWritesAndWhatTheStepDeletes) {
  TempFolder folder;
  const FileSystemSpace space = SpaceOf(folder.path());
  const std::uint64_t reserve = ReserveBytes("0", space.total);
  ASSERT_EQ(reserve, 0u);
  const std::string path = folder.path().string();
  // Far more than the disk holds, less a margin for what others write meanwhile.
  const std::uint64_t tooMuch = space.available + 1024 * kMb;
  EXPECT_NO_THROW({ const auto entry = RequireRoom(path, "A", 1, "0"); });
  try {
    const auto entry = RequireRoom(path, "/x/A.zip", tooMuch, "0");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string prefix = "Espaço insuficiente em " + path +
                               " para /x/A.zip: são necessários " +
                               std::to_string((tooMuch + kMb - 1) / kMb) + " MB, livres ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(" MB (reserva 0 MB)"), std::string::npos) << e.what();
  }
  // The same step fits when it deletes as much first.
  EXPECT_NO_THROW({ const auto entry = RequireRoom(path, "A", tooMuch, "0", 2048 * kMb); });
  // ...and not while another write of this process still takes that room.
  {
    DiskWrites::Entry other = DiskWrites::OfThisProcess().Expect(space.device, 4096 * kMb);
    EXPECT_THROW({ const auto entry = RequireRoom(path, "A", tooMuch, "0", 2048 * kMb); },
                 std::runtime_error);
  }
}

}  // namespace
