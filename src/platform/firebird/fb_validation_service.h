#pragma once
// The server's full check of a database file (the online validation service):
// every page, record and index of every table. Not thread-safe.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/firebird/fb_error.h"
#include "platform/firebird/fb_validation_report.h"

/// What a check tells its caller while it runs, each event optional. Passed to
/// one call only: nothing of it stays on the service.
struct ValidationEvents {
  std::function<void(const std::string& line)> progress;  // per report line
  // About once a second while the server works without a line to report, also
  // during the wait below; exceptions are dropped.
  std::function<void()> quiet;
  // Of the wait after `progress` has thrown (see Validate); their exceptions are
  // dropped.
  std::function<void()> waitingForEnd;  // once, when the wait begins
  std::function<void()> waitingReply;   // per line the server reports meanwhile
};

class FbValidationService {
 public:
  std::string address;  // "host/port" of the server, reached over TCP
  std::string userName;
  std::string password;
  // How long the server may answer nothing before the check ends (fb::SilenceError).
  std::chrono::milliseconds silenceLimit = std::chrono::minutes(5);

  // The database file to check, as the server sees it; UTF-8, sent as such in
  // any process locale.
  std::string database;

  struct Result {
    std::vector<std::string> lines;  // the report, as the server wrote it
    FbValidationVerdict verdict;
  };

  /// Checks `database` and returns the report and its verdict once the server
  /// has finished, telling `events` as it goes. Damage is a verdict, not an
  /// exception: the service itself ends without error. A failure of the server or
  /// the connection throws FirebirdError, a server that answers nothing for
  /// silenceLimit fb::SilenceError (the wait of a stopped check ends the same way).
  ///
  /// An exception thrown by `progress` stops the check for the caller, but the
  /// server goes on: Validate() calls `waitingForEnd`, reads the report to its
  /// end (`waitingReply` per line), detaches and only then throws the `progress`
  /// exception, so the server holds the file no longer when the caller moves it.
  Result Validate(const ValidationEvents& events = {});
};
