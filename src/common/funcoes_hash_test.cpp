/*
 * Checks the MD5 digest and the access hash through their public functions, with no server
 * involved. Fixed literals pin the digest and the complete hash. The other hash tests cut the time
 * groups out of a result, or compare two results that differ in one input, to show which inputs
 * matter. The calls share one salt, except where the salt itself is under test, and no test
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/funcoes.h"

namespace {

// A 19-character salt made up for the tests.
const std::string kSalt = "Ab3De6Gh9Jk2Mn5Pq8R";

// The values fill DateTime by position, so their order must follow its fields. Nothing here checks
// the ranges.
DateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  return {year, month, day, hour, minute, second, ms};
}

// The time groups of a hash, in layout order: month, year, minute, day, second,
// hour and the zero group, separated by blanks.
std::string Groups(const std::string& hash) {
  // Each offset counts the digest digits and groups before it: the year starts at 10 after 6
  // digest digits, the month's 2 and 2 more digest digits. A hash shorter than 34 characters makes
  // substr throw std::out_of_range.
  return hash.substr(6, 2) + " " + hash.substr(10, 2) + " " + hash.substr(12, 2) + " " +
         hash.substr(17, 2) + " " + hash.substr(20, 2) + " " + hash.substr(27, 2) + " " +
         hash.substr(34, 3);
}

bool IsUpperHex(const std::string& s) {
  // An empty string passes too, so the length needs its own check.
  return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(Md5, KnownDigests) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      // Characters outside ASCII enter as "?", one per UTF-16 unit.
      {"é", "D1457B72C3FB323A2671125AEF3EAB5D"},                 // "?"
      {"a€b", "0166D849F21A9D699D896EA2A79A375F"},               // "a?b"
      {"\xF0\x9F\x98\x80", "EA03FCB8C47822BCE772CF6C07D0EBBB"},  // a surrogate pair: "??"
  };
  for (const auto& c : cases) EXPECT_EQ(TFuncoes::Md5(c.text), c.digest) << c.text;
}

TEST(GeraHashAcesso, WorkedExampleHasTheGroupsInPlace) {
  const std::string hash = TFuncoes::GeraHashAcesso("SINCTEST", At(2018, 1, 12, 15, 4, 9), kSalt);
  // Computed independently from the layout.
  EXPECT_EQ(hash, "B7E1B501D81204F090CF09C65B70F69ADD000F821382BCD");
  // The groups are hexadecimal: year 18 reads 12, day 12 reads 0C and hour 15 reads 0F.
  EXPECT_EQ(Groups(hash), "01 12 04 0C 09 0F 000");
}

TEST(GeraHashAcesso, TimeGroupsAtTheEdges) {
  struct Case {
    const char* name;
    DateTime moment;
    std::string groups;  // month year minute day second hour zero
  };
  // The year group holds only the year modulo 100: 2099 gives 99, written 63, while 2100 and 2000
  // both give 00.
  const std::vector<Case> cases = {
      {"midnight", At(2018, 1, 12, 0, 0, 0), "01 12 00 0C 00 00 000"},
      {"23 h", At(2018, 1, 12, 23, 4, 9), "01 12 04 0C 09 17 000"},
      {"59 min 59 s", At(2018, 1, 12, 15, 59, 59), "01 12 3B 0C 3B 0F 000"},
      {"December 31st", At(2018, 12, 31, 15, 4, 9), "0C 12 04 1F 09 0F 000"},
      {"2099", At(2099, 6, 1, 10, 20, 30), "06 63 14 01 1E 0A 000"},
      {"2100", At(2100, 6, 1, 10, 20, 30), "06 00 14 01 1E 0A 000"},
      {"2000", At(2000, 2, 29, 1, 1, 1), "02 00 01 1D 01 01 000"},
  };
  for (const auto& c : cases) {
    const std::string hash = TFuncoes::GeraHashAcesso("SINCTEST", c.moment, kSalt);
    EXPECT_EQ(Groups(hash), c.groups) << c.name;
    EXPECT_EQ(hash.size(), 47u) << c.name;
    EXPECT_TRUE(IsUpperHex(hash)) << c.name << ": " << hash;
  }
}

TEST(GeraHashAcesso, UserNamesThatGiveTheSameHash) {
  struct Case {
    const char* name;
    std::string user;
    std::string sameAs;
  };
  // The name is trimmed first, then each UTF-16 unit outside ASCII enters the digest as "?", so
  // the emoji counts as two.
  const std::vector<Case> cases = {
      {"blanks around", "  SINCTEST ", "SINCTEST"},
      {"control characters around", "\t SINCTEST\r\n", "SINCTEST"},
      {"non-ASCII letters", "JOÃO€", "JO?O?"},
      {"character beyond the BMP", "A\xF0\x9F\x98\x80", "A??"},
      {"only blanks", "   ", ""},
  };
  const DateTime moment = At(2018, 1, 12, 15, 4, 9);
  for (const auto& c : cases) {
    EXPECT_EQ(TFuncoes::GeraHashAcesso(c.user, moment, kSalt),
              TFuncoes::GeraHashAcesso(c.sameAs, moment, kSalt))
        << c.name;
  }
  // Blanks inside the name count.
  EXPECT_NE(TFuncoes::GeraHashAcesso("SINC TEST", moment, kSalt),
            TFuncoes::GeraHashAcesso("SINCTEST", moment, kSalt));
}

TEST(GeraHashAcesso, EmptyUserIsAllowed) {
  // "0" followed directly by the moment's digits, computed independently.
  EXPECT_EQ(TFuncoes::GeraHashAcesso("", At(2018, 1, 12, 15, 4, 9), kSalt),
            "22D4BC01EF120475B0C30964A670F2808D000B633091B57");
}

TEST(GeraHashAcesso, ChangesWithTheSecondNotTheMillisecond) {
  const std::string h = TFuncoes::GeraHashAcesso("SINCTEST", At(2018, 1, 12, 15, 4, 9, 0), kSalt);
  EXPECT_EQ(TFuncoes::GeraHashAcesso("SINCTEST", At(2018, 1, 12, 15, 4, 9, 999), kSalt), h);
  // Second 10 changes both the digest and the second's group, from 09 to 0A.
  EXPECT_NE(TFuncoes::GeraHashAcesso("SINCTEST", At(2018, 1, 12, 15, 4, 10), kSalt), h);
}

// The salt enters only the digest, so the time groups are equal in both hashes and the difference
// lies in the 32 digits around them.
TEST(GeraHashAcesso, DependsOnTheSalt) {
  const DateTime moment = At(2018, 1, 12, 15, 4, 9);
  EXPECT_NE(TFuncoes::GeraHashAcesso("SINCTEST", moment, kSalt),
            TFuncoes::GeraHashAcesso("SINCTEST", moment, "Zz9Yy8Xx7Ww6Vv5Uu4T"));
}

TEST(GeraHashAcesso, MissingSaltIsAnErrorNotAFallback) {
  try {
    TFuncoes::GeraHashAcesso("SINCTEST", At(2018, 1, 12, 15, 4, 9), "");
    FAIL() << "an empty salt must not give a hash";
  } catch (const std::runtime_error& e) {
    // Compares the characters, not the pointers, so rewording the message breaks this test.
    EXPECT_STREQ(e.what(), "A chave de acesso ao servidor pai (ACCESS_SALT) não está configurada.");
  }
}

}  // namespace
