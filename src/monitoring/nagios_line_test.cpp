/*
 * Checks the plugin output by parsing it back instead of comparing one long string. Each case
 * feeds a FreshnessCounts to FreshnessPluginOutput, Lines splits the result, and ParsePerfdata
 * takes the first line apart into its status text and labelled values. The remaining lines are
 * compared in order with the expected pair texts.
 */
#include "monitoring/nagios_line.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace {

// The fields of one performance item, kept as text so that an empty threshold can be told from
// "0".
struct Perf {
  std::string value, unit, warn, crit, min, max;
};

/// Splits the first line into its text and its performance data, parsed with the
/// plugin format's grammar: 'label'=value[UOM];warn;crit;min;max
std::map<std::string, Perf> ParsePerfdata(const std::string& firstLine, std::string& text) {
  const auto bar = firstLine.find(" | ");
  EXPECT_NE(bar, std::string::npos) << firstLine;
  text = firstLine.substr(0, bar);
  std::map<std::string, Perf> perf;
  // Splitting at whitespace works because none of the labels contains a space.
  std::istringstream items(firstLine.substr(bar + 3));
  // The semicolon after the value is required here, as are warn, crit and min, though these three
  // may be empty; only max may be missing altogether.
  const std::regex item(R"('([^'=]+)'=(U|-?[0-9]+(?:\.[0-9]+)?)(s|ms|us|%|B|KB|MB|TB|c)?;)"
                        R"((-?[0-9.]*);(-?[0-9.]*);(-?[0-9.]*)(?:;(-?[0-9.]*))?)");
  std::string token;
  while (items >> token) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(token, m, item)) << token;
    if (m.empty()) continue;
    // A group that took no part in the match converts to an empty string, which is how the unit of
    // a U value comes out as "".
    perf[m[1]] = {m[2], m[3], m[4], m[5], m[6], m[7]};
  }
  return perf;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The final '\n' ends the last line and adds no empty one, so the count equals the number of
  // lines written.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(NagiosLine, StatusWordExitStatusPerfdataAndPairLines) {
  // One row of the table; `more` holds the lines expected after the status line. In the counts,
  // the late lines come before the critical ones, following the field order of FreshnessCounts.
  struct Case {
    const char* name;
    FreshnessCounts counts;
    std::string text;
    int exitStatus;
    std::string oldest;
    std::vector<std::string> more;
  };
  const std::vector<Case> cases = {
      {"all fresh",
       {3, 0, 0, 3600, 172800, 345600, {}, {}},
       "SINCRONIZADOR OK - 3 pares em dia, 0 atrasados, 0 críticos",
       0,
       "3600",
       {}},
      {"one late",
       {2, 1, 0, 200000, 172800, 345600, {"Entidade 4 sistema 1: 2 dias"}, {}},
       "SINCRONIZADOR WARNING - 2 pares em dia, 1 atrasados, 0 críticos",
       1,
       "200000",
       {"Entidade 4 sistema 1: 2 dias"}},
      {"critical wins over late, critical lines first",
       {0, 1, 1, 999999, 172800, 345600, {"late | one"}, {"crit\nline"}},
       "SINCRONIZADOR CRITICAL - 0 pares em dia, 1 atrasados, 1 críticos",
       2,
       "999999",
       {"crit line", "late / one"}},
      {"no pair with a database",
       {0, 0, 0, std::nullopt, 60, 120, {}, {}},
       "SINCRONIZADOR OK - 0 pares em dia, 0 atrasados, 0 críticos",
       0,
       "U",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginOutput out = FreshnessPluginOutput(c.counts);
    EXPECT_EQ(out.exitStatus, c.exitStatus);
    ASSERT_TRUE(out.text.ends_with("\n"));
    const auto lines = Lines(out.text);
    // Fatal on purpose: the code below indexes lines[0] and lines[1 + i].
    ASSERT_EQ(lines.size(), 1 + c.more.size());
    std::string text;
    const auto perf = ParsePerfdata(lines[0], text);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(perf.size(), 4u);
    EXPECT_EQ(perf.at("em_dia").value, std::to_string(c.counts.ok));
    EXPECT_EQ(perf.at("atrasados").value, std::to_string(c.counts.late));
    EXPECT_EQ(perf.at("criticos").value, std::to_string(c.counts.critical));
    EXPECT_EQ(perf.at("criticos").min, "0");
    const Perf& age = perf.at("idade_mais_antiga");
    EXPECT_EQ(age.value, c.oldest);
    EXPECT_EQ(age.unit, c.oldest == "U" ? "" : "s");
    EXPECT_EQ(age.warn, std::to_string(c.counts.warnSeconds));
    EXPECT_EQ(age.crit, std::to_string(c.counts.critSeconds));
    EXPECT_EQ(age.min, "0");
    for (std::size_t i = 0; i < c.more.size(); ++i) EXPECT_EQ(lines[1 + i], c.more[i]);
  }
}

TEST(NagiosLine, UnknownIsOneLineWithStatusThree) {
  // The line break inside the reason must come out as a space, or the output would have two lines.
  const PluginOutput out = UnknownPluginOutput("Servidor MySQL não respondeu\nem 10 s");
  EXPECT_EQ(out.exitStatus, 3);
  EXPECT_EQ(out.text, "SINCRONIZADOR UNKNOWN - Servidor MySQL não respondeu em 10 s\n");
}

}  // namespace
