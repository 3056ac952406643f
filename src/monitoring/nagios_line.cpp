/*
 * Turns the counts of a freshness check, or the reason it failed, into the text and exit status of
 * a Nagios-style plugin. Both functions are stateless and pass caller-supplied text through
 * OneLine, so that it can't break the line structure.
 */
#include "monitoring/nagios_line.h"

namespace {

/// One line: line breaks in a text would start a new line of the output, and '|'
/// would start performance data.
std::string OneLine(const std::string& text) {
  std::string line;
  // Each character maps to exactly one: "a|b\r\nc" becomes "a/b  c", with two spaces.
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c == '|' ? '/' : c;
  return line;
}

}  // namespace

PluginOutput FreshnessPluginOutput(const FreshnessCounts& counts) {
  PluginOutput output;
  const char* word = "OK";
  output.exitStatus = 0;
  if (counts.critical > 0) {
    word = "CRITICAL";
    output.exitStatus = 2;
  } else if (counts.late > 0) {
    word = "WARNING";
    output.exitStatus = 1;
  }
  const std::string warn = std::to_string(counts.warnSeconds);
  const std::string crit = std::to_string(counts.critSeconds);
  // After the bar each item reads value;warn;crit;min, and the three counts leave both thresholds
  // empty. An age of 200000 with limits 172800 and 345600 gives 200000s;172800;345600;0; an absent
  // age gives U without a unit.
  output.text = std::string("SINCRONIZADOR ") + word + " - " + std::to_string(counts.ok) +
                " pares em dia, " + std::to_string(counts.late) + " atrasados, " +
                std::to_string(counts.critical) +
                " críticos | 'em_dia'=" + std::to_string(counts.ok) +
                ";;;0 'atrasados'=" + std::to_string(counts.late) +
                ";;;0 'criticos'=" + std::to_string(counts.critical) + ";;;0 'idade_mais_antiga'=" +
                (counts.oldestAgeSeconds ? std::to_string(*counts.oldestAgeSeconds) + "s" : "U") +
                ";" + warn + ";" + crit + ";0\n";
  for (const std::string& line : counts.criticalLines) output.text += OneLine(line) + "\n";
  for (const std::string& line : counts.lateLines) output.text += OneLine(line) + "\n";
  return output;
}

PluginOutput UnknownPluginOutput(const std::string& reason) {
  return {"SINCRONIZADOR UNKNOWN - " + OneLine(reason) + "\n", 3};
}
