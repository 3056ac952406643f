/*
 * Checks the profile file class against real files in a temporary folder, comparing both the
 * values it returns and the exact bytes it leaves on disk. The first tests take reading and
 * writing apart with tables of cases; the next ones cover encodings, failed saves and a folder in
 * the file's place. The last two write each key of config.ini with each of a list of values and
 * load the file again, so the reader and the writer are also checked against each other.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text_encoding.h"
#include "fixtures/file_bytes.h"
#include "fixtures/scoped_unprivileged.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Builds the expected bytes without the class's own encoder: the mark, then each unit with its low
// byte first.
std::string Utf16LeWithMark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (const char16_t u : text::Utf8ToUtf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// GoogleTest makes a new fixture object for each test, so no test sees the file of another. The
// file itself does not exist until a test writes it.
class IniFileTest : public ::testing::Test {
 protected:
  fs::path File() const { return temp_.path() / "config.ini"; }
  TempFolder temp_;
};

TEST_F(IniFileTest, ReadsValuesByTheFileRules) {
  // One file holds all the odd lines together, so each lookup also shows that its neighbours do
  // not disturb it. TOPLEVEL stands before the first header and LATE under a second [CONFIG];
  // neither can be reached, as the search covers only the first matching section.
  WriteBytes(File(),
             "; comment line\r\n"
             "TOPLEVEL=outside any section\r\n"
             "[Config]\r\n"
             "host=  10.0.0.1  \r\n"
             "  Port = 8081\r\n"
             "dq=\"  quoted  \"\r\n"
             "sq='single'\r\n"
             "unmatched=\"open\r\n"
             "mixed=\"a'\r\n"
             "lonequote=\"\r\n"
             "emptyquotes=\"\"\r\n"
             "inner=a \"b\" c\r\n"
             "empty=\r\n"
             "blankonly=   \r\n"
             "tabs=\tx\t\r\n"
             "eq=a=b\r\n"
             "Dup=first\r\n"
             "DUP=second\r\n"
             "accent=Ação\r\n"
             "no equals sign here\r\n"
             "\r\n"
             "[ Spaced ]\r\n"
             "k=v\r\n"
             "[CONFIG]\r\n"
             "late=in a repeated section\r\n"
             "[Other]\r\n"
             "HOST=other\r\n");
  const IniFile ini(File());
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // The default is a visible text, so a key that is present but empty, such as EMPTY or BLANKONLY,
  // can be told from one that is missing.
  const std::vector<Case> cases = {
      {"CONFIG", "HOST", "10.0.0.1"},
      {"config", "hOsT", "10.0.0.1"},
      {"CONFIG", "PORT", "8081"},
      {"CONFIG", "DQ", "  quoted  "},
      {"CONFIG", "SQ", "single"},
      {"CONFIG", "UNMATCHED", "\"open"},
      {"CONFIG", "MIXED", "\"a'"},
      {"CONFIG", "LONEQUOTE", "\""},
      {"CONFIG", "EMPTYQUOTES", ""},
      {"CONFIG", "INNER", "a \"b\" c"},
      {"CONFIG", "EMPTY", ""},
      {"CONFIG", "BLANKONLY", ""},
      {"CONFIG", "TABS", "x"},
      {"CONFIG", "EQ", "a=b"},
      {"CONFIG", "DUP", "first"},
      {"CONFIG", "ACCENT", "Ação"},
      {"CONFIG", "LATE", "(default)"},
      {"CONFIG", "MISSING", "(default)"},
      {"SPACED", "K", "v"},
      {"OTHER", "HOST", "other"},
      {"NOSECTION", "HOST", "(default)"},
      {"CONFIG", "TOPLEVEL", "(default)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "(default)"), c.expected)
        << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, ReadsAtMost2047Utf16Units) {
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    std::string stored;
    std::string expected;
  };
  // The cut never splits a character: 2046 letters and the smile make 2048 units, and as the limit
  // falls between the smile's two units, it is dropped whole and 2046 remain. With 2045 letters
  // the total is exactly 2047 and the smile stays.
  std::vector<Case> cases = {
      {std::string(2046, 'a'), std::string(2046, 'a')},
      {std::string(2047, 'a'), std::string(2047, 'a')},
      {std::string(2048, 'a'), std::string(2047, 'a')},
      {std::string(5000, 'a'), std::string(2047, 'a')},
      {"\"" + std::string(2047, 'a') + "\"", std::string(2047, 'a')},
      {std::string(2046, 'a') + smile, std::string(2046, 'a')},
      {std::string(2045, 'a') + smile, std::string(2045, 'a') + smile},
  };
  std::string accented;
  for (int i = 0; i < 2048; ++i) accented += "é";
  // Each "é" takes two bytes but one unit, so dropping two bytes from 2048 of them leaves 2047
  // characters. A limit counted in bytes would fail here.
  cases.push_back({accented, accented.substr(0, accented.size() - 2)});

  for (const auto& c : cases) {
    WriteBytes(File(), "[S]\nK=" + c.stored + "\n");
    EXPECT_EQ(IniFile(File()).ReadString("S", "K", ""), c.expected)
        << "stored " << text::Utf16Length(c.stored) << " units";
  }
}

TEST_F(IniFileTest, WritesInPlace) {
  struct Case {
    const char* what;
    std::string before;  // empty: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  const std::string crlf_file =
      "; settings\r\n[CONFIG]\r\nhost = old\r\nPORT=1\r\n\r\n[EMAIL]\r\nTO=x\r\n";
  // Each case compares the whole file, so a change to any line other than the intended one shows
  // up as well.
  const std::vector<Case> cases = {
      {"existing key keeps its place and spelling", crlf_file, "config", "HOST", "new",
       "; settings\r\n[CONFIG]\r\nhost =new\r\nPORT=1\r\n\r\n[EMAIL]\r\nTO=x\r\n"},
      {"new key at the end of a section followed by others", crlf_file, "CONFIG", "USER", "u",
       "; settings\r\n[CONFIG]\r\nhost = old\r\nPORT=1\r\nUSER=u\r\n\r\n[EMAIL]\r\nTO=x\r\n"},
      {"new key in the last section", crlf_file, "EMAIL", "FROM", "f",
       "; settings\r\n[CONFIG]\r\nhost = old\r\nPORT=1\r\n\r\n[EMAIL]\r\nTO=x\r\nFROM=f\r\n"},
      {"new section at the end", crlf_file, "TARGET", "PATH", "/p",
       crlf_file + "\r\n[TARGET]\r\nPATH=/p\r\n"},
      {"no file yet", "", "CONFIG", "HOST", "h", "[CONFIG]\r\nHOST=h\r\n"},
      {"LF file stays LF", "[A]\nk=1\n\n[B]\nx=2\n", "A", "j", "3", "[A]\nk=1\nj=3\n\n[B]\nx=2\n"},
      {"no line break at the end", "[A]\r\nk=1", "A", "k", "2", "[A]\r\nk=2\r\n"},
      {"section with no keys followed by another", "[A]\n[B]\nx=1\n", "A", "k", "v",
       "[A]\nk=v\n[B]\nx=1\n"},
      {"only the first of two equal keys changes", "[A]\nk=1\nK=2\n", "A", "k", "9",
       "[A]\nk=9\nK=2\n"},
      {"line breaks inside a value become one blank each run", "[A]\nk=1\n", "A", "k",
       "one\r\ntwo\n\nthree\rfour", "[A]\nk=one two three four\n"},
      {"blanks and quotes are written as given", "[A]\nk=1\n", "A", "k", "  \"q\"  ",
       "[A]\nk=  \"q\"  \n"},
      {"comment-only file gets the section after a blank line", "; only a comment\n", "A", "k", "v",
       "; only a comment\n\n[A]\nk=v\n"},
  };
  for (const auto& c : cases) {
    // Removed first, so that the case with no earlier file really starts without one instead of
    // finding what the case before it wrote.
    fs::remove(File());
    if (!c.before.empty()) WriteBytes(File(), c.before);
    IniFile ini(File());
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadBytes(File()), c.after) << c.what;
  }
}

TEST_F(IniFileTest, SuccessiveWritesBuildOnEachOther) {
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("A", "k", "dflt"), "dflt");
  ini.WriteString("A", "k", "1");
  ini.WriteString("B", "x", "2");
  ini.WriteString("A", "j", "3");
  ini.WriteString("A", "k", "4");
  // When j is added the lines are "[A]", "k=1", "", "[B]" and "x=2". The range of A ends at 3 and
  // the blank line at 2 is stepped over, so j goes in at 2, before the blank line. The later
  // change of k stays on its own line.
  EXPECT_EQ(ReadBytes(File()), "[A]\r\nk=4\r\nj=3\r\n\r\n[B]\r\nx=2\r\n");
  // The first check reads the object's own lines, the second one loads the file from disk again.
  EXPECT_EQ(ini.ReadString("a", "K", ""), "4");
  EXPECT_EQ(IniFile(File()).ReadString("B", "X", ""), "2");
}

TEST_F(IniFileTest, Utf16FileStaysUtf16) {
  WriteBytes(File(), Utf16LeWithMark("[CONFIG]\r\nNOME=Ação \xF0\x9F\x98\x80\r\n"));
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("CONFIG", "NOME", ""), "Ação \xF0\x9F\x98\x80");
  ini.WriteString("CONFIG", "OUTRO", "é");
  // The line that was not touched must come back unit for unit, including the smile's surrogate
  // pair, and the mark must appear once only.
  EXPECT_EQ(ReadBytes(File()),
            Utf16LeWithMark("[CONFIG]\r\nNOME=Ação \xF0\x9F\x98\x80\r\nOUTRO=é\r\n"));
  EXPECT_EQ(IniFile(File()).ReadString("CONFIG", "OUTRO", ""), "é");
}

TEST_F(IniFileTest, Windows1252FileLoadsWithAccentsAndIsRewrittenAsUtf8) {
  // The byte F3 followed by a plain "r" is not valid UTF-8, so the whole file is taken as
  // Windows-1252, where 80 is the euro sign.
  WriteBytes(File(), "[EMAIL]\r\nSUBJECT=Relat\xF3rio de sincroniza\xE7\xE3o \x80 5\r\n");
  IniFile ini(File());
  const std::string subject = "Relatório de sincronização € 5";
  EXPECT_EQ(ini.ReadString("EMAIL", "SUBJECT", ""), subject);
  ini.WriteString("EMAIL", "TO", "a@b");
  // The rewrite turns the untouched SUBJECT line into UTF-8 too; a file with both encodings mixed
  // could not be decoded as either.
  EXPECT_EQ(ReadBytes(File()), "[EMAIL]\r\nSUBJECT=" + subject + "\r\nTO=a@b\r\n");
}

TEST_F(IniFileTest, Utf8MarkIsKeptAndDoesNotHideTheFirstSection) {
  // Were the mark left in the text, the first line would not begin with '[' and HOST would belong
  // to no section.
  WriteBytes(File(), "\xEF\xBB\xBF[CONFIG]\nHOST=h\n");
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("CONFIG", "HOST", ""), "h");
  ini.WriteString("CONFIG", "HOST", "i");
  EXPECT_EQ(ReadBytes(File()), "\xEF\xBB\xBF[CONFIG]\nHOST=i\n");
}

TEST_F(IniFileTest, FailedWriteReportsTheFullPathAndKeepsEarlierKeys) {
  // The working folder belongs to the whole process, so it is remembered here and put back before
  // the checks.
  const fs::path previous = fs::current_path();
  fs::current_path(temp_.path());
  IniFile ini("config.ini");  // a relative path: the message still gives the full one
  ini.WriteString("A", "first", "1");
  // Nobody may write the file any more, but it stays readable for the check that loads it again
  // below.
  fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string message;
  {
    ScopedUnprivileged unprivileged;
    try {
      ini.WriteString("A", "second", "2");
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  }
  // Only now, after the failed save: the full path in the message is worked out from the working
  // folder at the moment of the throw.
  fs::current_path(previous);
  EXPECT_EQ(message, "Unable to write to " + File().string());
  const IniFile reread(File());
  EXPECT_EQ(reread.ReadString("A", "first", ""), "1");
  EXPECT_EQ(reread.ReadString("A", "second", "(none)"), "(none)");
  // The object must have dropped the key as well; otherwise the next successful save would write a
  // value whose own write was reported as failed.
  EXPECT_EQ(ini.ReadString("A", "second", "(none)"), "(none)");
}

TEST_F(IniFileTest, PathThatIsNotAFileReadsDefaultsAndRefusesWrites) {
  // A folder exists but is no regular file, so the constructor marks it unreadable: reads see no
  // lines and Save throws without trying to replace it.
  fs::create_directory(File());
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("A", "k", "dflt"), "dflt");
  try {
    ini.WriteString("A", "k", "v");
    // Reached only when the write did not throw; FAIL also ends the test.
    FAIL() << "wrote over a folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + File().string());
  }
}

// --- write then read, over every key of config.ini ---

// The sections and keys of config.ini; several names recur in other sections.
const std::vector<std::pair<std::string, std::string>> kConfigKeys = {
    {"CONFIG", "ID_SISTEMAS"},
    {"CONFIG", "INTERVALO_DIAS"},
    {"CONFIG", "HOST"},
    {"CONFIG", "PORT"},
    {"CONFIG", "USER"},
    {"CONFIG", "DELAY"},
    {"CONFIG", "DELAY_ACTIVE"},
    {"CONFIG", "HOUR_START"},
    {"CONFIG", "DAYS_OF_WEEK"},
    {"CONFIG", "ALERT_DAYS"},
    {"CONFIG", "OVERLAP"},
    {"CONFIG", "MIN_FREE_MB"},
    {"CONFIG", "FTP_TLS"},
    {"CONFIG", "FTP_TLS_PIN"},
    {"CONFIG", "CA_FILE"},
    {"CONFIG", "METRICS_FILE"},
    {"CONFIG", "RUN_HOOK"},
    {"CONFIG", "SHRINK_WARN_PERCENT"},
    {"CONFIG", "SLOW_RESTORE_FACTOR"},
    {"CONFIG", "ACCESS_SALT"},
    {"MYSQL_BACKUP", "HOST"},
    {"MYSQL_BACKUP", "USER"},
    {"MYSQL_BACKUP", "PASS"},
    {"MYSQL_BACKUP", "PORT"},
    {"MYSQL_BACKUP", "DATABASE"},
    {"MYSQL_BACKUP", "TLS"},
    {"FIREBIRD", "HOST"},
    {"FIREBIRD", "USER"},
    {"FIREBIRD", "PASS"},
    {"FIREBIRD", "PORT"},
    {"FIREBIRD", "SQL_VALIDACAO"},
    {"FIREBIRD", "VERBOSE"},
    {"EMAIL", "ACTIVE"},
    {"EMAIL", "SSL"},
    {"EMAIL", "ONLY_WITH_ERROR"},
    {"EMAIL", "TO"},
    {"EMAIL", "FROM"},
    {"EMAIL", "FROMNAME"},
    {"EMAIL", "SUBJECT"},
    {"EMAIL", "MESSAGE"},
    {"EMAIL", "CONFIRMA_RECEBIMENTO"},
    {"EMAIL", "SMTPHOST"},
    {"EMAIL", "SMTPPORT"},
    {"EMAIL", "LOGIN"},
    {"EMAIL", "PASS"},
    {"EMAIL", "ENVIAR_CONFIG"},
    {"TARGET", "PATH"},
};

// `unit` repeated up to exactly `units` UTF-16 code units.
std::string RepeatedTo(const std::string& unit, std::size_t units) {
  // `unit` must not be empty, or the first loop would never end. What no longer fits a whole unit
  // is filled with 'x': four units repeated up to 2047 give 511 copies, 2044 units, and three 'x'.
  std::string out;
  while (text::Utf16Length(out) + text::Utf16Length(unit) <= units) out += unit;
  while (text::Utf16Length(out) < units) out += 'x';
  return out;
}

// Every key of a file, written with each value in turn (each round rewriting the
// file of the one before, so keys move between values of all lengths), and read
// back from the file.
void CheckWriteThenRead(const fs::path& file, const std::vector<std::string>& written,
                        const std::vector<std::string>& expected) {
  // Both lists must be equally long, since one index serves them both. There are as many rounds as
  // values, so each key takes each value once.
  for (std::size_t round = 0; round < written.size(); ++round) {
    IniFile ini(file);
    for (std::size_t k = 0; k < kConfigKeys.size(); ++k) {
      const auto& [section, key] = kConfigKeys[k];
      // The shift by `k` gives neighbouring keys different values: with 12 values, key 13 gets
      // value 1 in round 0 and value 2 in round 1. A value read from the wrong line is therefore
      // noticed.
      ini.SetString(section, key, written[(round + k) % written.size()]);
    }
    // One save for all keys of the round, after changes made in memory only.
    ini.Save();
    const IniFile reread(file);
    for (std::size_t k = 0; k < kConfigKeys.size(); ++k) {
      const auto& [section, key] = kConfigKeys[k];
      const std::size_t v = (round + k) % written.size();
      EXPECT_EQ(reread.ReadString(section, key, "(missing)"), expected[v])
          << section << "/" << key << " written as value " << v << " in round " << round;
    }
  }
}

TEST_F(IniFileTest, EveryConfigKeyReadsBackAValueAsWritten) {
  // No blanks or control characters at either end, not wrapped in a pair of
  // quotes, at most 2047 UTF-16 units.
  const std::vector<std::string> values = {
      "a=b=c",
      "; not a comment; x=1",
      "SELECT FIRST 1 1 FROM \"INFO_CLIENTE\" WHERE X = 'a;b'",
      "\"open",
      "close'",
      "'single\"",
      "Ação, çedilha, ÿ, €, 😀",
      "[NOT_A_SECTION]",
      "a  \t  b",
      RepeatedTo("é=;\"", 2047),
      RepeatedTo("😀", 2046) + "z",
      std::string(2047, 'a'),
  };
  // The same list is passed twice because these values must come back unchanged. "[NOT_A_SECTION]"
  // and "; not a comment" are harmless since the line begins with the key, not with the value.
  CheckWriteThenRead(File(), values, values);
}

TEST_F(IniFileTest, EveryConfigKeyReadsBackOtherValuesByTheFileRules) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string written;
    std::string read;
  };
  // Here the text read differs from the text written. A break at the end is stored as a blank and
  // then trimmed away; 2047 letters in quotes come back whole, although 2049 units are stored,
  // because the quotes go before the cut.
  const std::vector<Case> cases = {
      {"  padded  ", "padded"},
      {"\ttabs\t", "tabs"},
      {"\"double\"", "double"},
      {"'single'", "single"},
      {"\"  blanks kept inside  \"", "  blanks kept inside  "},
      {"\"\"", ""},
      {"", ""},
      {"line 1\r\nline 2\n\nline 3", "line 1 line 2 line 3"},
      {"ends in a break\r\n", "ends in a break"},
      {std::string(2048, 'a'), std::string(2047, 'a')},
      {std::string(2046, 'a') + smile, std::string(2046, 'a')},
      {"\"" + std::string(2047, 'q') + "\"", std::string(2047, 'q')},
      {RepeatedTo("ç", 3000), RepeatedTo("ç", 2047)},
  };
  // Split into two lists with matching positions, the form CheckWriteThenRead indexes.
  std::vector<std::string> written;
  std::vector<std::string> read;
  for (const Case& c : cases) {
    written.push_back(c.written);
    read.push_back(c.read);
  }
  CheckWriteThenRead(File(), written, read);
}

}  // namespace
