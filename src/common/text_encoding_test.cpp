#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextEncoding, IsValidUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong two-byte form
      {"\xE0\x80\xAF", false},      // overlong three-byte form
      {"\xF0\x82\x82\xAC", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // high surrogate
      {"\xED\xBF\xBF", false},      // low surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},       // lone continuation byte
      {"a\xE2\x82", false},  // cut at the end
      {"\xC3"
       "A",
       false},  // lead byte followed by ASCII
      {"\xFF", false},
      {"ok\xE9", false},  // a Windows-1252 byte
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, Cp1252ToUtf8) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Abc", "Abc"},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\x81", "\xC2\x81"},      // unassigned: the C1 control
      {"\x8A", "\xC5\xA0"},      // U+0160
      {"\x99", "\xE2\x84\xA2"},  // U+2122
      {"\x9F", "\xC5\xB8"},      // U+0178
      {"\xA0", "\xC2\xA0"},      // from here on the same as Latin-1
      {"\xE9", "\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
      {"S\xE3o Jo\xE3o", "S\xC3\xA3o Jo\xC3\xA3o"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::Cp1252ToUtf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, Cp850ToUtf8) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"Abc", "Abc"},
      {"\x80", "\xC3\x87"},      // U+00C7, the first of the upper half
      {"\xC7", "\xC3\x83"},      // U+00C3
      {"\xC4", "\xE2\x94\x80"},  // U+2500, a box-drawing line
      {"\xFF", "\xC2\xA0"},      // U+00A0, the last byte
      {"CLI\x80\xC7O_\x82", "CLI\xC3\x87\xC3\x83O_\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::Cp850ToUtf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, DecodeUtf8OrCp1252) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"S\xC3\xA3o", "S\xC3\xA3o"},  // valid UTF-8 stays as it is
      {"S\xE3o", "S\xC3\xA3o"},      // otherwise the whole text is Windows-1252
      {"\xC3\xA3 \x80", "\xC3\x83\xC2\xA3 \xE2\x82\xAC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::DecodeUtf8OrCp1252(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, Utf16Conversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"S\xC3\xA3o", u"S\u00E3o"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"a\xF0\x9F\x98\x80"
       "b",
       u"a\xD83D\xDE00"
       "b"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.utf8);
    EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.utf16) << label;
    EXPECT_EQ(text::Utf16ToUtf8(c.utf16), c.utf8) << label;
    EXPECT_EQ(text::Utf16Length(c.utf8), c.utf16.size()) << label;
  }
}

TEST(TextEncoding, IllFormedInputBecomesReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> toUtf16 = {
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"a\xE2\x82", u"a\uFFFD\uFFFD"},
  };
  for (const auto& c : toUtf16)
    EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);

  const std::vector<Case> toUtf8 = {
      {"\xEF\xBF\xBD", u"\xD83D"},  // high surrogate at the end
      {"\xEF\xBF\xBD"
       "a",
       u"\xD83D"
       "a"},                                          // high surrogate before a non-surrogate
      {"a\xEF\xBF\xBD", u"a\xDE00"},                  // low surrogate alone
      {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},  // the pair in the wrong order
  };
  for (const auto& c : toUtf8)
    EXPECT_EQ(text::Utf16ToUtf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
}

TEST(TextEncoding, LeftUtf16KeepsSurrogatePairsWhole) {
  const std::string smiley = "\xF0\x9F\x98\x80";  // two code units
  struct Case {
    std::string text;
    std::size_t count;
    std::string left;
  };
  const std::vector<Case> cases = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"\xC3\xA3"
       "bc",
       1, "\xC3\xA3"},
      {"a" + smiley + "b", 1, "a"},
      {"a" + smiley + "b", 2, "a"},  // would end between the two halves
      {"a" + smiley + "b", 3, "a" + smiley},
      {smiley, 1, ""},
      {smiley + smiley, 3, smiley},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::LeftUtf16(c.text, c.count), c.left)
        << testing::PrintToString(c.text) << " " << c.count;
}

TEST(TextEncoding, CompleteUtf8PrefixStopsBeforeACutSequence) {
  struct Case {
    std::string bytes;
    std::size_t prefix;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"a\xC3", 1},
      {"a\xC3\xA3", 3},
      {"a\xE2", 1},
      {"a\xE2\x82", 1},
      {"a\xE2\x82\xAC", 4},
      {"a\xF0", 1},
      {"a\xF0\x9F", 1},
      {"a\xF0\x9F\x98", 1},
      {"a\xF0\x9F\x98\x80", 5},
      {"\xF0\x9F\x98\x80\xC3", 4},
      {"\xE2\x82\xAC\xE2\x82\xAC", 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::CompleteUtf8Prefix(c.bytes), c.prefix) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, TrimAndAsciiCase) {
  EXPECT_EQ(text::TrimControl(" \t\r\n a b \x01\x1F "), "a b");
  EXPECT_EQ(text::TrimControl("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space stays
  EXPECT_EQ(text::TrimControl("   "), "");
  // Only blanks and tabs: a line break or a control character is part of the value.
  EXPECT_EQ(text::TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(text::TrimBlanks("\r a \n"), "\r a \n");
  EXPECT_EQ(text::TrimBlanks(" \t "), "");
  EXPECT_EQ(text::AsciiUpper("abc S\xC3\xA3o"), "ABC S\xC3\xA3O");
  EXPECT_EQ(text::AsciiLower("ABC S\xC3\x83O"), "abc s\xC3\x83o");
}

}  // namespace
