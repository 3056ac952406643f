// The per-upload outcome rows on the test catalogue, with the message column
// declared as the shipped schema has it and as other shared catalogues do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_statements.h"
#include "integration/catalogue_env.h"

namespace {

// Writes one synchronized and one failed outcome row through the catalogue statements, reads both
// back in backup order, and checks that the first keeps the message column's default while the
// second stores the failure text. The check is repeated for several declarations of that column,
// which the test applies by altering the table. Without a catalogue the fixture skips.
class DetailRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!catalogue.Available()) GTEST_SKIP();
  }
  TestCatalogue catalogue;
};

TEST_F(DetailRowsTest, ASynchronizedRowKeepsTheMessageColumnsDefault) {
  struct Case {
    const char* column;  // the message column's declaration; empty: the shipped one
    bool defaultIsNull;
    std::string defaultText;
  };
  // The shipped declaration has to come first: it is used as found, and the loop does not restore
  // it once a later case has altered the table.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"MEDIUMTEXT NOT NULL DEFAULT ''", false, ""},
      {"VARCHAR(200) NULL DEFAULT 'sem mensagem'", false, "sem mensagem"},
  };
  const std::string failure = "O arquivo /CLI/a_FBK.zip não existe no FTP";
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.column ? c.column : "shipped schema");
    // Rows of the previous case would break the count of two, and a NULL message among them could
    // stop the change to NOT NULL.
    catalogue.Exec("DELETE FROM contingencia_detalhe");
    if (*c.column) {
      catalogue.Exec(std::string("ALTER TABLE contingencia_detalhe MODIFY MensagemErro ") +
                     c.column);
    }

    try {
      catalogue::InsertSynchronizedDetail(catalogue.Admin(), "7", "41");
      catalogue::InsertFailedDetail(catalogue.Admin(), "7", "42", failure);
    } catch (const MySqlError& e) {
      ADD_FAILURE() << "the catalogue refused the rows: " << e.what();
      continue;
    }

    // NULL and an empty text both read as "" here, as the first two cases expect, so the extra
    // column tells them apart.
    const MySqlResult rows = catalogue.Query(
        "SELECT Id_contingencia, Id_backup, Status, MensagemErro, MensagemErro IS NULL AS "
        "SemMensagem FROM contingencia_detalhe ORDER BY Id_backup");
    ASSERT_EQ(rows.RowCount(), 2u);
    EXPECT_EQ(rows.Field(0, "Id_contingencia"), "7");
    EXPECT_EQ(rows.Field(0, "Id_backup"), "41");
    EXPECT_EQ(rows.Field(0, "Status"), "0");
    EXPECT_EQ(rows.Field(0, "SemMensagem"), c.defaultIsNull ? "1" : "0");
    EXPECT_EQ(rows.Field(0, "MensagemErro"), c.defaultText);
    EXPECT_EQ(rows.Field(1, "Id_backup"), "42");
    EXPECT_EQ(rows.Field(1, "Status"), "1");
    EXPECT_EQ(rows.Field(1, "MensagemErro"), failure);
  }
}

}  // namespace
