#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64, KnownVectors) {
  struct Case {
    std::string bytes;
    std::string digits;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},  // the last two digits of the alphabet
      {std::string("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.digits) << c.digits;
    EXPECT_EQ(DecodeBase64(c.digits), c.bytes) << c.digits;
  }
}

TEST(Base64, EveryByteValueRoundTripsAtEveryPlaceOfAGroup) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string bytes = std::string(shift, 'x') + all;
    const std::string digits = EncodeBase64(bytes);
    EXPECT_EQ(digits.size() % 4, 0u);
    EXPECT_EQ(digits.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(DecodeBase64(digits), bytes) << shift;
  }
}

TEST(Base64, DecodingForgivesWhatIsNoBase64) {
  struct Case {
    std::string digits;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"Zm9vYg", "foo"},                        // a last group short of four is ignored
      {"Zm9", ""},         {"?m9v", "\x02oo"},  // a character that is no digit counts as "A"
      {"Zm=v", "f`/"},                          // "=" pads only at the end of a group
      {"Zg==Zm8=", "ffo"},                      // each group ends its own padding
      {"Z===", "d"},                            // "==" ends the group: one byte
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.digits), c.bytes) << c.digits;
}

}  // namespace
