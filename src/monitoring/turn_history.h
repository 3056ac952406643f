#pragma once
// The history of archive turns: one row per turn in an SQLite file of the home
// folder, for the early warnings, the metrics and `--history`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

/// Seconds since the epoch (UTC), as the history keeps times.
using HistorySeconds = std::chrono::sys_seconds;

/// How a turn ended.
enum class TurnOutcome { kSynchronized, kFailed };

/// One archive turn as the history keeps it. A step's seconds are absent when the
/// step did not happen (a failed download has no restore, full validation may be
/// off); sizes are absent when not known.
struct HistoryTurn {
  std::string runId;
  std::string uploadId;
  std::string entity;
  std::string system;
  std::string archiveName;
  std::string archiveKind;  // "backup" or "database" (a copy of the database file)
  std::optional<HistorySeconds> uploadSentAt;
  std::optional<std::int64_t> archiveBytes;
  std::optional<std::int64_t> backupBytes;    // the backup or database file extracted
  std::optional<std::int64_t> databaseBytes;  // the restored database
  std::optional<double> downloadSeconds;
  std::optional<double> extractSeconds;
  std::optional<double> restoreSeconds;
  std::optional<double> fullValidationSeconds;
  std::optional<double> swapSeconds;
  std::optional<double> validationSeconds;
  TurnOutcome outcome = TurnOutcome::kFailed;
  std::string message;  // why it failed; empty when synchronized
  /// The upload's age when the new database went live (synchronized turns).
  std::optional<double> recoveryPointSeconds;
  HistorySeconds writtenAt{};  // set by Append
  /// The early warnings the run gave for this turn ("{warning}" lines).
  std::vector<std::string> warnings;
};

/// The history file, opened for reading and writing. Several processes may hold it
/// at once: a run writes while `--status` or `--history` reads; a reader waits out a
/// writer's transaction (up to the busy timeout) instead of failing. Not
/// thread-safe: one object per thread. Every method throws std::runtime_error whose
/// message is the user's text (Portuguese) when the file cannot be read or written.
class TurnHistory {
 public:
  /// The file's name in the home folder.
  static constexpr const char* kFileName = "history.sqlite3";

  /// Opens (or creates, mode 0600) the history at `path`. A file that is no valid
  /// history (not a database, fails the quick check, or a newer schema) is renamed
  /// aside to "<name>.damaged-<UTC time>" (never over an existing file) and a new
  /// one is started; `warning` then receives the "{warning}" line for the run log.
  /// A file of a newer schema is left as it is. Throws when the file can be neither
  /// opened nor set aside, and for a newer schema.
  TurnHistory(const std::filesystem::path& path, std::optional<std::string>* warning);

  /// Opens an existing history for reading only (`--history`, `--status`): nothing
  /// is created, changed or set aside. Returns null when there is no file; throws
  /// when it cannot be read as a history.
  static std::unique_ptr<TurnHistory> OpenForReading(const std::filesystem::path& path);
  ~TurnHistory();
  TurnHistory(const TurnHistory&) = delete;
  TurnHistory& operator=(const TurnHistory&) = delete;

  /// Writes one row in one transaction, stamped with `now`: all of it or nothing.
  /// Throws when the row could not be written (always, when opened for reading).
  void Append(const HistoryTurn& turn, HistorySeconds now);

  /// The rows written since `since`, newest first.
  std::vector<HistoryTurn> Since(HistorySeconds since) const;
  /// The last `count` synchronized rows of the pair, newest first.
  std::vector<HistoryTurn> LastSynchronized(const std::string& entity, const std::string& system,
                                            int count) const;
  /// The last synchronized row of each entity and system, ordered by entity, system.
  std::vector<HistoryTurn> LastSynchronizedPerPair() const;

 private:
  struct ReadOnly {};
  TurnHistory(const std::filesystem::path& path, ReadOnly);

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
  std::filesystem::path path_;
  std::string columns_;  // what the reads select, as the file's schema has them
};

/// The text of an outcome as stored and shown: "synchronized" or "failed".
const char* OutcomeText(TurnOutcome outcome);
