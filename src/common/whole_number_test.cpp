/*
 * Checks the limits of what ParseWholeNumber accepts: digits that fill the whole text, a minus
 * sign for signed types only, and a value inside both the type and the caller's range.
 */
#include "common/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ParseWholeNumber, OnlyTheDigitsOfTheWholeText) {
  struct Case {
    std::string text;
    std::optional<int> value;
  };
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
  // int.
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},  // beyond the type, not wrapped
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber<int>(c.text), c.value) << c.text;
}

TEST(ParseWholeNumber, UnsignedTypesTakeNoSign) {
  EXPECT_EQ(ParseWholeNumber<unsigned>("-0"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber<unsigned>("-1"), std::nullopt);
  // The largest 64-bit value and the one after it: the second must be refused, not wrapped to 0.
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(ParseWholeNumber, RangeBoundsAreIncluded) {
  struct Case {
    std::string text;
    std::optional<unsigned> value;
  };
  // 65536 fits the type and is refused by max alone, while 65535 equals max and passes.
  const std::vector<Case> cases = {
      {"0", 0}, {"65535", 65535}, {"65536", std::nullopt}, {"99999999999", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWholeNumber<unsigned>(c.text, 0, 65535), c.value) << c.text;
  }
  EXPECT_EQ(ParseWholeNumber<int>("0", 1, 10), std::nullopt);
  EXPECT_EQ(ParseWholeNumber<int>("-3", -3, 3), -3);
}

}  // namespace
