/*
 * Checks the verdict on whole reports and the removal of time stamps. The table of cases covers
 * sound, damaged, unchecked, truncated and empty reports, along with warnings and misleading names
 * that must not count as findings. Each case runs through one parameterized test that compares
 * both the pass flag and the exact problem text, so a report that fails for the wrong reason is
 * caught too.
 */
#include "platform/firebird/fb_validation_report.h"

#include <gtest/gtest.h>

namespace {

// One report and the verdict expected for it. The name labels the case in the test's output.
struct ReportCase {
  const char* name;
  std::vector<std::string> lines;
  bool passed;
  // Compared exactly: the server's trailing space stays, because only the time stamp is taken off.
  // Empty when the report passes.
  std::string firstProblem;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ValidationReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ValidationReportTest, IsJudgedByItsText) {
  const ReportCase& c = GetParam();
  const FbValidationVerdict verdict = JudgeValidationReport(c.lines);
  EXPECT_EQ(verdict.passed, c.passed);
  // With several problem lines the first must win: "DamagedRecord" expects the record error, not
  // the later count of errors.
  EXPECT_EQ(verdict.firstProblem, c.firstProblem);
}

// Lines as the Firebird 3 server words them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationReportTest,
    ::testing::Values(
        ReportCase{
            "Sound",
            {"11:18:35.15 Validation started ", " ", "11:18:35.15 Relation 128 (INFO_CLIENTE) ",
             "11:18:35.15   process pointer page    0 of    1 ",
             "11:18:35.15 Relation 128 (INFO_CLIENTE) is ok ", "11:18:35.16 Validation finished "},
            true,
            ""},
        ReportCase{"DamagedRecord",
                   {"11:18:34.45 Validation started ", "11:18:34.45 Relation 129 (DADOS) ",
                    "11:18:34.45 Error: Record 559 is wrong length ",
                    "11:18:34.45 Warning: Relation has 1 orphan backversions {0 in use} ",
                    "11:18:34.45 Relation 129 (DADOS) : 1 ERRORS found ",
                    "11:18:34.45 Validation finished "},
                   false,
                   "Error: Record 559 is wrong length "},
        ReportCase{"OnlyTheCountTellsOfErrors",
                   {"11:18:34.45 Relation 129 (DADOS) : 2 ERRORS found ",
                    "11:18:34.45 Validation finished "},
                   false,
                   "Relation 129 (DADOS) : 2 ERRORS found "},
        // A table it could not lock was not checked at all.
        ReportCase{"TableLeftUnchecked",
                   {"11:18:34.45 Relation 129 (DADOS) : Acquire relation lock failed ",
                    "11:18:34.45 Validation finished "},
                   false,
                   "Relation 129 (DADOS) : Acquire relation lock failed "},
        ReportCase{"WarningsOnly",
                   {"11:18:34.45 Warning: Relation has 1 orphan backversions {0 in use} ",
                    "11:18:34.45 Validation finished "},
                   true,
                   ""},
        // Names are the database's own text: a table called like a finding is no finding.
        ReportCase{"NamesAreNotFindings",
                   {"11:18:34.45 Relation 130 (ERRORS found) is ok ",
                    "11:18:34.45 Index 2 (Error failed) ", "11:18:34.45 Validation finished "},
                   true,
                   ""},
        ReportCase{"CutShort",
                   {"11:18:34.45 Validation started ", "11:18:34.45 Relation 128 (INFO_CLIENTE) "},
                   false,
                   "o relatório da validação terminou antes do fim"},
        ReportCase{"Empty", {}, false, "o relatório da validação terminou antes do fim"}));

TEST(ValidationReport, TimeStampIsTakenOffOnlyWhenThere) {
  EXPECT_EQ(WithoutTimeStamp("11:18:34.45 Error: x"), "Error: x");
  EXPECT_EQ(WithoutTimeStamp("Error: x"), "Error: x");
  // With a one-digit hour the second character is a colon where the pattern wants a digit, so the
  // line comes back whole.
  EXPECT_EQ(WithoutTimeStamp("1:18:34.45 Error"), "1:18:34.45 Error");
}

}  // namespace
