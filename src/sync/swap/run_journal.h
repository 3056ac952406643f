#pragma once
// Records that let a run killed in the middle (power cut, kill -9, a full disk that
// stops the machine) be healed by the next start: the run row this installation
// opened and has not closed yet, and what the archive turn in progress is doing to
// the files of its entity folder. Each record is a small text file in the folder
// "em-andamento" of the home folder, written whole (temporary file, flushed,
// renamed) before the work it describes starts, and removed when that work ends,
// whichever way it ends. A record therefore survives only a run that was killed.
// One run at a time uses a home folder; turns that run at once on threads of
// their own write and remove their own records (one file each, under its
// upload's name), and a reader skips what another thread is writing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// How far one archive turn got; written in its record as "restore", "swap", "mark".
enum class TurnPhase {
  kRestore,  // the restore writes `restoreTemp`, then renames it to `newPath`
  kSwap,     // the live database is being moved aside and `newPath` moved in
  kMark,     // the new database was validated in place; the upload is being marked
};

/// What one archive turn is doing to its files.
struct TurnRecord {
  TurnPhase phase = TurnPhase::kRestore;
  std::string runId;
  std::string archiveId;  // envio_autom.ID of the upload
  std::string entityId;
  std::string systemId;
  std::string archivePath;
  std::string extractedFile;
  std::string databasePath;  // the live database
  std::string setAsidePath;  // where the live database goes meanwhile
  std::string newPath;       // the file that goes live
  std::string restoreTemp;   // the restore's own name, while it runs

  /// Where the record lives, set by RunJournal.
  std::filesystem::path file;
};

/// A record that fails its check: kept aside for the operator, never acted on.
struct InvalidRecord {
  std::filesystem::path file;
  std::string reason;  // the operator's text
};

/// A run row about to be written, before its id is known: the row is found again
/// by its start time and its entity list, as the catalogue holds them.
struct RunStartRecord {
  std::string start;     // "yyyy-mm-dd hh:nn:ss"
  std::string entities;  // the entity list, codes joined by ", "
  std::filesystem::path file;
};

class RunJournal {
 public:
  /// The records of the home folder `home`.
  explicit RunJournal(const std::filesystem::path& home);

  /// Records that a run row started at `start` ("yyyy-mm-dd hh:nn:ss") with the
  /// entity list `entities` is about to be written, so that a kill before its id
  /// is recorded still leaves a way to it. Throws with the user's text when the
  /// record cannot be written.
  void RecordRunStart(const std::string& start, const std::string& entities) const;
  /// Removes the record of a run row about to be written; never throws.
  void DropRunStart(const std::string& start) const noexcept;
  /// The run rows recorded as about to be written; records that fail their check
  /// go to `invalid`.
  std::vector<RunStartRecord> RunStarts(std::vector<InvalidRecord>* invalid = nullptr) const;

  /// Records that the run row `runId` is open. Throws with the user's text when
  /// the record cannot be written.
  void OpenRun(const std::string& runId) const;
  /// Removes the record of an open run row; never throws.
  void CloseRun(const std::string& runId) const noexcept;
  /// The ids of run rows recorded as open; records that fail their check go to
  /// `invalid`.
  std::vector<std::string> OpenRuns(std::vector<InvalidRecord>* invalid = nullptr) const;

  /// Writes (or replaces) the record of a turn. Throws with the user's text when
  /// the record cannot be written: the turn must not go on without it.
  void WriteTurn(TurnRecord& record) const;
  /// Removes the record of a turn; never throws.
  void RemoveTurn(const TurnRecord& record) const noexcept;
  /// The turn records left; the files that cannot be read as one (cut, garbage,
  /// another version's, a name that does not match) go to `invalid`.
  std::vector<TurnRecord> Turns(std::vector<InvalidRecord>* invalid = nullptr) const;

  /// Moves a record that failed its check aside, beside it, under a name that is
  /// never read as a record again ("<record>.invalido"). Returns the new name, or
  /// nothing when it could not be moved. Never throws.
  std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file) const noexcept;

  /// True when no record of any kind is left (records set aside do not count).
  bool Empty() const;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  void WriteRecord(const std::filesystem::path& file, const std::string& text) const;

  std::filesystem::path folder_;
};

/// Removes the turn's record when the turn ends: always before the upload is
/// marked, and after that only when the turn got to its end. A turn that fails
/// after the mark leaves the record, and the next start finishes its clean-up.
class TurnRecordScope {
 public:
  explicit TurnRecordScope(const RunJournal& journal) : journal_(journal) {}
  ~TurnRecordScope() {
    if (!keepUnlessDone_ || done_) journal_.RemoveTurn(record_);
  }
  TurnRecordScope(const TurnRecordScope&) = delete;
  TurnRecordScope& operator=(const TurnRecordScope&) = delete;

  TurnRecord& record() { return record_; }
  void Write() { journal_.WriteTurn(record_); }
  /// Drops the record now: what follows must not be undone from it.
  void Drop() {
    journal_.RemoveTurn(record_);
    record_.file.clear();
  }
  void KeepUnlessDone() { keepUnlessDone_ = true; }
  void Done() { done_ = true; }

 private:
  const RunJournal& journal_;
  TurnRecord record_;
  bool keepUnlessDone_ = false;
  bool done_ = false;
};
