// The Firebird layer against the test server: the connection's one question and
// the restore service with its events.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/archive_files.h"
#include "fixtures/temp_folder.h"
#include "integration/firebird_env.h"
#include "platform/firebird/fb_connection.h"
#include "platform/firebird/fb_restore_service.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a database of its own with the marker "novo". GoogleTest builds a new fixture
// object for each test, so what one test does to its database does not reach the next.
class FirebirdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FirebirdFromEnvironment();
    if (!server) {
      // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out, so no test
      // runs with an empty server_.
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

// Runs all statements on one connection, so each query must also leave the connection fit for the
// next one.
TEST_F(FirebirdTest, QueryTellsWhetherARowCame) {
  FbConnection connection;
  connection.Open(server_.Params(database_));
  EXPECT_TRUE(connection.Connected());
  struct Case {
    const char* sql;
    bool row;
  };
  // The cases go beyond plain SELECTs: a block that yields its row through SUSPEND, a NULL column,
  // and a statement with blanks and a line end around it.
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

// The first two cases fail while attaching and the last two at the statement, so opening and
// querying share one try block. Whichever step fails, the message must hold the expected part and
// stay on one line.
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
    // Made anew in each round, so it is gone before the check for other attachments after the
    // loop.
    FbConnection connection;
    FbConnectionParams params = server_.Params(c.database);
    // Params() fills in the valid password; only the first case really changes it.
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

// Prepares a service without running it, so a test can still change the password or ask for
// verbose output before it calls Restore().
FbRestoreService RestoreService(const FirebirdServer& server, const fs::path& backup,
                                const fs::path& target) {
  FbRestoreService service;
  service.address = server.host + "/" + server.port;
  service.userName = server.user;
  service.password = server.password;
  service.backupFiles = {backup.string()};
  service.database = target.string();
  return service;
}

// A backup whose bytes this side sends, read by the server as the restore's
// standard input: restored whole, and a backup cut short, not a backup at all or
// empty fails the restore with the server's message.
TEST_F(FirebirdTest, ARestoreReadsTheBackupThatTheClientSends) {
  const fs::path backup = tmp_.path() / "enviado.fbk";
  BackUp(server_, database_, backup);
  const std::string bytes = ReadFileBytes(backup);
  struct Case {
    const char* name;
    std::string sent;
    bool verbose;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"whole, verbose", bytes, true, true},
      {"whole, quiet", bytes, false, true},
      {"cut at half", bytes.substr(0, bytes.size() / 2), false, false},
      {"not a backup", std::string(100000, 'x'), false, false},
      {"nothing", "", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = tmp_.path() / ("de-fora-" + std::to_string(++n) + ".fdb");
    FbRestoreService service = RestoreService(server_, "", target);
    service.verbose = c.verbose;
    std::size_t at = 0;
    std::size_t asked = 0;
    service.backupSource = [&](char* buffer, std::size_t most) {
      ++asked;
      const std::size_t count = std::min(most, c.sent.size() - at);
      std::copy_n(c.sent.data() + at, count, buffer);
      at += count;
      return count;
    };
    std::string thrown;
    try {
      service.Restore();
    } catch (const FirebirdError& e) {
      thrown = e.what();
    }
    EXPECT_GT(asked, 0u);
    if (c.succeeds) {
      EXPECT_EQ(thrown, "");
      EXPECT_EQ(at, c.sent.size());  // the server read it to its end
      EXPECT_EQ(MarkerAt(server_, target), "novo");
    } else {
      // The server may leave what it restored before the cut, an openable
      // database even: the caller restores under a name of its own and deletes it.
      EXPECT_NE(thrown, "");
    }
  }
}

// One run of the restore: the first fields set up the conditions, the last two say what must come
// of them. The test picks its checks by succeeds first, then by throwAtLine; what remains must be
// a failure reported by the service.
struct RestoreCase {
  const char* name;
  bool verbose;
  bool brokenBackup;
  bool wrongPassword;
  // Lines count from 1, so 3 throws while the third line is being handled.
  int throwAtLine;  // 0: the progress event never throws
  // expected
  bool succeeds;
  int lines;  // progress lines: 1 some, 0 none, -1 either
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RestoreCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class FbRestoreServiceTest : public FirebirdTest,
                             public ::testing::WithParamInterface<RestoreCase> {};

// Records the events in the order they come and compares that order, the exception and the
// restored database with what the case expects.
TEST_P(FbRestoreServiceTest, EventsFollowTheRestore) {
  const RestoreCase& c = GetParam();
  const fs::path backup = tmp_.path() / "base.fbk";
  if (c.brokenBackup) {
    // 4096 equal bytes form no gbak backup, so the file exists and can be read but its content has
    // to be refused.
    WriteFile(backup, std::string(4096, 'x'));
  } else {
    BackUp(server_, database_, backup);
  }
  const fs::path target = tmp_.path() / "restaurado.fdb";

  FbRestoreService service = RestoreService(server_, backup, target);
  if (c.wrongPassword) service.password = "errada";
  service.verbose = c.verbose;

  std::vector<std::string> events;
  int lines = 0;
  std::string errorMessage;
  RestoreEvents on;
  on.beforeExecute = [&] { events.push_back("before"); };
  on.progress = [&](const std::string& line) {
    // Only the first line is recorded as an event, because the number of lines is up to the
    // server. The count is raised before the comparison below, so a throwAtLine of 0 never
    // matches.
    if (lines++ == 0) events.push_back("progress");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (lines == c.throwAtLine) throw std::runtime_error("parado");
  };
  on.error = [&](const std::string& message) {
    events.push_back("error");
    errorMessage = message;
  };
  on.afterExecute = [&] { events.push_back("after"); };
  on.waitingForEnd = [&] { events.push_back("waiting"); };

  std::string thrown;
  try {
    service.Restore(on);
  } catch (const FirebirdError& e) {
    // The prefix keeps an error of the Firebird layer apart from the exception thrown by the
    // progress event, which arrives as the bare "parado".
    thrown = std::string("FirebirdError: ") + e.what();
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }

  if (c.lines >= 0) {
    // Compares only whether lines came, not how many; cases with -1 skip this check.
    EXPECT_EQ(lines > 0, c.lines == 1) << lines;
  }
  if (c.succeeds) {
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(events.back(), "after");
    EXPECT_EQ(MarkerAt(server_, target), "novo");
  } else if (c.throwAtLine > 0) {
    EXPECT_EQ(thrown, "parado");  // passed on unchanged, no error event
    // The whole list is compared here: after the callback has thrown, "waiting" must follow and
    // neither "error" nor "after" may appear.
    EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "waiting"}));
  } else {
    EXPECT_FALSE(errorMessage.empty());
    // The error event and the exception must carry the same message, so a caller may rely on
    // either.
    EXPECT_EQ(thrown, "FirebirdError: " + errorMessage);
    EXPECT_EQ(events.front(), "before");
    EXPECT_EQ(events.back(), "error");
  }
}

// The values follow the field order of RestoreCase. In ProgressThrows, 3 stops the run at the
// third line, and the final 1 expects that lines came. The lambda turns each name into part of the
// test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FbRestoreServiceTest,
    ::testing::Values(RestoreCase{"Verbose", true, false, false, 0, true, 1},
                      RestoreCase{"Quiet", false, false, false, 0, true, 0},
                      RestoreCase{"BrokenBackup", true, true, false, 0, false, -1},
                      RestoreCase{"BrokenBackupQuiet", false, true, false, 0, false, 0},
                      RestoreCase{"WrongPassword", true, false, true, 0, false, 0},
                      RestoreCase{"ProgressThrows", true, false, false, 3, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The restore only ever creates its target: whatever lies at that path already,
// a database or any other file, stays as it was.
TEST_F(FirebirdTest, RestoreNeverOverwritesItsTarget) {
  const fs::path backup = tmp_.path() / "base.fbk";
  BackUp(server_, database_, backup);
  const fs::path otherDatabase = tmp_.path() / "antigo.fdb";
  CreateDatabase(server_, otherDatabase, "antigo");
  const fs::path otherFile = tmp_.path() / "outro.fdb";
  WriteFile(otherFile, std::string(8192, 'x'));

  // A real database and a file of plain bytes are tried in turn; both must be refused with a
  // message that names the target.
  for (const fs::path& target : {otherDatabase, otherFile}) {
    SCOPED_TRACE(target.string());
    FbRestoreService service = RestoreService(server_, backup, target);
    std::string errorMessage;
    RestoreEvents on;
    on.error = [&](const std::string& message) { errorMessage = message; };
    EXPECT_THROW(service.Restore(on), FirebirdError);
    EXPECT_NE(errorMessage.find(target.string()), std::string::npos) << errorMessage;
  }
  EXPECT_EQ(MarkerAt(server_, otherDatabase), "antigo");
  std::ifstream in(otherFile, std::ios::binary);
  // Comparing the whole content also catches a file that was cut short or had something appended.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(8192, 'x'));
}

// A program that never sets its locale, or a service started without one, runs
// in the "C" locale; file names with accents must still reach the server whole.
TEST_F(FirebirdTest, FileNamesWithAccentsAndBlanksInTheCLocale) {
  // C programs start in this locale; the call makes sure of it even if something earlier in the
  // process has changed it.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const fs::path folder = tmp_.Make("Contingência com espaço");
  // gbak writes under a plain name and the copy gets the accented one, so the accented file name
  // is first met by the restore service.
  BackUp(server_, database_, tmp_.path() / "base.fbk");
  const fs::path backup = folder / "CONTINGÊNCIA_20261201.FBK";
  fs::copy_file(tmp_.path() / "base.fbk", backup);
  const fs::path target = folder / "CONTINGÊNCIA_20261201.FDB";

  FbRestoreService service = RestoreService(server_, backup, target);
  service.verbose = true;
  std::vector<std::string> lines;
  RestoreEvents on;
  on.progress = [&](const std::string& line) { lines.push_back(line); };
  ASSERT_NO_THROW(service.Restore(on));
  // The server's own lines quote the names as they are on disk.
  bool named = false;
  // One line holding the full path, byte for byte, is enough; a name converted on its way to the
  // server would not match.
  for (const auto& line : lines) named = named || line.find(backup.string()) != std::string::npos;
  EXPECT_TRUE(named);

  FbConnection connection;
  ASSERT_NO_THROW(connection.Open(server_.Params(target)));
  EXPECT_TRUE(connection.QueryReturnsRow("SELECT 1 FROM INFO_CLIENTE WHERE NOME = 'novo'"));
  connection.Close();

  // Failures quote the names readably.
  const fs::path missing = folder / "NÃO_EXISTE.FBK";
  // The new service replaces the old one whole, so verbose is back at its default. Restore() is
  // then called without events, which leaves the exception as the only report.
  service = RestoreService(server_, missing, folder / "NÃO_EXISTE.FDB");
  try {
    service.Restore();
    ADD_FAILURE() << "restore of a missing backup";
  } catch (const FirebirdError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  try {
    connection.Open(server_.Params(folder / "NÃO_EXISTE.FDB"));
    ADD_FAILURE() << "open of a missing database";
  } catch (const FirebirdError& e) {
    EXPECT_NE(std::string(e.what()).find("NÃO_EXISTE.FDB"), std::string::npos) << e.what();
  }
}

// A type of its own lets the test tell the stop from a FirebirdError and from the "janela" error
// thrown during the wait. Were either of those to come out instead, the catch below would not take
// it and the test would fail.
struct Stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The server cannot cancel a restore: once the progress event has thrown, the
// restore goes on at the server, and Restore() returns only after its end.
TEST_F(FirebirdTest, StopDuringARestoreWaitsForTheServersEnd) {
  // Big enough that the server works on well after the third line.
  const int rows = 40000;
  const fs::path source = tmp_.path() / "grande.fdb";
  CreateDatabase(server_, source, "novo", rows);
  const fs::path backup = tmp_.path() / "grande.fbk";
  BackUp(server_, source, backup);
  const fs::path target = tmp_.path() / "restaurado.fdb";

  FbRestoreService service = RestoreService(server_, backup, target);
  service.verbose = true;
  std::vector<std::string> events;
  RestoreEvents on;
  on.beforeExecute = [&] { events.push_back("before"); };
  on.progress = [&](const std::string&) {
    events.push_back("progress");
    // The list then holds "before" and three times "progress", so the stop comes at the third
    // line.
    if (events.size() == 4) throw Stopped("parado");
  };
  on.error = [&](const std::string&) { events.push_back("error"); };
  on.afterExecute = [&] { events.push_back("after"); };
  on.waitingForEnd = [&] { events.push_back("waiting"); };
  int replies = 0;
  on.waitingReply = [&] {
    // Only the first call is recorded, since the number of calls depends on how long the server
    // still works.
    if (replies++ == 0) events.push_back("reply");
    // A window processing its events must not end the wait.
    if (replies == 2) throw std::runtime_error("janela");
  };

  try {
    service.Restore(on);
    ADD_FAILURE() << "no exception";
  } catch (const Stopped& e) {
    EXPECT_STREQ(e.what(), "parado");  // the caller's own exception
  }
  EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "progress", "progress",
                                              "waiting", "reply"}));
  EXPECT_GT(replies, 2);

  // The server had finished: the database is complete and open to anyone.
  EXPECT_EQ(MarkerAt(server_, target), "novo");
  FbConnection connection;
  ASSERT_NO_THROW(connection.Open(server_.Params(target)));
  // HAVING lets the single row through only when the count is exactly 40000, so a partly restored
  // table gives no row.
  EXPECT_TRUE(
      connection.QueryReturnsRow("SELECT 1 FROM DADOS HAVING COUNT(*) = " + std::to_string(rows)));
}

}  // namespace
