#pragma once
// A database restore through the Firebird services interface: the server reads a
// backup file and creates a new database file from it. Not thread-safe.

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

  // Per restore: the backup file (one) and the database file to create, both as
  // the server sees them.
  std::vector<std::string> backupFiles;
  std::string database;

  // Events of one restore, each optional.
  std::function<void()> onBeforeExecute;                    // before the service starts
  std::function<void(const std::string& line)> onProgress;  // per output line
  std::function<void(const std::string& message)> onError;  // before the error is raised
  std::function<void()> onAfterExecute;                     // after a restore that succeeded

  /// Restores `backupFiles` into a new `database` and returns when the server has
  /// finished. A failure of the server or the connection calls onError with the
  /// message and then throws FirebirdError with it. An exception thrown by
  /// onProgress aborts the restore: the service is detached, which stops the
  /// server's work, and the exception passes on unchanged (onError not called).
  void Restore();
};
