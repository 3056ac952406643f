/*
 * Decides from the text of a validation report whether the database passed. Each line loses its
 * time stamp and then its parenthesized names before the search for problem words, so a table's
 * name cannot fail a report. The first problem line is kept, and a report without a closing line
 * fails as well.
 */
#include "platform/firebird/fb_validation_report.h"

#include <cctype>

namespace {

// The cast matters because isdigit is undefined for negative char values, which non-ASCII bytes
// can give.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

/// The line with every "( ... )" taken out: table and index names are the
/// database's own text and may hold any word.
std::string WithoutNames(const std::string& line) {
  std::string out;
  // Counts nesting, so "Relation 1 (A(B)) is ok" becomes "Relation 1  is ok". A closing
  // parenthesis with no opening one is kept as text.
  int depth = 0;
  for (char c : line) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool TellsOfAProblem(const std::string& line) {
  const std::string text = WithoutNames(WithoutTimeStamp(line));
  return StartsWith(text, "Error") || text.find("ERRORS found") != std::string::npos ||
         text.find("failed") != std::string::npos;
}

}  // namespace

std::string WithoutTimeStamp(const std::string& line) {
  // "hh:mm:ss.cc " as the server writes it.
  static const std::string kPattern = "99:99:99.99 ";
  if (line.size() < kPattern.size()) return line;
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const char p = kPattern[i];
    // A 9 in the pattern accepts any digit; other characters must match exactly.
    if (p == '9' ? !IsDigit(line[i]) : line[i] != p) return line;
  }
  return line.substr(kPattern.size());
}

FbValidationVerdict JudgeValidationReport(const std::vector<std::string>& lines) {
  FbValidationVerdict verdict;
  bool finished = false;
  for (const std::string& line : lines) {
    if (TellsOfAProblem(line)) {
      if (verdict.firstProblem.empty()) verdict.firstProblem = WithoutTimeStamp(line);
    }
    if (StartsWith(WithoutTimeStamp(line), "Validation finished")) finished = true;
  }
  // A problem already found takes precedence over the missing end.
  if (verdict.firstProblem.empty() && !finished) {
    verdict.firstProblem = "o relatório da validação terminou antes do fim";
  }
  verdict.passed = verdict.firstProblem.empty();
  return verdict;
}
