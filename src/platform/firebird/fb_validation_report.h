#pragma once
// Judging the report of the server's online validation. The service ends without
// an error status even when it finds damage: only its text says so, one line per
// finding, each after a time stamp:
//   11:18:34.45 Relation 129 (DADOS)
//   11:18:34.45 Error: Record 559 is wrong length
//   11:18:34.45 Relation 129 (DADOS) : 1 ERRORS found
//   11:18:34.45 Validation finished

#include <string>
#include <vector>

/// The verdict on one report.
struct FbValidationVerdict {
  bool passed = false;
  // The first line that tells of damage or of a part left unchecked, without its
  // time stamp; for a report cut short, a line saying so.
  std::string firstProblem;
};

/// Passes only a report that reached "Validation finished" with no line telling
/// of an error or of a table or index it could not check. Warnings (such as
/// orphan back versions, which a crash leaves and the engine ignores) pass.
/// Names of tables and indexes in parentheses are never read as findings.
FbValidationVerdict JudgeValidationReport(const std::vector<std::string>& lines);

/// `line` without the service's leading time stamp ("hh:mm:ss.cc ").
std::string WithoutTimeStamp(const std::string& line);
