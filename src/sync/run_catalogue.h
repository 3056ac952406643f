#pragma once
// The run's catalogue connection: opened when the run first needs it (the records
// of a killed run, or the run row), used by every step, closed by the close-out or,
// whatever leaves the run, when the run's scope ends.

#include <memory>

#include "platform/mysql/mysql_session.h"

class RunCatalogue {
 public:
  RunCatalogue() = default;
  RunCatalogue(const RunCatalogue&) = delete;
  RunCatalogue& operator=(const RunCatalogue&) = delete;

  /// The open connection, connecting with `params` when none is open. Throws
  /// MySqlError with the user's text when the server refuses.
  MySqlSession& Open(const MySqlParams& params);
  /// The open connection; throws std::logic_error when none is open.
  MySqlSession& Session() const;
  bool IsOpen() const { return session_ != nullptr; }
  void Close() noexcept { session_.reset(); }

 private:
  std::unique_ptr<MySqlSession> session_;
};
