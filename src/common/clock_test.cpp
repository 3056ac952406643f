/*
 * Checks formatting and elapsed time on fixed dates, without reading the machine's clock.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatDateTime, WritesThePatternsOfTheLogTheCatalogueAndFileNames) {
  // Single-digit fields, all different, reveal missing zero-padding or a month swapped with the
  // minutes.
  const DateTime t{2024, 3, 7, 5, 4, 9, 999};
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"dd/mm/yyyy hh:nn:ss", "07/03/2024 05:04:09"},
      {"yyyy-mm-dd hh:nn:ss", "2024-03-07 05:04:09"},
      {"ddmmyyyy-hhnnss", "07032024-050409"},
      {"hh:nn", "05:04"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(t, c.pattern), c.text) << c.pattern;
}

TEST(Elapsed, CountsCalendarSecondsAndShowsHoursPastADay) {
  const DateTime start{2024, 2, 28, 23, 59, 30, 900};
  // 2024 is a leap year, so the 29th follows: 30 seconds to midnight and 15 after it, the start's
  // 900 milliseconds ignored.
  EXPECT_EQ(SecondsBetween(start, {2024, 2, 29, 0, 0, 15, 0}), 45);
  EXPECT_EQ(SecondsBetween(start, {2024, 3, 1, 0, 59, 30, 0}), 25 * 3600);
  EXPECT_EQ(FormatElapsed(45), "00:00:45");
  EXPECT_EQ(FormatElapsed(3 * 3600 + 7 * 60 + 5), "03:07:05");
  EXPECT_EQ(FormatElapsed(25 * 3600), "25:00:00");
}

}  // namespace
