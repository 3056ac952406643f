// The Firebird layer against the test server: the connection's one question and
// the restore service with its events.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "integration/firebird_env.h"
#include "platform/firebird/fb_connection.h"
#include "platform/firebird/fb_restore_service.h"

namespace fs = std::filesystem;

namespace {

class FirebirdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FirebirdFromEnvironment();
    if (!server) {
      GTEST_SKIP() << "No test Firebird server: start scripts/services/firebird.sh and export "
                      "the output of its env command";
    }
    server_ = *server;
    database_ = tmp_.path() / "base.fdb";
    CreateDatabase(server_, database_, "novo");
  }

  FirebirdServer server_;
  TempFolder tmp_;
  fs::path database_;
};

TEST_F(FirebirdTest, QueryTellsWhetherARowCame) {
  FbConnection connection;
  connection.Open(server_.Params(database_));
  EXPECT_TRUE(connection.Connected());
  struct Case {
    const char* sql;
    bool row;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT FIRST 1 1 FROM INFO_CLIENTE", true},
           {"SELECT 1 FROM INFO_CLIENTE WHERE 1 = 0", false},
           // Several columns of several types need a buffer each.
           {"SELECT RDB$DESCRIPTION, CURRENT_TIMESTAMP, CAST(1.5 AS NUMERIC(15,2)), "
            "'texto com acentuação', CAST(NULL AS VARCHAR(10)) FROM RDB$DATABASE",
            true},
           {"EXECUTE BLOCK RETURNS (X INTEGER) AS BEGIN X = 1; SUSPEND; END", true},
           {"  SELECT NOME FROM INFO_CLIENTE  \r\n", true},
       }) {
    EXPECT_EQ(connection.QueryReturnsRow(c.sql), c.row) << c.sql;
  }
  connection.Close();
  EXPECT_FALSE(connection.Connected());
}

TEST_F(FirebirdTest, FailuresCarryTheServersMessage) {
  struct Case {
    const char* name;
    std::string password;
    std::string database;
    std::string sql;
    const char* expected;  // part of the message
  };
  const std::vector<Case> cases{
      {"wrong password", "errada", database_.string(), "SELECT 1 FROM RDB$DATABASE", "password"},
      {"no database file", server_.password, (tmp_.path() / "nada.fdb").string(),
       "SELECT 1 FROM RDB$DATABASE", "nada.fdb"},
      {"unknown table", server_.password, database_.string(), "SELECT 1 FROM NAO_EXISTE",
       "NAO_EXISTE"},
      {"no result set", server_.password, database_.string(), "UPDATE INFO_CLIENTE SET ID = 2",
       "não retorna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FbConnection connection;
    FbConnectionParams params = server_.Params(c.database);
    params.password = c.password;
    try {
      connection.Open(params);
      connection.QueryReturnsRow(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const FirebirdError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
    }
  }
  // The failed statement left nothing changed and no one attached.
  EXPECT_EQ(MarkerAt(server_, database_), "novo");
  EXPECT_FALSE(HasOtherAttachments(server_, database_));
}

struct RestoreCase {
  const char* name;
  bool verbose;
  bool brokenBackup;
  bool wrongPassword;
  int throwAtLine;  // 0: the progress event never throws
  // expected
  bool succeeds;
  int lines;  // progress lines: 1 some, 0 none, -1 either
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class FbRestoreServiceTest : public FirebirdTest,
                             public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(FbRestoreServiceTest, EventsFollowTheRestore) {
  const RestoreCase& c = GetParam();
  const fs::path backup = tmp_.path() / "base.fbk";
  if (c.brokenBackup) {
    WriteFile(backup, std::string(4096, 'x'));
  } else {
    BackUp(server_, database_, backup);
  }
  const fs::path target = tmp_.path() / "restaurado.fdb";

  FbRestoreService service;
  service.address = server_.host + "/" + server_.port;
  service.userName = server_.user;
  service.password = c.wrongPassword ? "errada" : server_.password;
  service.verbose = c.verbose;
  service.backupFiles = {backup.string()};
  service.database = target.string();

  std::vector<std::string> events;
  int lines = 0;
  std::string errorMessage;
  service.onBeforeExecute = [&] { events.push_back("before"); };
  service.onProgress = [&](const std::string& line) {
    if (lines++ == 0) events.push_back("progress");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (lines == c.throwAtLine) throw std::runtime_error("parado");
  };
  service.onError = [&](const std::string& message) {
    events.push_back("error");
    errorMessage = message;
  };
  service.onAfterExecute = [&] { events.push_back("after"); };

  std::string thrown;
  try {
    service.Restore();
  } catch (const FirebirdError& e) {
    thrown = std::string("FirebirdError: ") + e.what();
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }

  if (c.lines >= 0) {
    EXPECT_EQ(lines > 0, c.lines == 1) << lines;
  }
  if (c.succeeds) {
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(events.back(), "after");
    EXPECT_EQ(MarkerAt(server_, target), "novo");
  } else if (c.throwAtLine > 0) {
    EXPECT_EQ(thrown, "parado");  // passed on unchanged, no error event
    EXPECT_EQ(events, (std::vector<std::string>{"before", "progress"}));
  } else {
    EXPECT_FALSE(errorMessage.empty());
    EXPECT_EQ(thrown, "FirebirdError: " + errorMessage);
    EXPECT_EQ(events.front(), "before");
    EXPECT_EQ(events.back(), "error");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FbRestoreServiceTest,
    ::testing::Values(RestoreCase{"Verbose", true, false, false, 0, true, 1},
                      RestoreCase{"Quiet", false, false, false, 0, true, 0},
                      RestoreCase{"BrokenBackup", true, true, false, 0, false, -1},
                      RestoreCase{"BrokenBackupQuiet", false, true, false, 0, false, 0},
                      RestoreCase{"WrongPassword", true, false, true, 0, false, 0},
                      RestoreCase{"ProgressThrows", true, false, false, 3, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
