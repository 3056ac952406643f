#pragma once
// A database restore through the Firebird services interface: the server reads a
// backup file and creates a new database file from it. Not thread-safe.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/firebird/fb_error.h"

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

  // Events of one restore, each optional.
  std::function<void()> onBeforeExecute;                    // before the service starts
  std::function<void(const std::string& line)> onProgress;  // per output line
  std::function<void(const std::string& message)> onError;  // before the error is raised
  std::function<void()> onAfterExecute;                     // after a restore that succeeded
  // About once a second while the server works without a line to report, also
  // during the wait below; exceptions are dropped.
  std::function<void()> onQuiet;
  // Events of the wait after onProgress has thrown (see Restore), each optional.
  // Exceptions they throw are dropped.
  std::function<void()> onWaitingForEnd;  // once, when the wait begins
  std::function<void()> onWaitingReply;   // per line the server reports meanwhile

  /// Restores `backupFiles` into a new `database` and returns when the server has
  /// finished. A target that already exists is never overwritten: the server
  /// refuses the restore. A failure of the server or the connection calls onError
  /// with the message and then throws FirebirdError with it. A server that answers
  /// nothing for silenceLimit throws fb::SilenceError, without onError; the server
  /// may then still be writing the database file.
  ///
  /// An exception thrown by onProgress stops the restore for the caller, but the
  /// server cannot cancel it: Restore() calls onWaitingForEnd, then reads the
  /// service's output to its end (onWaitingReply per line, onProgress never
  /// again), and only then detaches and throws the onProgress exception itself.
  /// The server has then stopped writing the database file. A failure of the
  /// service or the connection, or a silent server, ends the wait early. Neither onError nor
  /// onAfterExecute is called on this path.
  void Restore();
};
