/*
 * Keeps turn rows in an SQLite table through a single connection per object. The writing
 * constructor runs OpenChecked, which creates, checks and upgrades the file; a SqliteError that
 * IsDamage recognizes sends the file to SetAside, and the open is tried once more. The reading
 * constructor skips all of that and only picks the select list that fits the file's schema. Append
 * binds its values, and the three queries read theirs, in the single column order of kColumns.
 * Errors travel inside as exceptions and get the user's Portuguese text at the public methods.
 */
#include "monitoring/turn_history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/os/file_move.h"

namespace {

// The schema this program writes; a file with a higher one is left alone.
constexpr int kSchemaVersion = 2;
// How long a reader or a writer waits for another process's transaction.
constexpr int kBusyTimeoutMs = 10000;

// The layout a new file gets at once, with what later versions added already in it. Nothing here
// deletes rows, so a higher id means a later insert, which the queries rely on. turns_by_pair
// serves the lookup by entity, system and outcome with its order by id; turns_by_time serves
// Since. The CHECK accepts only the two texts OutcomeText returns.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE IF NOT EXISTS turns (
  id INTEGER PRIMARY KEY,
  run_id TEXT NOT NULL,
  upload_id TEXT NOT NULL,
  entity TEXT NOT NULL,
  system TEXT NOT NULL,
  archive_name TEXT NOT NULL,
  archive_kind TEXT NOT NULL,
  upload_sent_at INTEGER,
  archive_bytes INTEGER,
  backup_bytes INTEGER,
  database_bytes INTEGER,
  download_seconds REAL,
  extract_seconds REAL,
  restore_seconds REAL,
  full_validation_seconds REAL,
  swap_seconds REAL,
  validation_seconds REAL,
  outcome TEXT NOT NULL CHECK (outcome IN ('synchronized', 'failed')),
  message TEXT NOT NULL,
  recovery_point_seconds REAL,
  written_at INTEGER NOT NULL,
  warnings TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS turns_by_pair ON turns (entity, system, outcome, id);
CREATE INDEX IF NOT EXISTS turns_by_time ON turns (written_at);
)sql";

// What each version adds to the one before it.
constexpr const char* kUpgradeFrom1 =
    "ALTER TABLE turns ADD COLUMN warnings TEXT NOT NULL DEFAULT ''";

// The columns of the first schema, then what later versions added.
constexpr const char* kColumnsOfVersion1 =
    "run_id, upload_id, entity, system, archive_name, archive_kind, upload_sent_at, "
    "archive_bytes, backup_bytes, database_bytes, download_seconds, extract_seconds, "
    "restore_seconds, full_validation_seconds, swap_seconds, validation_seconds, outcome, "
    "message, recovery_point_seconds, written_at";
// A column of a later version goes at the end, so that the positions ReadRow and Append use for
// the older ones stay as they are.
const std::string kColumns = std::string(kColumnsOfVersion1) + ", warnings";
// What a reader selects from a file of the first schema, which a reader never
// upgrades: the same columns, the warnings empty.
const std::string kReadColumnsOfVersion1 = std::string(kColumnsOfVersion1) + ", '' AS warnings";

// Lets a statement be released on every way out of a function, thrown errors included.
// sqlite3_finalize takes null as a no-op.
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

/// An SQLite failure; `code` tells a damaged file from a busy or unreadable one.
struct SqliteError : std::runtime_error {
  SqliteError(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;
};

// Call it right after the failing call: sqlite3_errmsg describes the connection's latest error,
// and another call on `db` could replace it. Without a connection only the general text of `code`
// is left to report.
[[noreturn]] void Fail(sqlite3* db, int code) {
  throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// Throws when the SQL does not compile, for instance when a table is gone, so a returned statement
// is ready for binding. The text is read up to its terminator (-1), and only its first statement
// is compiled.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) Fail(db, rc);
  return statement;
}

/// Steps a statement that returns no rows (or whose rows do not matter).
void StepToEnd(sqlite3* db, sqlite3_stmt* statement) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(db, rc);
}

void Execute(sqlite3* db, const char* sql) {
  // SQLite allocates this text, so it is copied into a string and freed before the throw;
  // otherwise it would leak.
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string text = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(rc, text);
  }
}

/// The first column of the first row of `sql` as text ("" when no row).
std::string QueryText(sqlite3* db, const char* sql) {
  Statement statement = Prepare(db, sql);
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE) return {};
  if (rc != SQLITE_ROW) Fail(db, rc);
  const auto* text = sqlite3_column_text(statement.get(), 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

bool IsDamage(int code) {
  // Extended result codes carry the primary code in their low byte. SQLITE_CORRUPT_INDEX, for
  // example, is 779 = 3 * 256 + 11, and 779 & 0xff gives 11, SQLITE_CORRUPT. Comparing the whole
  // code would miss such variants.
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// SQLITE_TRANSIENT makes SQLite take its own copy. Append needs that, since it binds temporaries
// (the joined warnings, the outcome's text) that are gone before the statement is stepped. The
// length is passed, so the text is not cut at a zero byte. Parameter indexes start at 1.
void BindText(sqlite3* db, sqlite3_stmt* s, int index, const std::string& value) {
  const int rc =
      sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Fail(db, rc);
}

// An absent value is stored as NULL and not as 0, so that ColumnInteger can tell the two apart
// when the row is read back.
void BindInteger(sqlite3* db, sqlite3_stmt* s, int index, std::optional<std::int64_t> value) {
  const int rc = value ? sqlite3_bind_int64(s, index, *value) : sqlite3_bind_null(s, index);
  if (rc != SQLITE_OK) Fail(db, rc);
}

void BindReal(sqlite3* db, sqlite3_stmt* s, int index, std::optional<double> value) {
  const int rc = value ? sqlite3_bind_double(s, index, *value) : sqlite3_bind_null(s, index);
  if (rc != SQLITE_OK) Fail(db, rc);
}

// The text is fetched before its length, because sqlite3_column_bytes then reports the size of
// that same UTF-8 form. Column indexes start at 0, unlike those of the bind functions. NULL reads
// as an empty string.
std::string ColumnText(sqlite3_stmt* s, int index) {
  const auto* text = sqlite3_column_text(s, index);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
              : std::string();
}

// The type has to be asked first: sqlite3_column_int64 returns 0 for NULL, which would turn an
// unknown size into a size of zero.
std::optional<std::int64_t> ColumnInteger(sqlite3_stmt* s, int index) {
  if (sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, index);
}

std::optional<double> ColumnReal(sqlite3_stmt* s, int index) {
  if (sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, index);
}

// The warnings are kept as one text, a line each.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Undoes JoinLines: "a\nb" gives "a" (0 to 1), then begin = 2 gives "b", and begin = 4 ends the
// loop. Empty text gives no lines, so a row with the column's default '' has no warnings. An entry
// that itself held a newline would come back as two.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Reads by position, so the select list must keep the order of kColumns: run_id is 0 and warnings
// is 20. Each index is one less than the matching bind index in Append. Both schema versions
// supply all 21 columns, the older one through a constant for the last.
HistoryTurn ReadRow(sqlite3_stmt* s) {
  HistoryTurn turn;
  turn.runId = ColumnText(s, 0);
  turn.uploadId = ColumnText(s, 1);
  turn.entity = ColumnText(s, 2);
  turn.system = ColumnText(s, 3);
  turn.archiveName = ColumnText(s, 4);
  turn.archiveKind = ColumnText(s, 5);
  if (const auto sent = ColumnInteger(s, 6))
    turn.uploadSentAt = HistorySeconds(std::chrono::seconds(*sent));
  turn.archiveBytes = ColumnInteger(s, 7);
  turn.backupBytes = ColumnInteger(s, 8);
  turn.databaseBytes = ColumnInteger(s, 9);
  turn.downloadSeconds = ColumnReal(s, 10);
  turn.extractSeconds = ColumnReal(s, 11);
  turn.restoreSeconds = ColumnReal(s, 12);
  turn.fullValidationSeconds = ColumnReal(s, 13);
  turn.swapSeconds = ColumnReal(s, 14);
  turn.validationSeconds = ColumnReal(s, 15);
  // Text other than "synchronized" reads as failed, so an odd value cannot pass for a success.
  turn.outcome =
      ColumnText(s, 16) == "synchronized" ? TurnOutcome::kSynchronized : TurnOutcome::kFailed;
  turn.message = ColumnText(s, 17);
  turn.recoveryPointSeconds = ColumnReal(s, 18);
  turn.writtenAt = HistorySeconds(std::chrono::seconds(sqlite3_column_int64(s, 19)));
  turn.warnings = SplitLines(ColumnText(s, 20));
  return turn;
}

std::vector<HistoryTurn> ReadRows(sqlite3* db, sqlite3_stmt* s) {
  std::vector<HistoryTurn> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) rows.push_back(ReadRow(s));
  // The loop also ends on an error, such as a damaged page met halfway. The rows read so far are
  // then dropped and the caller gets the exception, not a short list.
  if (rc != SQLITE_DONE) Fail(db, rc);
  return rows;
}

/// Makes the file with mode 0600 before SQLite opens it, so that the history (and
/// the journal files SQLite gives the same mode) is never readable by others.
void CreatePrivately(const std::filesystem::path& path) {
  // Without O_TRUNC or O_EXCL an existing history keeps its content, and its mode too, as 0600
  // applies only to a file made here. A new file is empty, which SQLite accepts as a database with
  // user_version 0.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Não foi possível criar o histórico " + path.string() + ": " +
                             std::strerror(errno));
  ::close(fd);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// Returns 0 for a file whose version was never set, which covers the empty one CreatePrivately
// makes. A higher version is thrown as a plain runtime_error and not as SqliteError, which keeps
// the constructor from treating a newer history as damage and renaming it.
int SchemaVersion(sqlite3* db, const std::filesystem::path& path) {
  const std::string text = QueryText(db, "PRAGMA user_version");
  const int version = text.empty() ? 0 : std::stoi(text);
  if (version > kSchemaVersion)
    throw std::runtime_error("O histórico " + path.string() +
                             " é de uma versão mais nova do programa");
  return version;
}

/// Opens the file and checks that it is a history this program can use; throws
/// SqliteError when it is not.
std::unique_ptr<sqlite3, DbCloser> OpenChecked(const std::filesystem::path& path) {
  CreatePrivately(path);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 can hand back a connection even when it fails. Taking ownership before the
  // check gets it closed, and lets Fail read its message.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) Fail(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

  // The check comes before the first statement that changes the file, so a damaged one is set
  // aside with its bytes as they were found. Text other than "ok" is raised as SQLITE_CORRUPT, the
  // code IsDamage looks for.
  const std::string check = QueryText(db.get(), "PRAGMA quick_check");
  if (check != "ok") throw SqliteError(SQLITE_CORRUPT, check);
  // Has to come before the switch to WAL, which is recorded in the file's header: a history of a
  // newer schema must be refused while still unchanged.
  const int version = SchemaVersion(db.get(), path);
  if (QueryText(db.get(), "PRAGMA journal_mode=WAL") != "wal")
    throw std::runtime_error("O histórico " + path.string() + " não pôde usar o modo WAL");
  // NORMAL in WAL mode: a power cut may lose the last rows, never damage the file.
  Execute(db.get(), "PRAGMA synchronous=NORMAL");
  if (version < kSchemaVersion) {
    // IMMEDIATE takes the write lock at once, so the version read next cannot change before the
    // commit. If two processes both saw 0, the second waits here, then reads 2 and neither creates
    // nor alters anything.
    Execute(db.get(), "BEGIN IMMEDIATE");
    try {
      // Another writer may have upgraded the file since it was read.
      const int now = SchemaVersion(db.get(), path);
      if (now == 0) Execute(db.get(), kCreateSchema);
      if (now == 1) Execute(db.get(), kUpgradeFrom1);
      // Set in the same transaction as the tables, so no other process sees the new version
      // without its columns, or the columns with the old number.
      Execute(db.get(), ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      Execute(db.get(), "COMMIT");
    } catch (...) {
      // The result is ignored so that the error that led here is the one rethrown.
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  return db;
}

std::string UtcStamp(std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

/// Moves a damaged file and its write-ahead log aside (a stale log must never be
/// played into the new file); returns the new name.
std::filesystem::path SetAside(const std::filesystem::path& path) {
  // The stamp has a resolution of one second, so two files set aside within the same second would
  // ask for the same name. The loop below then tries "-2", "-3" and so on up to "-100" before
  // giving up. A failure other than EEXIST ends it at once, as another name would not help.
  const std::string base = path.string() + ".damaged-" + UtcStamp(std::time(nullptr));
  std::string aside = base;
  for (int n = 2; !MoveWithoutOverwrite(path.string(), aside); ++n) {
    if (errno != EEXIST || n > 100)
      throw std::runtime_error("O histórico danificado " + path.string() +
                               " não pôde ser renomeado: " + std::strerror(errno));
    aside = base + "-" + std::to_string(n);
  }
  // The log gets the new base name plus "-wal", the name SQLite looks for next to a database, so
  // the two stay usable as a pair. The main file moves first, and the log keeps the number that
  // was found free for it.
  const std::string wal = path.string() + "-wal";
  if (EntryExists(wal) && !MoveWithoutOverwrite(wal, aside + "-wal"))
    throw std::runtime_error("O histórico danificado " + wal +
                             " não pôde ser renomeado: " + std::strerror(errno));
  RemoveQuietly(path.string() + "-shm");  // an index of the log, rebuilt from it
  return aside;
}

}  // namespace

void TurnHistory::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

const char* OutcomeText(TurnOutcome outcome) {
  return outcome == TurnOutcome::kSynchronized ? "synchronized" : "failed";
}

// When OpenChecked throws, its connection is already closed by the time the handler runs, so
// SetAside renames a file this object no longer holds open. Only damage leads there; a busy or
// unreadable file is reported and stays in place. The second attempt is the last: even damage
// found then becomes an exception. `warning` may be null.
TurnHistory::TurnHistory(const std::filesystem::path& path, std::optional<std::string>* warning)
    : path_(path), columns_(kColumns) {
  std::unique_ptr<sqlite3, DbCloser> db;
  try {
    db = OpenChecked(path);
  } catch (const SqliteError& error) {
    if (!IsDamage(error.code))
      throw std::runtime_error("Não foi possível abrir o histórico " + path.string() + ": " +
                               error.what());
    const std::filesystem::path aside = SetAside(path);
    if (warning)
      *warning = "{warning} O histórico " + path.string() + " estava danificado (" + error.what() +
                 ") e foi renomeado para " + aside.string() + "; um novo histórico foi iniciado";
    try {
      db = OpenChecked(path);
    } catch (const std::exception& again) {
      throw std::runtime_error("Não foi possível criar o histórico " + path.string() + ": " +
                               again.what());
    }
  }
  // The two pointers have different deleter types, so the connection is handed over by release and
  // reset.
  db_.reset(db.release());
}

TurnHistory::TurnHistory(const std::filesystem::path& path, ReadOnly) : path_(path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  try {
    if (rc != SQLITE_OK) Fail(raw, rc);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    const int version = SchemaVersion(raw, path);
    if (version == 0) throw std::runtime_error("não é um histórico");
    columns_ = version == 1 ? kReadColumnsOfVersion1 : kColumns;
  } catch (const std::exception& error) {
    throw std::runtime_error("Não foi possível ler o histórico " + path.string() + ": " +
                             error.what());
  }
}

// A failed existence check counts as no file and gives null. The constructor is private, out of
// reach of std::make_unique, hence the plain new.
std::unique_ptr<TurnHistory> TurnHistory::OpenForReading(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return nullptr;
  return std::unique_ptr<TurnHistory>(new TurnHistory(path, ReadOnly{}));
}

TurnHistory::~TurnHistory() = default;

void TurnHistory::Append(const HistoryTurn& turn, HistorySeconds now) {
  sqlite3* db = db_.get();
  try {
    // Waits here for another writer, up to the busy timeout. It stands outside the inner try
    // because a BEGIN that failed leaves nothing to roll back.
    Execute(db, "BEGIN IMMEDIATE");
    try {
      Statement s = Prepare(db, (std::string("INSERT INTO turns (") + kColumns +
                                 ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                                    .c_str());
      BindText(db, s.get(), 1, turn.runId);
      BindText(db, s.get(), 2, turn.uploadId);
      BindText(db, s.get(), 3, turn.entity);
      BindText(db, s.get(), 4, turn.system);
      BindText(db, s.get(), 5, turn.archiveName);
      BindText(db, s.get(), 6, turn.archiveKind);
      BindInteger(db, s.get(), 7,
                  turn.uploadSentAt
                      ? std::optional<std::int64_t>(turn.uploadSentAt->time_since_epoch().count())
                      : std::nullopt);
      BindInteger(db, s.get(), 8, turn.archiveBytes);
      BindInteger(db, s.get(), 9, turn.backupBytes);
      BindInteger(db, s.get(), 10, turn.databaseBytes);
      BindReal(db, s.get(), 11, turn.downloadSeconds);
      BindReal(db, s.get(), 12, turn.extractSeconds);
      BindReal(db, s.get(), 13, turn.restoreSeconds);
      BindReal(db, s.get(), 14, turn.fullValidationSeconds);
      BindReal(db, s.get(), 15, turn.swapSeconds);
      BindReal(db, s.get(), 16, turn.validationSeconds);
      BindText(db, s.get(), 17, OutcomeText(turn.outcome));
      BindText(db, s.get(), 18, turn.message);
      BindReal(db, s.get(), 19, turn.recoveryPointSeconds);
      // The stamp comes from `now`; the turn's own writtenAt is not looked at.
      BindInteger(db, s.get(), 20, now.time_since_epoch().count());
      BindText(db, s.get(), 21, JoinLines(turn.warnings));
      StepToEnd(db, s.get());
      Execute(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const std::exception& error) {
    throw std::runtime_error("Não foi possível gravar a sincronização no histórico " +
                             path_.string() + ": " + error.what());
  }
}

// The bound is inclusive. Rows stamped with the same second are ordered by id, so the later insert
// still comes first.
std::vector<HistoryTurn> TurnHistory::Since(HistorySeconds since) const {
  try {
    Statement s = Prepare(db_.get(), (std::string("SELECT ") + columns_ +
                                      " FROM turns WHERE written_at >= ? "
                                      "ORDER BY written_at DESC, id DESC")
                                         .c_str());
    BindInteger(db_.get(), s.get(), 1, since.time_since_epoch().count());
    return ReadRows(db_.get(), s.get());
  } catch (const std::exception& error) {
    throw std::runtime_error("Não foi possível ler o histórico " + path_.string() + ": " +
                             error.what());
  }
}

// Order follows the id and not written_at, so a clock set back between runs does not change which
// rows count as the last. A `count` of 0 gives no rows; SQLite reads a negative LIMIT as no limit.
std::vector<HistoryTurn> TurnHistory::LastSynchronized(const std::string& entity,
                                                       const std::string& system, int count) const {
  try {
    Statement s = Prepare(db_.get(), (std::string("SELECT ") + columns_ +
                                      " FROM turns WHERE entity = ? AND system = ? AND "
                                      "outcome = 'synchronized' ORDER BY id DESC LIMIT ?")
                                         .c_str());
    BindText(db_.get(), s.get(), 1, entity);
    BindText(db_.get(), s.get(), 2, system);
    BindInteger(db_.get(), s.get(), 3, count);
    return ReadRows(db_.get(), s.get());
  } catch (const std::exception& error) {
    throw std::runtime_error("Não foi possível ler o histórico " + path_.string() + ": " +
                             error.what());
  }
}

// The inner query picks the highest id of each pair among the synchronized rows, so a later
// failure does not hide the last success, and a pair that never succeeded is missing from the
// result. Entity and system are text and sort that way: "11" comes before "2".
std::vector<HistoryTurn> TurnHistory::LastSynchronizedPerPair() const {
  try {
    Statement s = Prepare(
        db_.get(),
        (std::string("SELECT ") + columns_ +
         " FROM turns WHERE id IN (SELECT max(id) FROM turns WHERE outcome = 'synchronized' "
         "GROUP BY entity, system) ORDER BY entity, system")
            .c_str());
    return ReadRows(db_.get(), s.get());
  } catch (const std::exception& error) {
    throw std::runtime_error("Não foi possível ler o histórico " + path_.string() + ": " +
                             error.what());
  }
}
