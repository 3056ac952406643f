/*
 * Tests the history against real files in temporary folders, mostly through its public methods.
 * Raw SQLite connections and plain byte writes prepare what the class cannot make itself: an old
 * or newer schema, damage, a competing transaction, a writer killed halfway. Several tests compare
 * the file's bytes before and after, to show that refusing or reading a file leaves it alone.
 * Times are small numbers given to Append, so the order of rows does not depend on the clock.
 */
#include "monitoring/turn_history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

HistorySeconds At(long long seconds) { return HistorySeconds(std::chrono::seconds(seconds)); }

// Sets databaseBytes only for a synchronized turn and a message only for a failed one, so tests
// can tell rows apart by either field. The size often serves as a row's number. Entity "12" and
// system "3" give the upload id "u-123".
HistoryTurn Turn(const std::string& entity, const std::string& system, TurnOutcome outcome,
                 std::int64_t databaseBytes = 1000) {
  HistoryTurn t;
  t.runId = "7";
  t.uploadId = "u-" + entity + system;
  t.entity = entity;
  t.system = system;
  t.archiveName = entity + "_" + system + ".zip";
  t.archiveKind = "backup";
  t.outcome = outcome;
  if (outcome == TurnOutcome::kSynchronized)
    t.databaseBytes = databaseBytes;
  else
    t.message = "falhou";
  return t;
}

std::string ReadAllBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Runs SQL on the file through a connection of its own.
void RawExec(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // The error text is copied and the connection closed before the result is asserted, since a
  // failing ASSERT returns at once. It returns only from this helper; the calling test goes on
  // with the failure recorded.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Matches a write-ahead log moved along with its file as well, so an expected count of one also
// says that no log was set aside.
std::vector<fs::path> Aside(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".damaged-") != std::string::npos)
      found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

class TurnHistoryTest : public ::testing::Test {
 protected:
  // Declared before file_, whose initializer uses its path; members are built in the order of
  // declaration.
  TempFolder folder_;
  fs::path file_ = folder_.path() / TurnHistory::kFileName;
};

TEST_F(TurnHistoryTest, KeepsEveryFieldAndTellsAbsentFromZero) {
  // A size beyond 32 bits, to show that it is bound and read as a 64-bit integer.
  // fullValidationSeconds is left unset on purpose and must come back absent.
  HistoryTurn full = Turn("12", "3", TurnOutcome::kSynchronized, 5'000'000'000);
  full.archiveKind = "database";
  full.uploadSentAt = At(1'700'000'000);
  full.archiveBytes = 123;
  full.backupBytes = 0;  // zero is a value, not an absence
  full.downloadSeconds = 1.5;
  full.extractSeconds = 0;
  full.restoreSeconds = 30.25;
  full.swapSeconds = 0.125;
  full.validationSeconds = 2;
  full.recoveryPointSeconds = 3600.5;
  full.warnings = {"{warning} Banco a.fdb com 1 MB", "{warning} Restore de a.fdb levou 9 s"};
  HistoryTurn failed = Turn("12", "4", TurnOutcome::kFailed);
  // A quote and an SQL command in the message must be stored as plain text, which holds because
  // values are bound and not pasted into the statement.
  failed.message = "Erro 'x'; DROP TABLE turns; --";

  std::optional<std::string> warning;
  TurnHistory history(file_, &warning);
  EXPECT_FALSE(warning);
  history.Append(full, At(1'700'000'100));
  history.Append(failed, At(1'700'000'200));

  // Newest first: the failed row, stamped 100 seconds later, is rows[0] and the full one rows[1].
  const auto rows = history.Since(At(0));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].message, failed.message);
  EXPECT_EQ(rows[0].outcome, TurnOutcome::kFailed);
  EXPECT_FALSE(rows[0].databaseBytes);
  EXPECT_FALSE(rows[0].restoreSeconds);
  const HistoryTurn& r = rows[1];
  EXPECT_EQ(r.runId, "7");
  EXPECT_EQ(r.uploadId, "u-123");
  EXPECT_EQ(r.archiveName, "12_3.zip");
  EXPECT_EQ(r.archiveKind, "database");
  EXPECT_EQ(r.uploadSentAt, At(1'700'000'000));
  EXPECT_EQ(r.archiveBytes, 123);
  EXPECT_EQ(r.backupBytes, 0);
  EXPECT_EQ(r.databaseBytes, 5'000'000'000);
  EXPECT_EQ(r.downloadSeconds, 1.5);
  EXPECT_EQ(r.extractSeconds, 0.0);
  EXPECT_EQ(r.restoreSeconds, 30.25);
  EXPECT_FALSE(r.fullValidationSeconds);
  EXPECT_EQ(r.swapSeconds, 0.125);
  EXPECT_EQ(r.validationSeconds, 2.0);
  EXPECT_EQ(r.outcome, TurnOutcome::kSynchronized);
  EXPECT_EQ(r.recoveryPointSeconds, 3600.5);
  EXPECT_EQ(r.writtenAt, At(1'700'000'100));
  // Two warnings go through the single text column and must come back as two entries in the same
  // order.
  EXPECT_EQ(r.warnings, full.warnings);
  EXPECT_TRUE(rows[0].warnings.empty());
}

// A file of the first schema, without the warnings column, reads as it is, and
// once a writer opens it keeps its rows and takes new ones with warnings.
TEST_F(TurnHistoryTest, AFileOfTheFirstSchemaIsUpgradedInPlace) {
  // Written out by hand and not taken from the program's own schema, so later changes there cannot
  // alter what an old file looks like. user_version=1 is what makes the upgrade path run.
  RawExec(file_,
          "CREATE TABLE turns (id INTEGER PRIMARY KEY, run_id TEXT NOT NULL, upload_id TEXT NOT "
          "NULL, entity TEXT NOT NULL, system TEXT NOT NULL, archive_name TEXT NOT NULL, "
          "archive_kind TEXT NOT NULL, upload_sent_at INTEGER, archive_bytes INTEGER, "
          "backup_bytes INTEGER, database_bytes INTEGER, download_seconds REAL, extract_seconds "
          "REAL, restore_seconds REAL, full_validation_seconds REAL, swap_seconds REAL, "
          "validation_seconds REAL, outcome TEXT NOT NULL, message TEXT NOT NULL, "
          "recovery_point_seconds REAL, written_at INTEGER NOT NULL);"
          "INSERT INTO turns (run_id, upload_id, entity, system, archive_name, archive_kind, "
          "outcome, message, database_bytes, written_at) VALUES ('1', 'u', '5', '1', 'a.zip', "
          "'backup', 'synchronized', '', 42, 10);"
          "PRAGMA user_version=1");
  {
    // A reader takes it as it is, and leaves it so.
    const auto reader = TurnHistory::OpenForReading(file_);
    ASSERT_TRUE(reader);
    const auto rows = reader->LastSynchronizedPerPair();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].databaseBytes, 42);
    EXPECT_TRUE(rows[0].warnings.empty());
    // The second read goes through the other select, so both are tried with the constant that
    // stands in for the missing column.
    EXPECT_EQ(reader->Since(At(0)).size(), 1u);
  }
  // Opening for writing performs the upgrade. Null is allowed for the warning, which an upgrade
  // does not give.
  TurnHistory history(file_, nullptr);
  HistoryTurn next = Turn("5", "1", TurnOutcome::kSynchronized);
  next.warnings = {"{warning} x"};
  // The INSERT names the warnings column, so it can succeed only after the column was added.
  history.Append(next, At(20));

  const auto rows = history.LastSynchronized("5", "1", 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].warnings, next.warnings);
  EXPECT_EQ(rows[1].databaseBytes, 42);
  EXPECT_TRUE(rows[1].warnings.empty());
}

TEST_F(TurnHistoryTest, ReadsByTimeByPairAndLastPerPair) {
  TurnHistory history(file_, nullptr);
  long long t = 1000;
  // Rows 1 to 6 of pair 1/1 get the times 1000 to 1005 and their own number as size. The four rows
  // that follow get 1006 to 1009.
  for (int i = 1; i <= 6; ++i)
    history.Append(Turn("1", "1", TurnOutcome::kSynchronized, i), At(t++));
  history.Append(Turn("1", "1", TurnOutcome::kFailed), At(t++));
  history.Append(Turn("1", "2", TurnOutcome::kSynchronized, 77), At(t++));
  history.Append(Turn("2", "1", TurnOutcome::kFailed), At(t++));  // never synchronized
  history.Append(Turn("11", "1", TurnOutcome::kSynchronized, 88), At(t++));

  const auto lastFive = history.LastSynchronized("1", "1", 5);
  ASSERT_EQ(lastFive.size(), 5u);
  // Expects the sizes 6, 5, 4, 3 and 2: the oldest row is cut by the limit, and the failed row at
  // 1006 neither appears nor uses up one of the five places.
  for (std::size_t i = 0; i < lastFive.size(); ++i)
    EXPECT_EQ(lastFive[i].databaseBytes, static_cast<std::int64_t>(6 - i)) << i;
  EXPECT_TRUE(history.LastSynchronized("2", "1", 5).empty());

  // Pair 2/1 only ever failed and is left out. Pair 1/1 shows row 6 although a failure came after
  // it, and entity "11" is kept apart from "1".
  const auto perPair = history.LastSynchronizedPerPair();
  ASSERT_EQ(perPair.size(), 3u);
  EXPECT_EQ(perPair[0].entity + "/" + perPair[0].system, "1/1");
  EXPECT_EQ(perPair[0].databaseBytes, 6);
  EXPECT_EQ(perPair[1].entity + "/" + perPair[1].system, "1/2");
  EXPECT_EQ(perPair[2].entity + "/" + perPair[2].system, "11/1");

  // 1007 is the time of the 1/2 row itself, so finding it last among the three shows that the
  // bound is inclusive.
  const auto recent = history.Since(At(1007));
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].entity, "11");
  EXPECT_EQ(recent[2].entity + "/" + recent[2].system, "1/2");
}

TEST_F(TurnHistoryTest, FileIsPrivateInWalModeWithASchemaVersion) {
  {
    // The inner scope closes the history first, so what is examined below is the file as a
    // finished run leaves it.
    TurnHistory history(file_, nullptr);
    history.Append(Turn("1", "1", TurnOutcome::kFailed), At(1));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  sqlite3* db = nullptr;
  // A new connection reports WAL only because that mode is stored in the file; it is not a setting
  // of the connection that chose it.
  ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // Has to be changed together with kSchemaVersion.
  EXPECT_EQ(sqlite3_column_int(s, 0), 2);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// A file that is no history is set aside, bytes intact, and a new one started.
TEST_F(TurnHistoryTest, DamagedFileIsSetAsideAndANewOneStarted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const fs::path& p) { WriteBytes(p, std::string(5000, 'x')); }},
      {"page overwritten",
       [](const fs::path& p) {
         {
           // 200 rows make the table span several pages, and the scope closes the writer before
           // the bytes are touched.
           TurnHistory h(p, nullptr);
           for (int i = 0; i < 200; ++i) h.Append(Turn("1", "1", TurnOutcome::kFailed), At(i));
         }
         // Moves whatever is still in the write-ahead log into the main file, so that the pages
         // overwritten next are the ones SQLite will read, not older copies.
         RawExec(p, "PRAGMA wal_checkpoint(TRUNCATE)");
         std::string bytes = ReadAllBytes(p);
         ASSERT_GT(bytes.size(), 3 * 4096u);
         // Overwrites bytes 4196 to 12287, that is, pages two and three at a page size of 4096,
         // except for the first 100 bytes of page two. Page one with the file header stays whole,
         // so the file still opens as a database and the damage has to be found by the check.
         for (std::size_t i = 4096 + 100; i < 3 * 4096; ++i) bytes[i] = '\xA5';
         WriteBytes(p, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that the file set aside by one is not counted in the next.
    TempFolder folder;
    const fs::path file = folder.path() / TurnHistory::kFileName;
    c.damage(file);
    // Taken after the damage and before the open; the file set aside must match it byte for byte,
    // so nothing may write to it before it is found damaged.
    const std::string damagedBytes = ReadAllBytes(file);

    std::optional<std::string> warning;
    TurnHistory history(file, &warning);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(
        warning->starts_with("{warning} O histórico " + file.string() + " estava danificado ("))
        << *warning;
    const auto aside = Aside(folder.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(warning->find("foi renomeado para " + aside[0].string() +
                            "; um novo histórico foi iniciado"),
              std::string::npos)
        << *warning;
    EXPECT_EQ(ReadAllBytes(aside[0]), damagedBytes);
    // The replacement must be a working history, holding only this row and none from the damaged
    // file.
    history.Append(Turn("5", "5", TurnOutcome::kSynchronized), At(10));
    EXPECT_EQ(history.Since(At(0)).size(), 1u);
  }
}

TEST_F(TurnHistoryTest, SettingAsideNeverReplacesAnEarlierDamagedFile) {
  // The names the next seconds would take are all taken already.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  // Covers the current second and the two after it, so the constructor still meets a taken name if
  // the clock ticks on before it runs.
  for (std::time_t t = now; t < now + 3; ++t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    taken.push_back(file_.string() + ".damaged-" + stamp);
    WriteBytes(taken.back(), "earlier " + std::string(stamp));
  }
  WriteBytes(file_, std::string(5000, 'x'));

  std::optional<std::string> warning;
  TurnHistory history(file_, &warning);
  ASSERT_TRUE(warning);
  // The last 15 characters of each name are its stamp (8 digits, a hyphen, 6 digits), which was
  // also written into the file, so an overwritten one would show.
  for (const fs::path& p : taken)
    EXPECT_EQ(ReadAllBytes(p), "earlier " + p.string().substr(p.string().size() - 15));
  const auto aside = Aside(folder_.path());
  // The three earlier files and the new one, whose name had to take the suffix "-2".
  ASSERT_EQ(aside.size(), 4u);
  EXPECT_NE(warning->find("-2; um novo"), std::string::npos) << *warning;
}

TEST_F(TurnHistoryTest, NewerSchemaIsNeitherUsedNorSetAside) {
  // A sound database with a version far above the program's, so it passes the damage check and is
  // refused for its version alone.
  RawExec(file_, "CREATE TABLE other(x); PRAGMA user_version=99");
  const std::string before = ReadAllBytes(file_);
  try {
    TurnHistory history(file_, nullptr);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("é de uma versão mais nova do programa"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(Aside(folder_.path()).empty());
  // Equal bytes show that the refusal came before the switch to WAL, which would have changed the
  // header.
  EXPECT_EQ(ReadAllBytes(file_), before);
}

TEST_F(TurnHistoryTest, FailedWriteThrowsTheUsersText) {
  TurnHistory history(file_, nullptr);
  // Dropped through another connection while the history is open, so the open succeeds and the
  // failure appears only in Append. The message must carry both the user's text and SQLite's own
  // reason.
  RawExec(file_, "DROP TABLE turns");
  try {
    history.Append(Turn("1", "1", TurnOutcome::kFailed), At(1));
    FAIL() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Não foi possível gravar a sincronização no histórico " + file_.string() + ": "))
        << e.what();
    EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
  }
}

// Reading changes nothing: no file is made, a damaged one stays where it is.
TEST_F(TurnHistoryTest, OpenForReadingNeverWrites) {
  EXPECT_EQ(TurnHistory::OpenForReading(file_), nullptr);
  EXPECT_FALSE(fs::exists(file_));

  struct Case {
    const char* name;
    std::string bytes;  // empty: an SQLite file without the history's table
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a database", std::string(5000, 'x'), "file is not a database"},
      {"another database", "", "não é um histórico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RawExec leaves a valid database whose user_version is still 0, which the reader turns into
    // its own error. The 5000 bytes of 'x' fail earlier, when SQLite first reads the file.
    if (c.bytes.empty())
      RawExec(file_, "CREATE TABLE other(x)");
    else
      WriteBytes(file_, c.bytes);
    const std::string before = ReadAllBytes(file_);
    try {
      TurnHistory::OpenForReading(file_);
      FAIL() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Não foi possível ler o histórico " + file_.string() + ": " + c.error);
    }
    EXPECT_EQ(ReadAllBytes(file_), before);
    EXPECT_TRUE(Aside(folder_.path()).empty());
    // Both cases use the same path, so the file has to go before the next one is written.
    fs::remove(file_);
  }

  { TurnHistory writer(file_, nullptr); }
  const auto reader = TurnHistory::OpenForReading(file_);
  ASSERT_TRUE(reader);
  // The write must throw, and the empty read after it shows that no row got in.
  EXPECT_THROW(reader->Append(Turn("1", "1", TurnOutcome::kFailed), At(1)), std::runtime_error);
  EXPECT_TRUE(reader->Since(At(0)).empty());
}

// A reader sees the committed rows while another process holds a write
// transaction, and a writer waits for it instead of failing.
TEST_F(TurnHistoryTest, ReadersAndWritersWaitOutAnotherTransaction) {
  TurnHistory history(file_, nullptr);
  history.Append(Turn("1", "1", TurnOutcome::kSynchronized), At(1));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  // IMMEDIATE makes this connection hold the write lock, with its row inserted but not committed.
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO turns (run_id, upload_id, entity, system, "
                         "archive_name, archive_kind, outcome, message, written_at) VALUES "
                         "('9','9','9','9','a','backup','failed','',2)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto reader = TurnHistory::OpenForReading(file_);
  ASSERT_TRUE(reader);
  // In WAL mode a reader sees the last committed state, so only the first row counts and the open
  // transaction does not block it.
  EXPECT_EQ(reader->Since(At(0)).size(), 1u);

  // Commits after 300 ms, well within the 10 s busy timeout. Append below starts while the lock is
  // held and must wait for this commit instead of throwing.
  std::thread committer([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_NO_THROW(history.Append(Turn("2", "2", TurnOutcome::kFailed), At(3)));
  // The thread still uses `other` until it ends, so the connection is closed only after the join.
  committer.join();
  sqlite3_close(other);
  // The first row, the one committed by the other connection, and the one that waited for it.
  EXPECT_EQ(reader->Since(At(0)).size(), 3u);
}

// kill -9 in the middle of a transaction leaves the committed rows only.
TEST_F(TurnHistoryTest, KilledWriterLeavesTheCommittedRows) {
  // The child sends one byte through this pipe once its transaction is open and filled, so the
  // parent does not kill it too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    {
      TurnHistory history(file_, nullptr);
      // These three rows are committed with an empty message, by which they can be told from the
      // uncommitted ones at the end.
      for (int i = 0; i < 3; ++i) history.Append(Turn("1", "1", TurnOutcome::kSynchronized), At(i));
    }
    sqlite3* db = nullptr;
    sqlite3_open(file_.c_str(), &db);
    // With a cache of only 10 pages SQLite cannot keep the changes in memory and has to write them
    // to the log before a commit.
    sqlite3_exec(db, "PRAGMA cache_size=10; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Big enough to spill uncommitted pages into the write-ahead log.
    const std::string big(100'000, 'b');
    // 50 rows of 100,000 bytes come to about 5 MB, none of it committed.
    for (int i = 0; i < 50; ++i) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO turns (run_id, upload_id, entity, system, archive_name, "
                         "archive_kind, outcome, message, written_at) VALUES "
                         "('9','9','1','1','a','backup','synchronized',?,5)",
                         -1, &s, nullptr);
      sqlite3_bind_text(s, 1, big.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(s);
      sqlite3_finalize(s);
    }
    (void)!::write(ready[1], "x", 1);
    // The child must never leave this block: it would go on to run the parent's checks and the
    // fixture's cleanup on the shared folder.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent's own writing end is closed by now, so if the child died early this would return 0
  // and fail, not wait forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Confirms that uncommitted pages did reach the log. Without them the kill would leave nothing
  // to recover from, and the test would prove little.
  ASSERT_GT(fs::file_size(file_.string() + "-wal"), 1'000'000u);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  std::optional<std::string> warning;
  TurnHistory history(file_, &warning);
  // A log that ends in an unfinished transaction is not damage: the history opens without a
  // warning and nothing is set aside.
  EXPECT_FALSE(warning) << *warning;
  const auto rows = history.Since(At(0));
  ASSERT_EQ(rows.size(), 3u);
  // An empty message marks the rows committed before the kill; a row of the lost transaction would
  // carry the long text.
  for (const auto& r : rows) EXPECT_EQ(r.message, "");
  EXPECT_TRUE(Aside(folder_.path()).empty());
}

}  // namespace
