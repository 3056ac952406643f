#pragma once
// A database restore through the Firebird services interface: the server reads a
// backup file and creates a new database file from it. Not thread-safe.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/firebird/fb_error.h"

/// What a restore tells its caller while it runs, each event optional. Passed to
/// one call only: nothing of it stays on the service.
struct RestoreEvents {
  std::function<void()> beforeExecute;                    // before the service starts
  std::function<void(const std::string& line)> progress;  // per output line
  std::function<void(const std::string& message)> error;  // before the error is raised
  std::function<void()> afterExecute;                     // after a restore that succeeded
  // About once a second while the server works without a line to report, also
  // during the wait below; exceptions are dropped.
  std::function<void()> quiet;
  // Events of the wait after `progress` has thrown (see Restore). Exceptions they
  // throw are dropped.
  std::function<void()> waitingForEnd;  // once, when the wait begins
  std::function<void()> waitingReply;   // per line the server reports meanwhile
};

class FbRestoreService {
 public:
  // Kept from one restore to the next.
  std::string address;  // "host/port" of the server, reached over TCP
  std::string userName;
  std::string password;
  bool verbose = false;  // the server reports its work line by line
  // How long the server may answer nothing before the restore ends (fb::SilenceError).
  std::chrono::milliseconds silenceLimit = std::chrono::minutes(5);

  // Per restore: the backup file (one) and the database file to create, both as
  // the server sees them; UTF-8, and sent as such in any process locale.
  std::vector<std::string> backupFiles;
  std::string database;
  // Or the backup's bytes from this side, when set: the server reads them as the
  // restore's standard input instead of backupFiles (see
  // fb::ServiceAttachment::stdinSource: it must not throw, and 0 ends the input).
  // A backup cut short fails the restore.
  std::function<std::size_t(char* buffer, std::size_t most)> backupSource;

  /// Restores `backupFiles` into a new `database` and returns when the server has
  /// finished, telling `events` as it goes. A target that already exists is never
  /// overwritten: the server refuses the restore. A failure of the server or the
  /// connection calls `error` with the message and then throws FirebirdError with
  /// it. A server that answers nothing for silenceLimit throws fb::SilenceError,
  /// without `error`; the server may then still be writing the database file.
  ///
  /// An exception thrown by `progress` stops the restore for the caller, but the
  /// server cannot cancel it: Restore() calls `waitingForEnd`, then reads the
  /// service's output to its end (`waitingReply` per line, `progress` never
  /// again), and only then detaches and throws the `progress` exception itself.
  /// The server has then stopped writing the database file. A failure of the
  /// service or the connection, or a silent server, ends the wait early. Neither
  /// `error` nor `afterExecute` is called on this path.
  void Restore(const RestoreEvents& events = {});
};
