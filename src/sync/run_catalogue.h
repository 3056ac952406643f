#pragma once
// The core's catalogue connection: open during the start-up, and in a run from when
// it first needs it (the records of a killed run, or the run row) to the close-out,
// which closes it; every step of the run receives it by reference. Closed with its
// owner whatever happens.

#include <memory>
#include <thread>

#include "platform/mysql/mysql_session.h"

class RunCatalogue {
 public:
  RunCatalogue() = default;
  RunCatalogue(const RunCatalogue&) = delete;
  RunCatalogue& operator=(const RunCatalogue&) = delete;

  /// The open connection, connecting with `params` when none is open. Throws
  /// MySqlError with the user's text when the server refuses.
  MySqlSession& Open(const MySqlParams& params);
  /// A new connection with `params`, which replaces the open one only once it
  /// stands; when it fails, the open one stays. Throws as Open does.
  MySqlSession& Reconnect(const MySqlParams& params);
  /// The open connection; throws std::logic_error when none is open, and when
  /// asked from another thread than the one that opened it (a turn on a thread of
  /// its own hands its catalogue steps to the run's thread).
  MySqlSession& Session() const;
  bool IsOpen() const { return session_ != nullptr; }
  void Close() noexcept { session_.reset(); }

 private:
  std::unique_ptr<MySqlSession> session_;
  std::thread::id owner_;  // the thread that opened session_
};
