// The validation of a database just put in place, against the test Firebird server.

#include "sync/turn/database_validation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/firebird_env.h"

namespace fs = std::filesystem;

namespace {

// Logged before the connection is tried, so it is there even when the validation throws. With the
// newest line first, kPassed stands above it.
const std::string kChecking = "Verificando conectividade com o novo banco";
const std::string kPassed = "Conexão e SQL de validação efetuados com sucesso";

// The whole text must be a number that fits, or the default 3052 applies. Unlike the port of the
// mail report, a leading blank is enough to reject it: " 3050" gives 3052.
TEST(FirebirdPort, WholeNumberOrTheDefault) {
  struct Case {
    std::string text;
    int port;
  };
  for (const auto& c : std::vector<Case>{{"3050", 3050},
                                         {"3052", 3052},
                                         {"", 3052},
                                         {"abc", 3052},
                                         {"30 52", 3052},
                                         {" 3050", 3052},
                                         {"3050x", 3052},
                                         {"99999999999", 3052}}) {
    EXPECT_EQ(FirebirdPort(c.text), c.port) << "'" << c.text << "'";
  }
}

class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FirebirdFromEnvironment();
    if (!server) GTEST_SKIP() << "No test Firebird server (scripts/services/firebird.sh)";
    server_ = *server;
    server_.ApplyTo(settings_);
    database_ = tmp_.path() / "CLI01.FDB";
    // Each test gets a new database file. The last argument is the NOME value that later queries
    // look for in INFO_CLIENTE.
    CreateDatabase(server_, database_, "a");
  }

  bool Validate(const fs::path& database) { return ValidarNovoBanco(ctx_, database.string()); }

  FirebirdServer server_;
  TempFolder tmp_;
  // `ctx_` is built from the members above it, so it has to stay below them.
  TVariaveis settings_{tmp_.path()};
  RecordingView view_;
  FixedClock clock_{{2018, 1, 13, 22, 0, 5, 0}};
  RunState state_;
  RunCatalogue catalogue_session_;
  RunContext ctx_{view_, settings_, clock_, tmp_.path(), state_, catalogue_session_};
  fs::path database_;
};

TEST_F(ValidationTest, EmptyQueryTurnsTheCheckOff) {
  // The server is out of reach: a connection attempt would throw.
  settings_.FB_PORT = "1";
  // A query of blanks, tabs or line ends alone counts as not given, and the validation passes with
  // a warning.
  for (const std::string sql : {"", "   ", "\r\n\t ", "\n"}) {
    // Assigned in place, not replaced by another object, because `ctx_` was built with this one;
    // the assignment empties lines and balloons for the next case.
    view_ = RecordingView();
    settings_.FB_SQL_VALIDACAO = sql;
    EXPECT_TRUE(Validate(database_));
    EXPECT_EQ(view_.Lines(), std::vector<std::string>{"{warning} SQL de validação não informado"});
    ASSERT_EQ(view_.balloons.size(), 1u);
    EXPECT_EQ(view_.balloons[0].title, "SQL de validação...");
    EXPECT_EQ(view_.balloons[0].text, "SQL de validação não informado");
    EXPECT_EQ(view_.balloons[0].flag, TBalloonFlags::bfWarning);
    EXPECT_EQ(view_.balloons[0].timeoutMs, 0);
  }
}

// At least one row means true. A query that runs but finds nothing gives false without an
// exception, and blanks around the query do no harm.
TEST_F(ValidationTest, ResultFollowsTheRows) {
  struct Case {
    std::string sql;
    bool result;
  };
  for (const auto& c : std::vector<Case>{
           {"SELECT FIRST 1 1 FROM INFO_CLIENTE", true},
           {"SELECT 1 FROM INFO_CLIENTE WHERE 1 = 0", false},
           {"  SELECT FIRST 1 1 FROM INFO_CLIENTE \r\n", true},
       }) {
    view_ = RecordingView();
    settings_.FB_SQL_VALIDACAO = c.sql;
    EXPECT_EQ(Validate(database_), c.result) << c.sql;
    // A false result writes no line of its own.
    const std::vector<std::string> expected = c.result
                                                  ? std::vector<std::string>{kPassed, kChecking}
                                                  : std::vector<std::string>{kChecking};
    EXPECT_EQ(view_.Lines(), expected) << c.sql;
    EXPECT_TRUE(view_.balloons.empty());
    // The connection must be gone by the time the call returns, whatever the result.
    EXPECT_FALSE(HasOtherAttachments(server_, database_));
  }
}

TEST_F(ValidationTest, FailuresPassOnAndLeaveNoConnection) {
  const fs::path notADatabase = tmp_.path() / "lixo.FDB";
  // The file exists and can be opened but holds no database, so this case fails on connecting,
  // before its query matters.
  WriteFile(notADatabase, std::string(8192, 'x'));
  struct Case {
    const char* name;
    std::string password;
    std::string sql;
    fs::path database;
  };
  // Covers failures at different stages: login, preparing the query, a statement that returns no
  // rows, and opening the file.
  for (const auto& c : std::vector<Case>{
           {"wrong password", "errada", "SELECT 1 FROM RDB$DATABASE", database_},
           {"unknown table", server_.password, "SELECT 1 FROM NAO_EXISTE", database_},
           {"no result set", server_.password, "UPDATE INFO_CLIENTE SET ID = 2", database_},
           {"not a database", server_.password, "SELECT 1 FROM RDB$DATABASE", notADatabase},
       }) {
    SCOPED_TRACE(c.name);
    view_ = RecordingView();
    settings_.FB_PASS = c.password;
    settings_.FB_SQL_VALIDACAO = c.sql;
    EXPECT_THROW(Validate(c.database), FirebirdError);
    // The error reaches the caller as an exception; no line about it is logged here.
    EXPECT_EQ(view_.Lines(), std::vector<std::string>{kChecking});
    settings_.FB_PASS = server_.password;
    EXPECT_FALSE(HasOtherAttachments(server_, database_));
  }
}

TEST_F(ValidationTest, EachCallConnectsToItsOwnDatabase) {
  const fs::path second = tmp_.path() / "CLI02.FDB";
  CreateDatabase(server_, second, "b");
  // Only the first database has a row named 'a'. The false result for the second shows that the
  // call really looked there and did not reuse the earlier connection.
  settings_.FB_SQL_VALIDACAO = "SELECT 1 FROM INFO_CLIENTE WHERE NOME = 'a'";
  EXPECT_TRUE(Validate(database_));
  EXPECT_FALSE(Validate(second));
  // Settings changed between two calls take effect at once.
  settings_.FB_PASS = "errada";
  EXPECT_THROW(Validate(database_), FirebirdError);
}

// A program that never sets its locale runs in the "C" locale; the database's
// path must still reach the server whole.
TEST_F(ValidationTest, DatabaseUnderAFolderWithAccentsAndBlanks) {
  // Set explicitly, so the test does not depend on the locale left by earlier tests in the
  // process.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const fs::path database = tmp_.Make("Contingência com espaço") / "CONTINGÊNCIA.FDB";
  // The copy keeps the row 'a', so the query can succeed only if the accented path was opened.
  fs::copy_file(database_, database);
  settings_.FB_SQL_VALIDACAO = "SELECT 1 FROM INFO_CLIENTE WHERE NOME = 'a'";
  EXPECT_TRUE(Validate(database));
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{kPassed, kChecking}));
}

}  // namespace
