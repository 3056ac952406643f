/*
 * Checks the text formatting with tables of exact strings, and the throttling of DownloadProgress
 * against the real clock. The timing test calls the object in a loop with a recording view as both
 * log and window, then raises the stop flag from inside the event handler.
 */
#include "sync/download/download_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_view.h"

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;

TEST(FormatByteCount, UnitsOf1024WithOneDecimal) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  };
  // The cases sit on the borders: 1023 is the last count shown in bytes, and 1024 the first with a
  // decimal. 5 GiB plus 3 bytes shows that a small remainder vanishes in the rounding.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1,0 KB"},
      {1536, "1,5 KB"},
      {512 * MiB, "512,0 MB"},
      {MiB - 1, "1,0 MB"},  // 1023,999 KB rounds up into the next unit
      {GiB, "1,0 GB"},
      {5 * GiB + 3, "5,0 GB"},
      {1536 * GiB, "1,5 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(DownloadStatusText, NameProgressAndRate) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    double rate;
    std::string text;
  };
  // One byte short of the total reads "1,0 GB de 1,0 GB" yet 99%, because the size rounds and the
  // percentage truncates. More bytes than the total stay at 100%.
  const std::vector<Case> cases = {
      {512 * MiB, GiB, 150.3 * MiB, "CLI01_20240101_FBK.zip: 512,0 MB de 1,0 GB (50%) 150,3 MB/s"},
      {0, GiB, 0, "CLI01_20240101_FBK.zip: 0 B de 1,0 GB (0%) 0 B/s"},
      {GiB - 1, GiB, 10 * KiB, "CLI01_20240101_FBK.zip: 1,0 GB de 1,0 GB (99%) 10,0 KB/s"},
      {GiB, GiB, 2.5 * GiB, "CLI01_20240101_FBK.zip: 1,0 GB de 1,0 GB (100%) 2,5 GB/s"},
      {6 * GiB, 5 * GiB, 1, "CLI01_20240101_FBK.zip: 6,0 GB de 5,0 GB (100%) 1 B/s"},
      {300, 0, 300, "CLI01_20240101_FBK.zip: 300 B 300 B/s"},  // total unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadStatusText("CLI01_20240101_FBK.zip", c.done, c.total, c.rate), c.text);
  }
}

TEST(DownloadProgress, ProcessesEventsAtMostTenTimesASecondAndStopsOnTheFlag) {
  RecordingView view;
  bool stop = false;
  DownloadProgress progress(
      view, [&view] { view.ProcessEvents(); }, [&stop] { return stop; }, "a.zip", 1000);
  // Long enough for one status text, due after 1 s, and too short for a second one at 2 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1250);
  std::int64_t done = 0;
  while (std::chrono::steady_clock::now() < end) {
    // The total is passed as 0, so the 1000 given to the constructor has to stand in for it.
    ASSERT_TRUE(progress(++done, 0));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // At 100 ms apart, 1250 ms hold at most 12 rounds; the low minimum leaves room for a slow
  // machine.
  EXPECT_GE(view.processEventsCalls, 5);
  EXPECT_LE(view.processEventsCalls, 12);
  // One status text after a second, with the expected size as the total.
  EXPECT_EQ(view.statusText.rfind("a.zip: ", 0), 0u) << view.statusText;
  // Ends at the parenthesis because the percentage depends on how many calls the loop managed.
  EXPECT_NE(view.statusText.find(" de 1000 B ("), std::string::npos) << view.statusText;

  view.onProcessEvents = [&] { stop = true; };
  // Longer than the 100 ms interval, so the next call is sure to run the handler. That call must
  // already return false, which holds only if the flag is read after the events.
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  EXPECT_FALSE(progress(done, 0));
}

}  // namespace
