/*
 * Checks both directions: text to limit through a table of cases, and limit back to text in the
 * messages.
 */
#include "sync/silence_limit.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

TEST(SilenceLimit, ReadsMinutesAndFallsBackOnTheDefault) {
  // "0" and "-1" are refused and give the default, whereas "0.001" is a valid 60 ms and is raised
  // to the shortest limit; "0.05" is exactly that limit.
  const struct {
    std::string text;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"5", 5min},   {"", 5min},    {"abc", 5min}, {"0", 5min},      {"-1", 5min},
      {"nan", 5min}, {"inf", 5min}, {"2x", 5min},  {" 10 ", 10min},  {"0.1", 6s},
      {"0,5", 30s},  {"0.05", 3s},  {"0.001", 3s}, {"1e9", 7 * 24h},
  };
  for (const auto& c : cases) EXPECT_EQ(SilenceLimit(c.text), c.limit) << c.text;
}

TEST(SilenceLimit, MessagesWriteMinutesWithADecimalComma) {
  EXPECT_EQ(SilenceMinutesText(5min), "5");
  EXPECT_EQ(SilenceMinutesText(6s), "0,1");
  EXPECT_EQ(SilenceMinutesText(90s), "1,5");
  EXPECT_EQ(FirebirdSilenceMessage("10.0.0.5", 5min, "o restore", "/d/CLI_FBK.zip"),
            "O servidor Firebird 10.0.0.5 não responde há 5 minutos durante o restore do "
            "arquivo /d/CLI_FBK.zip");
}
