#include "sync/download/download_cap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DownloadCap, KilobytesOfAThousandBytesAndEverythingElseAsNoCap) {
  struct Case {
    std::string setting;
    std::optional<std::int64_t> bytesPerSecond;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"0", 0},
      {" 20000 ", 20'000'000},
      {"1", 1000},
      {"1000000000", 1'000'000'000'000},
      {"1000000001", std::nullopt},  // beyond any link
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"1,5", std::nullopt},
      {"20 MB", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadCapBytesPerSecond(c.setting), c.bytesPerSecond) << '"' << c.setting << '"';
  }
}

}  // namespace
