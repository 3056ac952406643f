/*
 * Exercises ParseCommandLine with tables of argument lists: accepted lines are compared field by
 * field, refused ones by exception type or by the start of the message. A new option or a new
 * conflict usually needs a row in one table of each kind. The reset, home, version and help fields
 * are checked in the parameterized test, while json, nagios and days have a table of their own.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The rows are filled by position, so a field added or moved here shifts the meaning of every
// ParseCase below.
struct ParseCase {
  std::vector<std::string> args;
  bool reset;
  std::string home;  // empty: none given
  RunMode mode;
  bool version;
  bool help;
};

// Adds nothing to the base class; TEST_P needs a named fixture to tie the parameter type to its
// list of cases.
class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsTheOptions) {
  const ParseCase& c = GetParam();
  const CommandLine cl = ParseCommandLine(c.args);
  EXPECT_EQ(cl.reset, c.reset);
  // An absent folder and an empty one look the same after value_or, which loses nothing because
  // ParseCommandLine refuses an empty folder.
  EXPECT_EQ(cl.home.value_or("").string(), c.home);
  EXPECT_EQ(cl.mode, c.mode);
  EXPECT_EQ(cl.version, c.version);
  EXPECT_EQ(cl.help, c.help);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    testing::Values(
        ParseCase{{}, false, "", RunMode::Desktop, false, false},
        ParseCase{{"RESET"}, true, "", RunMode::Desktop, false, false},
        ParseCase{{"reset"}, true, "", RunMode::Desktop, false, false},
        ParseCase{{"ReSeT", "--once"}, true, "", RunMode::Once, false, false},
        // Only the first argument counts for RESET; other words are ignored.
        ParseCase{{"--once", "RESET"}, false, "", RunMode::Once, false, false},
        ParseCase{{"extra", "RESET"}, false, "", RunMode::Desktop, false, false},
        ParseCase{{"--home", "/srv/sync", "--service"},
                  false,
                  "/srv/sync",
                  RunMode::Service,
                  false,
                  false},
        ParseCase{{"--home=rel/dir"}, false, "rel/dir", RunMode::Desktop, false, false},
        ParseCase{{"--once", "--once"}, false, "", RunMode::Once, false, false},
        ParseCase{{"--version"}, false, "", RunMode::Desktop, true, false},
        ParseCase{{"-h"}, false, "", RunMode::Desktop, false, true},
        ParseCase{
            {"--status", "--home", "/srv/sync"}, false, "/srv/sync", RunMode::Status, false, false},
        ParseCase{{"--json", "--status"}, false, "", RunMode::Status, false, false}));

// Covers a missing value, conflicting modes in both orders and misspelt options. "--json" alone is
// refused since the mode stays Desktop.
TEST(CommandLineErrors, RejectsWhatItCannotMean) {
  const std::vector<std::vector<std::string>> bad = {{"--home"},
                                                     {"--home="},
                                                     {"--once", "--service"},
                                                     {"--onec"},
                                                     {"-x"},
                                                     {"--json"},
                                                     {"--status", "--once"},
                                                     {"--service", "--status"},
                                                     {"--status", "--stauts"}};
  for (const auto& args : bad) {
    // Only the type of the exception is checked here; the wording is left to the message test
    // further down.
    EXPECT_THROW(ParseCommandLine(args), std::runtime_error) << args.front();
  }
}

// The monitoring options: which mode, which output, how many days.
TEST(CommandLineMonitoring, ReadsTheOutputAndTheDays) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    bool json;
    bool nagios;
    int days;
  };
  // The 30 in the first rows is the default of CommandLine::days. "--days=1" before "--history"
  // shows that the order does not matter, and 36500 is the highest value allowed.
  const std::vector<Case> cases = {
      {{"--status", "--nagios"}, RunMode::Status, false, true, 30},
      {{"--history"}, RunMode::History, false, false, 30},
      {{"--history", "--json"}, RunMode::History, true, false, 30},
      {{"--history", "--days", "7"}, RunMode::History, false, false, 7},
      {{"--days=1", "--history"}, RunMode::History, false, false, 1},
      {{"--history", "--days", "36500"}, RunMode::History, false, false, 36500},
  };
  for (const Case& c : cases) {
    // Names the row in a failure by its first argument only, so the three rows that start with
    // "--history" share a label.
    SCOPED_TRACE(c.args.front());
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.mode, c.mode);
    EXPECT_EQ(cl.json, c.json);
    EXPECT_EQ(cl.nagios, c.nagios);
    EXPECT_EQ(cl.days, c.days);
  }
}

// Each message is the beginning of the expected text, which lets several rows share one prefix and
// leave out the quoted value or the list of options.
TEST(CommandLineMonitoring, RefusesWhatItCannotMeanWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string badDays = "A opção --days precisa de um número inteiro de dias de 1 a 36500";
  // The day values sit just outside the range (0 and 36501) or break the format: a sign, a
  // trailing letter, a leading blank, and a number too large for a 32-bit int. The mode pairs
  // appear in both orders because each order is caught by a different check in the parser.
  const std::vector<Case> cases = {
      {{"--history", "--days", "0"}, badDays + ", não \"0\"."},
      {{"--history", "--days", "-3"}, badDays},
      {{"--history", "--days", "7d"}, badDays},
      {{"--history", "--days", " 7"}, badDays},
      {{"--history", "--days", "36501"}, badDays},
      {{"--history", "--days=99999999999"}, badDays},
      {{"--history", "--days"}, "A opção --days precisa de um número."},
      {{"--status", "--days", "3"}, "A opção --days só vale com --history."},
      {{"--history", "--nagios"}, "A opção --nagios só vale com --status."},
      {{"--nagios"}, "A opção --nagios só vale com --status."},
      {{"--status", "--nagios", "--json"}, "Use --json ou --nagios, não os dois."},
      {{"--json", "--once"}, "A opção --json só vale com --status ou --history."},
      {{"--history", "--status"}, "A opção --history não se combina"},
      {{"--status", "--history"}, "A opção --history não se combina"},
      {{"--history", "--once"}, "A opção --history não se combina"},
      {{"--service", "--history"}, "A opção --history não se combina"},
  };
  for (const Case& c : cases) {
    try {
      ParseCommandLine(c.args);
      // Reached only when nothing was thrown. It records the failure and goes on, so the remaining
      // rows still run.
      ADD_FAILURE() << "accepted: " << c.args.back();
    } catch (const std::runtime_error& e) {
      // rfind from position 0 can match only at the start: it gives 0 for a message with this
      // prefix and npos for any other.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
