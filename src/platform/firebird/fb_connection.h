#pragma once
// A connection to a Firebird database over the client library, for one question:
// does a query return a row. Not thread-safe.

#include <chrono>
#include <memory>
#include <string>

#include "platform/firebird/fb_error.h"

/// Where the database is and who connects.
struct FbConnectionParams {
  std::string host;  // empty: the client library opens the path locally
  std::string port;  // empty: the client library's default port
  std::string user;
  std::string password;
  std::string database;  // path of the database file on the server, UTF-8
  // How long the server may answer nothing before a call ends (fb::SilenceError).
  std::chrono::milliseconds silenceLimit = std::chrono::minutes(5);
};

class FbConnection {
 public:
  FbConnection();
  ~FbConnection();  // closes the connection when it is open
  FbConnection(const FbConnection&) = delete;
  FbConnection& operator=(const FbConnection&) = delete;

  /// Closes a connection that is open, then attaches to the database with the
  /// given values (character set UTF8, no login prompt); the path reaches the
  /// server as UTF-8 in any process locale. Throws FirebirdError, and
  /// fb::SilenceError when the server answers nothing for the silence limit (its
  /// connection is then shut down).
  void Open(const FbConnectionParams& params);
  /// Detaches; nothing happens when no connection is open. Never throws.
  void Close() noexcept;
  bool Connected() const;

  /// Runs `sql` as given, in a transaction of its own that is rolled back, and
  /// tells whether it returns at least one row. A statement that returns no
  /// result set is an error. Throws FirebirdError, fb::SilenceError when the
  /// server answers nothing for the silence limit (and std::logic_error when no
  /// connection is open).
  bool QueryReturnsRow(const std::string& sql);

 private:
  struct Attachment;
  std::unique_ptr<Attachment> attachment_;  // null while closed
};
