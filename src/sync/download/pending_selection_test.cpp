/*
 * Checks the parsing of code lists and of the interval, then the selection built from both and its
 * error texts. Tables pair each input with the exact result, and one test follows the codes on
 * into the SQL statement and its parameters. No database is needed, since only the statement's
 * text and values are compared.
 */
#include "sync/download/pending_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue_statements.h"

namespace {

using Codes = std::vector<std::int64_t>;

TEST(ParseCodeList, WholeNumbersSplitAtCommas) {
  struct Case {
    std::string list;
    std::optional<Codes> codes;
  };
  // The last accepted number is the largest a signed 64-bit integer holds, and the last rejected
  // one is one more. Empty elements are rejected at the start, in the middle and at the end of a
  // list.
  const std::vector<Case> cases = {
      {"1", Codes{1}},
      {"10, 11, 12", Codes{10, 11, 12}},
      {" 3 ,\t4,5 ", Codes{3, 4, 5}},
      {"0", Codes{0}},
      {"-2", Codes{-2}},
      {"9223372036854775807", Codes{9223372036854775807}},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"1,,2", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"+1", std::nullopt},
      {"0x10", std::nullopt},
      {"1;2", std::nullopt},
      {"9223372036854775808", std::nullopt},  // out of range
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCodeList(c.list), c.codes) << "[" << c.list << "]";
}

TEST(IntervalDays, WholeNumberOrZero) {
  struct Case {
    std::string text;
    int days;
  };
  // A negative interval is a whole number and passes unchanged. "99999999999" does not fit an int,
  // so it falls back to 0 as the malformed texts do.
  const std::vector<Case> cases = {{"5", 5},   {" 7 ", 7},        {"0", 0},      {"-1", -1},
                                   {"", 0},    {"abc", 0},        {"5 dias", 0}, {"2.5", 0},
                                   {"1e3", 0}, {"99999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(IntervalDays(c.text), c.days) << "[" << c.text << "]";
}

TEST(BuildPendingSelection, BindsEachCodeAsAnIntegerOfItsOwn) {
  // The blanks after the comma and before the 5 check the trimming on the way through.
  const PendingSelection selection = BuildPendingSelection("987654, 123456", "41,42,43", " 5");
  EXPECT_EQ(selection.entityCodes, (std::vector<std::int64_t>{987654, 123456}));
  EXPECT_EQ(selection.systemCodes, (std::vector<std::int64_t>{41, 42, 43}));
  EXPECT_EQ(selection.intervalDays, 5);

  // The statement holds a placeholder for each code, and no code.
  const std::string sql = catalogue::PendingUploadsSql(2, 3);
  EXPECT_NE(sql.find("E.ID_ENTIDADE IN (?, ?)"), std::string::npos) << sql;
  EXPECT_NE(sql.find("E.ID_SISTEMA IN (?, ?, ?)"), std::string::npos) << sql;
  // Two entity codes, three system codes and the interval make 2 + 3 + 1 = 6 placeholders.
  EXPECT_EQ(std::count(sql.begin(), sql.end(), '?'), 6);
  // Parameters are bound by position: entities, then systems, then the interval, matching the
  // placeholders in the statement.
  const std::vector<SqlValue> expected = {std::int64_t{987654}, std::int64_t{123456},
                                          std::int64_t{41},     std::int64_t{42},
                                          std::int64_t{43},     std::int64_t{5}};
  EXPECT_EQ(catalogue::PendingUploadsParams(selection.entityCodes, selection.systemCodes,
                                            selection.intervalDays),
            expected);
}

TEST(BuildPendingSelection, ListsThatAreNotWholeNumbersFail) {
  struct Case {
    std::string entities;
    std::string systems;
    std::string message;
  };
  // A zero or blank entity list counts as empty, while other bad lists are quoted in full in the
  // message. The cases with SQL in them show that such text stops at the parser and comes back
  // only inside the error.
  const std::vector<Case> cases = {
      {"0", "1", "A lista de entidades está vazia."},
      {" 0 ", "1", "A lista de entidades está vazia."},
      {"", "1", "A lista de entidades está vazia."},
      {"10, x", "1", "A lista de entidades não é uma lista de números inteiros: \"10, x\"."},
      {"10) OR (1=1", "1",
       "A lista de entidades não é uma lista de números inteiros: \"10) OR (1=1\"."},
      {"10", "", "A lista de sistemas (ID_SISTEMAS) está vazia."},
      {"10", "1,,2",
       "A lista de sistemas (ID_SISTEMAS) não é uma lista de números inteiros: \"1,,2\"."},
      {"10", "1; DROP TABLE envio_autom",
       "A lista de sistemas (ID_SISTEMAS) não é uma lista de números inteiros: \"1; DROP TABLE "
       "envio_autom\"."},
  };
  for (const Case& c : cases) {
    // Names the failing pair, since the checks in the loop share the same lines.
    SCOPED_TRACE(c.entities + " | " + c.systems);
    try {
      BuildPendingSelection(c.entities, c.systems, "0");
      // Reached only when nothing was thrown; without it a list accepted by mistake would pass the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
