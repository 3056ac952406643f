// The pending-upload selection on the test catalogue (scripts/services/mariadb.sh):
// which uploads are candidates, the interval in calendar days of the database
// server, and the order.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_statements.h"
#include "integration/catalogue_env.h"
#include "sync/download/pending_selection.h"

namespace {

// Runs the pending-upload query against rows planted in envio_autom and compares the returned IDs,
// as text, with the expected ones. AddSynchronized gives an entity and system pair its past
// synchronizations, Add plants the uploads that may be selected, and Select passes the configured
// texts through BuildPendingSelection to the query. SelectedIds keeps the row order, so the
// comparisons check the order as well as the contents.
class PendingSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so the helpers below use the catalogue
    // without checking for it again.
    if (!catalogue.Available()) GTEST_SKIP();
  }

  // The defaults make a candidate once the pair has a dated synchronization, so a test names just
  // the field it is about. Designated initializers must follow the order of declaration here.
  struct Upload {
    int entity = 10;
    int system = 1;
    std::string folder = "CLI";
    std::string sentAt = "2024-01-01 10:00:00";
    int corrupted = 0;
    int state = 0;
  };

  std::string Add(const Upload& upload) {
    catalogue.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES (?, ?, ?, 'a_FBK.zip', ?, ?, ?)",
        {std::int64_t{upload.entity}, std::int64_t{upload.system}, upload.folder, upload.sentAt,
         std::int64_t{upload.corrupted}, std::int64_t{upload.state}});
    // LAST_INSERT_ID() belongs to the connection, so this must follow the INSERT directly, before
    // another insert changes it.
    return catalogue.Query("SELECT LAST_INSERT_ID() AS ID").Field(0, "ID");
  }

  // A synchronized upload of the pair at `time` of the day `daysAgo` days before the
  // database server's date; no time at all when `daysAgo` is empty.
  void AddSynchronized(int entity, int system, std::optional<int> daysAgo,
                       const std::string& time = "12:00:00") {
    // The row has SINC_CONTINGENCIA 1, so it dates the pair without being a candidate itself. The
    // server computes the time from its own CURDATE(), which keeps the client's clock and time
    // zone out of the result. `daysAgo` is bound twice, once for the null test and once for the
    // interval.
    catalogue.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES "
        "(?, ?, 'CLI', 'velho_FBK.zip', '2023-01-01 10:00:00', 0, 1, "
        "IF(? IS NULL, NULL, TIMESTAMP(CURDATE() - INTERVAL ? DAY, ?)))",
        {std::int64_t{entity}, std::int64_t{system},
         daysAgo ? SqlValue(std::int64_t{*daysAgo}) : SqlValue(nullptr),
         daysAgo ? SqlValue(std::int64_t{*daysAgo}) : SqlValue(nullptr), time});
  }

  MySqlResult Select(const std::string& entities, const std::string& systems,
                     const std::string& interval) {
    // Going through BuildPendingSelection means that spaces, empty text and non-numbers in the
    // settings are tested together with the SQL.
    const PendingSelection selection = BuildPendingSelection(entities, systems, interval);
    return catalogue::PendingUploads(catalogue.Admin(), selection.entityCodes,
                                     selection.systemCodes, selection.intervalDays);
  }

  std::vector<std::string> SelectedIds(const std::string& entities, const std::string& systems,
                                       const std::string& interval) {
    const MySqlResult rows = Select(entities, systems, interval);
    std::vector<std::string> ids;
    for (std::size_t row = 0; row < rows.RowCount(); ++row) ids.push_back(rows.Field(row, "ID"));
    return ids;
  }

  TestCatalogue catalogue;
};

TEST_F(PendingSelectionTest, CandidatesAndTheirOrder) {
  AddSynchronized(10, 1, 3);
  AddSynchronized(10, 2, 3);
  AddSynchronized(11, 1, 3);
  AddSynchronized(11, 2, std::nullopt);  // synchronized, but no time
  // This pair and entity 12 are synchronized so that nothing but the system and entity lists can
  // keep their uploads out.
  AddSynchronized(10, 3, 3);
  AddSynchronized(12, 1, 3);

  const std::string older = Add({.sentAt = "2024-01-01 10:00:00"});
  // A value of 1 in CORROMPIDO still leaves the upload a candidate, while the 2 and -1 below do
  // not.
  const std::string newer = Add({.sentAt = "2024-01-03 10:00:00", .corrupted = 1});
  const std::string middle = Add({.folder = "", .sentAt = "2024-01-02 10:00:00"});
  const std::string zeros = Add({.folder = "00", .sentAt = "2024-01-01 11:00:00"});
  Add({.corrupted = 2});
  Add({.corrupted = -1});
  // Folder "0" is excluded, but "" and "00" above are not: the three would be equal if compared as
  // numbers, so the comparison has to be one of text.
  Add({.folder = "0"});
  Add({.state = 2});
  const std::string system2 = Add({.system = 2});
  const std::string entity11 = Add({.entity = 11});
  Add({.entity = 11, .system = 2});  // no synchronization time
  Add({.entity = 13});               // never synchronized
  Add({.entity = 10, .system = 3});  // system not configured
  Add({.entity = 12});               // entity not in the list

  // The lists are given in descending order to show that they do not set the order of the result.
  // Pair 10/1 comes first with its newest upload leading (3 January, 2 January, then 11:00 and
  // 10:00 of 1 January), followed by 10/2 and 11/1.
  EXPECT_EQ(SelectedIds("13, 11, 10", "2, 1", "0"),
            (std::vector<std::string>{newer, middle, zeros, older, system2, entity11}));
}

TEST_F(PendingSelectionTest, ResultColumns) {
  AddSynchronized(10, 1, 3);
  // The older synchronization is inserted last, so taking the last row instead of the latest time
  // would give 7 days, not 3.
  AddSynchronized(10, 1, 7);
  const std::string id = Add({.folder = "CLI10/", .corrupted = 1});

  const MySqlResult rows = Select("10", "1", "0");

  // ASSERT rather than EXPECT, because the checks below read row 0.
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(rows.Field(0, "ID"), id);
  EXPECT_EQ(rows.Field(0, "ID_ENTIDADE"), "10");
  EXPECT_EQ(rows.Field(0, "ID_SISTEMA"), "1");
  EXPECT_EQ(rows.Field(0, "NOME_PASTA"), "CLI10/");
  EXPECT_EQ(rows.Field(0, "NOME_ARQUIVO"), "a_FBK.zip");
  EXPECT_EQ(rows.Field(0, "DATAHORA_ENVIO"), "2024-01-01 10:00:00");
  EXPECT_EQ(rows.Field(0, "CORROMPIDO"), "1");
  EXPECT_EQ(rows.Field(0, "Dias"), "3");  // from the latest synchronization
}

// An upload is due when the days since the pair's latest synchronization exceed the interval. With
// interval 5, a synchronization 5 days ago gives 5 > 5, not due, and one 6 days ago gives 6 > 5,
// due, whatever the time of day. With -1 even one of today is due, as 0 > -1.
TEST_F(PendingSelectionTest, IntervalInCalendarDays) {
  struct Sync {
    std::optional<int> daysAgo;
    std::string time;
  };
  struct Case {
    std::string interval;
    std::vector<Sync> syncs;
    bool selected;
  };
  const std::vector<Case> cases = {
      {"5", {{5, "00:00:00"}}, false},
      {"5", {{5, "23:59:59"}}, false},
      {"5", {{6, "23:59:59"}}, true},  // less than 6 x 24 hours, but 6 calendar days
      {"5", {{6, "00:00:00"}}, true},
      {"5", {{10, "12:00:00"}, {2, "12:00:00"}}, false},  // the latest one counts
      {"5", {{10, "12:00:00"}, {std::nullopt, ""}}, true},
      {" 5 ", {{6, "12:00:00"}}, true},
      {"abc", {{1, "12:00:00"}}, true},  // not a number: 0 days
      {"abc", {{0, "00:00:01"}}, false},
      {"", {{0, "12:00:00"}}, false},
      {"-1", {{0, "12:00:00"}}, true},
      {"5", {}, false},                     // never synchronized
      {"-1", {{std::nullopt, ""}}, false},  // synchronized without a time
  };
  // Every case gets an entity of its own, starting at 101, and selects that entity alone, so rows
  // left by earlier cases cannot affect it.
  int entity = 100;
  for (const Case& c : cases) {
    ++entity;
    SCOPED_TRACE("case of entity " + std::to_string(entity) + ", interval '" + c.interval + "'");
    for (const Sync& sync : c.syncs) AddSynchronized(entity, 1, sync.daysAgo, sync.time);
    const std::string id = Add({.entity = entity});
    const std::vector<std::string> expected =
        c.selected ? std::vector<std::string>{id} : std::vector<std::string>{};
    EXPECT_EQ(SelectedIds(std::to_string(entity), "1", c.interval), expected);
  }
}

}  // namespace
