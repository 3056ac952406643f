/*
 * Checks the text codecs, binary helpers, field cutter and weekday names of TFuncoes, mostly by
 * walking a table of inputs and expected results. Symbols and Chars build those inputs and results
 * from symbol numbers and UTF-16 units, and AllLatin1 feeds the two round-trip tests. Because one
 * loop serves a whole table, the text streamed after an expectation is what tells which row
 * failed. The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/funcoes.h"
#include "common/text_encoding.h"

namespace {

// Expectations of the 5-bit codec are written as symbol numbers, so the tests hold
// for whatever alphabet the build was configured with.
std::string Symbols(const std::vector<int>& numbers) {
  std::string out;
  // Nothing checks the index, so the numbers must stay within 0 to 31, the positions of the 32
  // symbols.
  for (const int n : numbers) out += BASE31_ALPHABET[n];
  return out;
}

// One character per code, as UTF-8.
std::string Chars(const std::u16string& units) { return text::Utf16ToUtf8(units); }

// Every code from 0 to 255 once.
std::string AllLatin1() {
  std::u16string units;
  // The counter is wider than a byte on purpose: an 8-bit one would wrap after 255 and the loop
  // would never end. The text starts with a null character and takes 384 bytes, as codes from 128
  // up need two bytes each in UTF-8.
  for (char16_t c = 0; c <= 255; ++c) units += c;
  return Chars(units);
}

TEST(FuncoesBase64, EncodesOneBytePerCharacterWithSlashToken) {
  struct Case {
    std::u16string text;
    std::string encoded;
  };
  // U+00FF alone gives the digits 63 and 48, "/w==", and only the slash is swapped for the token;
  // the "+" from U+00FB stays as it is.
  const std::vector<Case> cases = {
      {u"", ""},
      {u"M", "TQ=="},
      {u"Ma", "TWE="},
      {u"Man", "TWFu"},
      {u"\u00FF", "!vt!w=="},
      {u"\u00FF\u00FF\u00FF", "!vt!!vt!!vt!!vt!"},
      {u"\u00FB", "+w=="},
      {u"\u20AC", "Pw=="},      // above 255: the byte of "?"
      {u"\U0001F600", "Pz8="},  // two code units, two "?"
      {u"\u00E9", "6Q=="},      // Latin-1 byte, not its UTF-8 bytes
      {u"select 1", "c2VsZWN0IDE="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::EncoderBase64(Chars(c.text)), c.encoded) << c.encoded;
}

TEST(FuncoesBase64, LongTextStaysOnOneLine) {
  const std::string encoded = TFuncoes::EncoderBase64(std::string(300, 'x'));
  // 300 bytes are 100 full groups of three, so 400 digits without padding; inserted line breaks
  // would change this size too.
  EXPECT_EQ(encoded.size(), 400u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

TEST(FuncoesBase64, Decodes) {
  struct Case {
    std::string encoded;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"", u""},           {"TQ==", u"M"},         {"TWE=", u"Ma"},
      {"TWFu", u"Man"},    {"!vt!w==", u"\u00FF"}, {"!vt!!vt!!vt!!vt!", u"\u00FF\u00FF\u00FF"},
      {"gA==", u"\u0080"},  // a byte is its Latin-1 character, not Windows-1252
      {"TWFuTQ", u"Man"},   // a trailing part short of four characters is ignored
      {"TWFuT", u"Man"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::DecoderBase64(c.encoded), Chars(c.text)) << c.encoded;
}

TEST(FuncoesBase64, RoundTripsEveryLatin1Code) {
  const std::string all = AllLatin1();
  // Total lengths run from 256 to 260, leaving 1, 2, 0, 1 and 2 bytes after the last full group,
  // so each padding form occurs.
  for (std::size_t len = 0; len <= 4; ++len) {
    // Different lengths put the codes at every place in a three-byte group.
    const std::string text = all + std::string(len, 'z');
    EXPECT_EQ(TFuncoes::DecoderBase64(TFuncoes::EncoderBase64(text)), text) << len;
  }
}

TEST(FuncoesBase31, EncodesToSymbolNumbers) {
  struct Case {
    std::u16string text;
    std::vector<int> symbols;
  };
  // Five characters make 40 binary digits, exactly eight symbols, so those rows need no padding.
  // The null characters also depend on Zeros widening "0" to eight digits; without that they would
  // yield fewer symbols.
  const std::vector<Case> cases = {
      {u"", {}},
      {u"AB", {8, 5, 1, 0}},  // 01000 00101 00001 0+0000
      {u"A", {8, 4}},         // 01000 001+00: three digits of data, two of padding
      {std::u16string(5, u'\0'), {0, 0, 0, 0, 0, 0, 0, 0}},
      {u"\u00FF\u00FF\u00FF\u00FF\u00FF", {31, 31, 31, 31, 31, 31, 31, 31}},
      {u"\u0101", {16, 0}},   // 257 keeps its eight most significant bits: 10000000
      {u"\uFFFF", {31, 28}},  // 11111 111+00
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::ConvertStringBase31(Chars(c.text)), Symbols(c.symbols)) << Chars(c.text);
}

TEST(FuncoesBase31, EncodedLengthIsEightBitsPerCharacterInFiveBitSymbols) {
  for (std::size_t n = 0; n <= 11; ++n) {
    const std::string encoded = TFuncoes::ConvertStringBase31(std::string(n, 'k'));
    // Adding 4 rounds the division up: one character gives 12 / 5 = 2 symbols, five give 44 / 5 =
    // 8.
    EXPECT_EQ(encoded.size(), (8 * n + 4) / 5) << n;
    EXPECT_EQ(encoded.find_first_not_of(BASE31_ALPHABET), std::string::npos) << n;
  }
}

TEST(FuncoesBase31, Decodes) {
  struct Case {
    std::string encoded;
    std::u16string text;
  };
  // A lone symbol carries five digits, too few for a byte, so the result is empty. {16, 0} holds
  // 1000000000: the first eight digits make U+0080 and two are dropped.
  const std::vector<Case> cases = {
      {"", u""},
      {Symbols({8, 5, 1, 0}), u"AB"},
      {Symbols({8, 5, 1}), u"A"},  // 15 digits: one byte, seven left over and dropped
      {Symbols({8}), u""},
      {Symbols({31, 31, 31, 31, 31, 31, 31, 31}), u"\u00FF\u00FF\u00FF\u00FF\u00FF"},
      {Symbols({16, 0}), u"\u0080"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::ConvertBase31String(c.encoded), Chars(c.text)) << c.encoded;
}

TEST(FuncoesBase31, DecoderSkipsCharactersOutsideTheAlphabet) {
  const std::string clean = Symbols({8, 5, 1, 0});
  // The lower case of a letter symbol is not a symbol either.
  std::string lowerLetter;
  // At most ten of the 32 distinct symbols can be digits, so a letter is always found.
  for (const char c : std::string(BASE31_ALPHABET))
    if (c >= 'A' && c <= 'Z') {
      lowerLetter = std::string(1, static_cast<char>(c - 'A' + 'a'));
      break;
    }
  ASSERT_FALSE(lowerLetter.empty());
  const std::vector<std::string> noise = {" ", "-", "\t", "=", "\xC3\xA9", lowerLetter};
  for (const auto& n : noise)
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string noisy = clean;
      // Noise goes in doubled at each position, both ends included. Skipping it must leave the
      // carry untouched, or the digits of later symbols would shift.
      noisy.insert(at, n + n);
      EXPECT_EQ(TFuncoes::ConvertBase31String(noisy), "AB") << noisy;
    }
}

TEST(FuncoesBase31, RoundTripsEveryLatin1Code) {
  const std::string all = AllLatin1();
  // Each leading character moves the codes by eight digits, so lengths 0 to 4 start them at
  // offsets 0, 3, 1, 4 and 2 within a symbol.
  for (std::size_t len = 0; len <= 5; ++len) {
    // Different lengths put the codes at every offset within a five-bit symbol.
    const std::string text = std::string(len, 'z') + all;
    EXPECT_EQ(TFuncoes::ConvertBase31String(TFuncoes::ConvertStringBase31(text)), text) << len;
  }
}

TEST(FuncoesBase31, CodesAbove255ComeBackAsTheirHighEightBits) {
  struct Case {
    char16_t code;
    char16_t back;
  };
  // 0x20AC is 10000010101100 in binary, and its first eight digits, 10000010, are 0x82. 0x0100 and
  // 0x0101 both come back as 0x80, so the loss cannot be undone.
  const std::vector<Case> cases = {
      {0x0100, 0x0080}, {0x0101, 0x0080}, {0x01FF, 0x00FF}, {0x20AC, 0x0082}, {0xFFFF, 0x00FF}};
  for (const auto& c : cases) {
    // The trailing "x" proves that the wide code took exactly eight digits; one more or less would
    // garble it.
    const std::string text = Chars(std::u16string(1, c.code) + u"x");
    EXPECT_EQ(TFuncoes::ConvertBase31String(TFuncoes::ConvertStringBase31(text)),
              Chars(std::u16string(1, c.back) + u"x"))
        << static_cast<int>(c.code);
  }
}

TEST(FuncoesBinary, IntToBin) {
  struct Case {
    std::int32_t value;
    std::string digits;
  };
  // For 5 the power climbs to 8, giving "0101", and the leading zero is dropped. Negative values
  // never reach a power they can hold and end as "0".
  const std::vector<Case> cases = {
      {0, "0"},
      {1, "1"},
      {2, "10"},
      {3, "11"},
      {4, "100"},
      {5, "101"},
      {255, "11111111"},
      {256, "100000000"},
      {65535, "1111111111111111"},
      {1 << 30, "1" + std::string(30, '0')},
      {-7, "0"},
      {std::numeric_limits<std::int32_t>::min(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TFuncoes::IntToBin(c.value), c.digits) << c.value;
}

TEST(FuncoesBinary, BinToInt) {
  struct Case {
    std::string digits;
    std::int32_t value;
  };
  // In "1x1" the outer digits keep places 2 and 0, so 4 + 1 = 5. Thirty-one ones fill every bit
  // below the sign.
  const std::vector<Case> cases = {
      {"", 0},
      {"   ", 0},
      {"0", 0},
      {"1", 1},
      {" 101 ", 5},
      {"\t101\r\n", 5},
      {"1x1", 5},  // any other character takes a place and adds nothing
      {"1\xC3\xA9"
       "1",
       5},  // a non-ASCII character is one place, not two bytes
      {"00000101", 5},
      {"11111111", 255},
      {std::string(31, '1'), std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(TFuncoes::BinToInt(c.digits), c.value) << c.digits;
}

TEST(FuncoesBinary, BinToIntReadsBackIntToBin) {
  // Only non-negative values can round-trip, since IntToBin turns negative ones into "0".
  for (std::int32_t v : {0, 1, 2, 7, 8, 31, 32, 200, 255, 256, 4097, 65535, 1 << 30})
    EXPECT_EQ(TFuncoes::BinToInt(TFuncoes::IntToBin(v)), v) << v;
}

TEST(FuncoesZeros, TrimsCutsAndPads) {
  struct Case {
    std::string text;
    std::int32_t width;
    bool front;
    std::string result;
  };
  // Trimming comes first, then the cut, which keeps the left end whichever side is padded. Widths
  // of zero or less give an empty text.
  const std::vector<Case> cases = {
      {"101", 8, true, "00000101"},
      {"101", 5, false, "10100"},
      {"100000001", 8, true, "10000000"},
      {"100000001", 8, false, "10000000"},
      {" 7 ", 3, true, "007"},
      {"\t7\n", 3, false, "700"},
      {"", 3, true, "000"},
      {"abc", 3, true, "abc"},
      {"a b", 3, true, "a b"},              // inner blanks stay
      {"\xC3\xA9", 3, true, "00\xC3\xA9"},  // width counts characters, not bytes
      {"\xC3\xA9\xC3\xA9", 1, true, "\xC3\xA9"},
      {"101", 0, true, ""},
      {"101", -1, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::Zeros(c.text, c.width, c.front), c.result)
        << "'" << c.text << "' " << c.width << " " << c.front;
}

TEST(FuncoesSubString, CutsAtOneCharacterSeparator) {
  struct Case {
    std::string text;
    std::string separator;
    std::int32_t field;
    std::string result;
  };
  // A missing field and an empty one both give "". Field -1 is already passed when counting starts
  // at 0, so nothing is collected.
  const std::vector<Case> cases = {
      {"a;b;c", ";", 0, "a"},
      {"a;b;c", ";", 1, "b"},
      {"a;b;c", ";", 2, "c"},
      {"a;;b", ";", 1, ""},
      {"a;;b", ";", 2, "b"},
      {"a;b", ";", 5, ""},
      {"a;b", ";", -1, ""},
      {";a", ";", 0, ""},
      {"a;", ";", 1, ""},
      {"", ";", 0, ""},
      {" x ; y ", ";", 1, " y "},  // not trimmed
      {"a;b", ";;", 0, "a;b"},     // a longer separator never matches
      {"a;b", ";;", 1, ""},
      {"a;b", "", 0, "a;b"},
      {"c:\\x.log;c:\\y.log", ";", 1, "c:\\y.log"},
      {"a,B,b", "b", 1, ""},  // case-sensitive: only the last "b" separates
      {"a,B,b", "b", 0, "a,B,"},
      {"\xC3\xA9\xC2\xA7x\xC2\xA7y", "\xC2\xA7", 1, "x"},  // non-ASCII text and separator
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::SubString(c.text, c.separator, c.field), c.result)
        << "'" << c.text << "' '" << c.separator << "' " << c.field;
}

TEST(FuncoesDiaDaSemana, NamesTheWeekday) {
  struct Case {
    int year, month, day;
    std::string name;
  };
  // The first seven rows are consecutive days, so each name occurs once in order; 2000 is a leap
  // year because 400 divides it.
  const std::vector<Case> cases = {
      {2024, 1, 7, "DOM"},  {2024, 1, 8, "SEG"},  {2024, 1, 9, "TER"},   {2024, 1, 10, "QUA"},
      {2024, 1, 11, "QUI"}, {2024, 1, 12, "SEX"}, {2024, 1, 13, "SAB"},  {2000, 2, 29, "TER"},
      {1900, 3, 1, "QUI"},  {1970, 1, 1, "QUI"},  {2024, 12, 31, "TER"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFuncoes::DiaDaSemana(c.year, c.month, c.day), c.name)
        << c.year << "-" << c.month << "-" << c.day;
}

TEST(FuncoesDiaDaSemana, RejectsDatesThatDoNotExist) {
  struct Case {
    int year, month, day;
  };
  // 29 February 2023 and 1900 and 31 April pass the range checks and fail only as calendar dates;
  // the other rows are stopped by the ranges.
  const std::vector<Case> cases = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 0, 1},
                                   {2024, 13, 1}, {2024, 1, 0},  {2024, -1, 5}, {2024, 1, 300}};
  for (const auto& c : cases)
    EXPECT_THROW(TFuncoes::DiaDaSemana(c.year, c.month, c.day), std::runtime_error)
        << c.year << "-" << c.month << "-" << c.day;
}

}  // namespace
