// The catalogue connection against the real test server.

#include "platform/mysql/mysql_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "integration/catalogue_env.h"

namespace {

// Checks a MySQL session class against a live server: how it connects, binds parameters, reads
// results and reports errors. The first fixture builds sessions by hand from environment
// parameters and skips its tests when there are none. The second opens one session per test on a
// test catalogue and uses the catalogue object's own connection to prepare rows or to look at the
// outcome from outside. Errors are matched by a fragment of their text, and the substring helper
// prints both strings when the match fails. The last test runs the schema script against the
// catalogue and compares the resulting table list.
testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

// The parameters are read while the fixture is constructed, so SetUp can already test them. A skip
// in SetUp keeps the test body from running, which is why the bodies dereference server_ without
// checking it.
class MySqlConnect : public testing::Test {
 protected:
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "CATALOGUE_* variables not set";
  }
  std::optional<MySqlParams> server_ = TestCatalogue::ServerFromEnvironment();
};

TEST_F(MySqlConnect, FailuresCarryTheClientsMessage) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each case can carry
    // its own edit of the parameters.
    void (*change)(MySqlParams&);
    const char* message;
  };
  const Case cases[] = {
      {"wrong password", [](MySqlParams& p) { p.password = "not-the-password"; },
       "Access denied for user"},
      // An empty password is not sent at all: the server sees a login without one.
      {"empty password", [](MySqlParams& p) { p.password.clear(); }, "using password: NO"},
      {"closed port", [](MySqlParams& p) { p.port = "1"; }, "Can't connect"},
      {"unknown database", [](MySqlParams& p) { p.database = "sinc_no_such_db"; },
       "Unknown database 'sinc_no_such_db'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh copy, so a change such as the wrong password does not leak into the
    // next case.
    MySqlParams params = *server_;
    c.change(params);
    try {
      MySqlSession session(params);
      // Reached only when the constructor did not throw. The failure is non-fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "connected";
    } catch (const MySqlError& e) {
      EXPECT_TRUE(Contains(e.what(), c.message));
    }
  }
}

TEST_F(MySqlConnect, AnEmptyDatabaseIsNotSentAndTheSessionHasNone) {
  MySqlParams params = *server_;
  params.database.clear();
  MySqlSession session(params);
  // DATABASE() is NULL when no default database is selected, and Field gives NULL as empty text.
  EXPECT_EQ(session.Query("SELECT DATABASE() AS Db").Field(0, "Db"), "");
}

// The three character set variables cover what the client sends, what it receives and what
// literals are converted to. One left at another value could garble accents in one direction only.
TEST_F(MySqlConnect, TheSessionTalksUtf8mb4InAutocommit) {
  MySqlSession session(*server_);
  const MySqlResult r = session.Query(
      "SELECT @@character_set_client AS c, @@character_set_results AS r, "
      "@@character_set_connection AS n, @@autocommit AS a");
  EXPECT_EQ(r.Field(0, "c"), "utf8mb4");
  EXPECT_EQ(r.Field(0, "r"), "utf8mb4");
  EXPECT_EQ(r.Field(0, "n"), "utf8mb4");
  EXPECT_EQ(r.Field(0, "a"), "1");
}

class MySqlSessionTest : public testing::Test {
 protected:
  // Runs before each test. session_ is declared after db_, so it is destroyed first and the
  // connection closes while the catalogue object still exists.
  void SetUp() override { session_ = std::make_unique<MySqlSession>(db_.Params()); }

  // Inserts a detail row whose message is `message` and reads the message back.
  std::string RoundTrip(const SqlValue& message) {
    // Emptying the table first leaves exactly one row, so the SELECT below needs no WHERE and row
    // 0 is the one just inserted.
    session_->Execute("DELETE FROM contingencia_detalhe");
    session_->Execute(
        "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status, MensagemErro) "
        "VALUES (?, ?, ?, ?)",
        {std::int64_t{7}, std::int64_t{9}, std::string("1"), message});
    const MySqlResult r = session_->Query("SELECT MensagemErro FROM contingencia_detalhe");
    EXPECT_EQ(r.RowCount(), 1u);
    return r.Field(0, "MensagemErro");
  }

  // Adds a run row and returns its generated id. LastInsertId is read straight after the INSERT on
  // the same session, since the id belongs to the connection.
  std::uint64_t InsertRun(const std::string& entities) {
    session_->Execute(
        "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
        "VALUES (?, ?, ?, ?)",
        {std::string("2024-05-01 22:00:00"), std::string("1001-01-01 00:00:00"), std::string("1"),
         entities});
    return session_->LastInsertId();
  }

  TestCatalogue db_;
  std::unique_ptr<MySqlSession> session_;
};

TEST_F(MySqlSessionTest, BoundTextIsStoredVerbatim) {
  // The NUL case passes its length, 3 + 1 + 6 = 10, because a string built from a bare literal
  // would stop at the NUL. The backslash cases would change if the text were pasted into the SQL
  // and unescaped there.
  const std::string texts[] = {
      "O'Brien disse \"olá\"",
      "x'); DROP TABLE contingencia; --",
      "' OR '1'='1",
      "back\\slash \\' \\0",
      "100% _sure_",
      std::string("nul\0inside", 10),
      "Contingência: não há conexão, açúcar, ÁÉÍÓÚ ü 😀",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RoundTrip(text), text);
  }
  // One of the texts holds a DROP TABLE, so the table still being there shows that it was stored
  // as data and not run.
  EXPECT_EQ(db_.Query("SHOW TABLES LIKE 'contingencia'").RowCount(), 1u);
}

TEST_F(MySqlSessionTest, TheServerSeesCharactersNotBytes) {
  // The first text has 5 characters in 10 UTF-8 bytes (1 + 2 + 2 + 1 + 4). A connection with a
  // single-byte character set would count 10 and would not turn ê into Ê.
  const MySqlResult r = session_->Query("SELECT CHAR_LENGTH(?) AS n, UPPER(?) AS u",
                                        {std::string("ação😀"), std::string("contingência")});
  EXPECT_EQ(r.Field(0, "n"), "5");
  EXPECT_EQ(r.Field(0, "u"), "CONTINGÊNCIA");
}

TEST_F(MySqlSessionTest, NullReadsAsEmptyText) {
  EXPECT_EQ(RoundTrip(nullptr), "");
  // Field gives "" for NULL and for empty text alike, so only the server can tell that a real NULL
  // was stored.
  EXPECT_EQ(db_.Query("SELECT COUNT(*) AS n FROM contingencia_detalhe WHERE MensagemErro IS NULL")
                .Field(0, "n"),
            "1");
  // The day count of an entity and system with no synchronized upload.
  EXPECT_EQ(session_
                ->Query("SELECT DATEDIFF(CURDATE(), MAX(DATAHORA_CONTINGENCIA)) AS Dias "
                        "FROM envio_autom WHERE SINC_CONTINGENCIA = 1")
                .Field(0, "Dias"),
            "");
}

TEST_F(MySqlSessionTest, ValuesOfEveryLengthAreReadWhole) {
  // Around the first fetch buffer, and past what a plain TEXT column holds.
  for (const std::size_t length : {255u, 256u, 257u, 4096u, 70000u, 1u << 20}) {
    SCOPED_TRACE(length);
    std::string text(length, ' ');
    // The alphabet repeats every 26 bytes, which does not divide the buffer-like sizes: 256 leaves
    // 22 and 4096 leaves 14. A block of such a size read twice or skipped therefore shows as a
    // mismatch, and the final Z marks the true end.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    text.back() = 'Z';
    const std::string read = RoundTrip(text);
    EXPECT_EQ(read.size(), length);
    EXPECT_TRUE(read == text);  // not EXPECT_EQ: it would print a megabyte
  }
}

TEST_F(MySqlSessionTest, DateTimesReadInTheCatalogueForm) {
  for (const char* value : {"1001-01-01 00:00:00", "2024-02-29 23:59:58", "2025-12-31 00:00:01"}) {
    SCOPED_TRACE(value);
    session_->Execute("DELETE FROM contingencia");
    session_->Execute(
        "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
        "VALUES (?, ?, '1', '')",
        {std::string(value), std::string(value)});
    const MySqlResult r = session_->Query("SELECT DataHoraInicio, DataHoraFinal FROM contingencia");
    EXPECT_EQ(r.Field(0, "DataHoraInicio"), value);
    EXPECT_EQ(r.Field(0, "DataHoraFinal"), value);
  }
}

TEST_F(MySqlSessionTest, NumbersBindAndReadAsDecimalText) {
  db_.Exec(
      "INSERT INTO envio_autom (ID, ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
      "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES "
      "(41, 1001, 3, 'p', 'A_1_FBK.zip', '2024-01-01 10:00:00', 0, 0), "
      "(42, 1002, 3, 'p', 'B_1_FBK.zip', '2024-01-01 10:00:00', 1, 0)");
  // Row 41 belongs to entity 1001 and is left out, and 77 matches nothing, so row 42 alone
  // returns. Swapped parameters would select other rows or none.
  const MySqlResult r = session_->Query(
      "SELECT ID, ID_ENTIDADE, CORROMPIDO FROM envio_autom WHERE ID_ENTIDADE IN (?, ?) "
      "AND ID_SISTEMA = ? ORDER BY ID",
      {std::int64_t{1002}, std::int64_t{77}, std::int64_t{3}});
  ASSERT_EQ(r.RowCount(), 1u);
  EXPECT_EQ(r.Field(0, "ID"), "42");
  EXPECT_EQ(r.Field(0, "ID_ENTIDADE"), "1002");
  EXPECT_EQ(r.Field(0, "CORROMPIDO"), "1");
  // This is one above the smallest 64-bit value. The smallest cannot be written this way, because
  // 9223372036854775808 does not fit a signed 64-bit literal before the minus is applied.
  EXPECT_EQ(session_->Query("SELECT ? AS n", {std::int64_t{-9223372036854775807}}).Field(0, "n"),
            "-9223372036854775807");
}

TEST_F(MySqlSessionTest, FieldsAreFoundByNameInAnyLetterCase) {
  InsertRun("1, 2");
  const MySqlResult r = session_->Query("SELECT id, Status, Entidades AS Lista FROM contingencia");
  EXPECT_EQ(r.ColumnNames(), (std::vector<std::string>{"id", "Status", "Lista"}));
  EXPECT_EQ(r.Field(0, "ID"), r.Field(0, "id"));
  EXPECT_EQ(r.Field(0, "status"), "1");
  EXPECT_EQ(r.Field(0, "LISTA"), "1, 2");
  EXPECT_EQ(r.Field(5, "Status"), "");  // a row past the end
  try {
    // The alias replaces the column's name in the result, so the table's own name is unknown here.
    // An unknown name throws, while a row past the end reads as "".
    r.Field(0, "Entidades");
    ADD_FAILURE() << "no error";
  } catch (const FieldNotFoundError& e) {
    EXPECT_TRUE(Contains(e.what(), "'Entidades'"));
  }
  // A default result has neither rows nor columns, and the missing column wins: it throws instead
  // of reading as empty text.
  EXPECT_THROW(MySqlResult().Field(0, "ID"), MySqlError);
}

TEST_F(MySqlSessionTest, TheInsertedIdIsTheOneOfThisConnection) {
  const std::uint64_t first = InsertRun("1");
  const std::uint64_t second = InsertRun("2");
  EXPECT_GT(first, 0u);
  // Holds only while nothing else inserts into the table between the two calls and the server
  // steps its ids by 1.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(session_->Query("SELECT LAST_INSERT_ID() AS ID").Field(0, "ID"),
            std::to_string(second));

  // Another program's insert does not change this connection's id, nor does a
  // statement that inserts nothing.
  db_.Exec(
      "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
      "VALUES (NOW(), NOW(), '0', 'outro')");
  // The server keeps LAST_INSERT_ID() through an UPDATE like this one, and the session's own
  // LastInsertId must agree with it.
  session_->Execute("UPDATE contingencia SET QtdeArquivos = 3 WHERE id = ?",
                    {static_cast<std::int64_t>(first)});
  EXPECT_EQ(session_->LastInsertId(), second);
  EXPECT_EQ(session_->Query("SELECT LAST_INSERT_ID() AS ID").Field(0, "ID"),
            std::to_string(second));
}

TEST_F(MySqlSessionTest, ExecuteCountsTheRowsItChanged) {
  // Entity 1 appears twice, so the first update below must count 2 rows, and entity 9 has none.
  for (int entity : {1, 1, 2}) {
    db_.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO) VALUES (?, 1, 'p', 'X_1_FBK.zip', NOW())",
        {std::int64_t{entity}});
  }
  EXPECT_EQ(session_->Execute("UPDATE envio_autom SET SINC_CONTINGENCIA = 2 WHERE ID_ENTIDADE = ?",
                              {std::int64_t{1}}),
            2u);
  EXPECT_EQ(session_->Execute("UPDATE envio_autom SET SINC_CONTINGENCIA = 2 WHERE ID_ENTIDADE = ?",
                              {std::int64_t{9}}),
            0u);
}

TEST_F(MySqlSessionTest, AResultStaysUsableWhileOtherStatementsRun) {
  for (int id : {1, 2, 3}) {
    db_.Exec(
        "INSERT INTO envio_autom (ID, ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO) VALUES (?, 10, 1, 'p', 'X_1_FBK.zip', NOW())",
        {std::int64_t{id}});
  }
  const std::uint64_t run = InsertRun("10");
  // The whole selection must be held on the client before Query returns. With rows still pending
  // on the connection, MySQL would refuse the INSERTs in the loop as commands out of sync.
  const MySqlResult selection = session_->Query("SELECT ID FROM envio_autom ORDER BY ID");
  for (std::size_t row = 0; row < selection.RowCount(); ++row) {
    session_->Execute(
        "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status, MensagemErro) "
        "VALUES (?, ?, '1', ?)",
        {std::to_string(run), selection.Field(row, "ID"), std::string("não existe no FTP")});
  }
  EXPECT_EQ(selection.Field(2, "ID"), "3");
  // Read through the other connection, which sees the rows because each INSERT was committed on
  // its own.
  const MySqlResult details =
      db_.Query("SELECT Id_backup FROM contingencia_detalhe WHERE Id_contingencia = ? ORDER BY 1",
                {static_cast<std::int64_t>(run)});
  ASSERT_EQ(details.RowCount(), 3u);
  EXPECT_EQ(details.Field(0, "Id_backup"), "1");
  EXPECT_EQ(details.Field(2, "Id_backup"), "3");
}

TEST_F(MySqlSessionTest, RejectedStatementsCarryTheServersMessage) {
  struct Case {
    const char* sql;
    std::vector<SqlValue> params;
    const char* message;
  };
  // In the two count mismatches the message gives the statement's placeholders first and the
  // supplied values second: "SELECT ? AS a" with no values reads "1 parameters, but 0".
  const std::vector<Case> cases = {
      {"SELECT * FROM no_such_table", {}, "no_such_table' doesn't exist"},
      // One call runs one statement: a second one is a syntax error, never run.
      {"SELECT 1; DROP TABLE contingencia", {}, "SQL syntax"},
      {"INSERT INTO contingencia (Status) VALUES (?)", {std::string("1")}, "DataHoraInicio"},
      {"SELECT ? AS a", {}, "1 parameters, but 0"},
      {"SELECT 1 AS a", {std::int64_t{1}}, "0 parameters, but 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      session_->Execute(c.sql, c.params);
      ADD_FAILURE() << "no error";
    } catch (const MySqlError& e) {
      EXPECT_TRUE(Contains(e.what(), c.message));
    }
  }
  // The connection is still good, and the table is still there.
  EXPECT_EQ(session_->Query("SELECT COUNT(*) AS n FROM contingencia").Field(0, "n"), "0");
}

TEST_F(MySqlSessionTest, QueryOfAStatementWithoutRowsGivesAnEmptyResult) {
  // An UPDATE has no result set, so the result lacks even column names.
  const MySqlResult r = session_->Query("UPDATE contingencia SET Status = '0'");
  EXPECT_TRUE(r.Empty());
  EXPECT_TRUE(r.ColumnNames().empty());
}

TEST(CatalogueSchema, LoadsAgainOverItselfAndSplitsIntoItsFiveTables) {
  TestCatalogue db;
  if (!db.Available()) return;
  // Binary mode hands the script over byte for byte, with no line-end translation.
  std::ifstream in(SCHEMA_FILE, std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<std::string> statements = SplitSqlScript(script);
  EXPECT_EQ(statements.size(), 5u);
  for (const std::string& statement : statements) db.Exec(statement);
  const MySqlResult tables =
      db.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY 1",
               {db.Database()});
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tables.RowCount(); ++i)
    names.push_back(tables.Field(i, "TABLE_NAME"));
  // The whole sorted list is compared, so an extra table fails the test just as a missing one
  // does.
  EXPECT_EQ(names, (std::vector<std::string>{"bkp_config", "contingencia", "contingencia_config",
                                             "contingencia_detalhe", "envio_autom"}));
}

}  // namespace
