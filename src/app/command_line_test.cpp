#include "app/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct ParseCase {
  std::vector<std::string> args;
  bool reset;
  std::string home;  // empty: none given
  RunMode mode;
  bool version;
  bool help;
};

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsTheOptions) {
  const ParseCase& c = GetParam();
  const CommandLine cl = ParseCommandLine(c.args);
  EXPECT_EQ(cl.reset, c.reset);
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
    EXPECT_THROW(ParseCommandLine(args), std::runtime_error) << args.front();
  }
}

}  // namespace
