/*
 * Opens, replaces and hands out the run's one MySQL connection. Opening or reconnecting makes the
 * calling thread its owner, and Session, through which Open also returns, refuses other threads.
 */
#include "sync/run_catalogue.h"

#include <stdexcept>
#include <utility>

MySqlSession& RunCatalogue::Open(const MySqlParams& params) {
  if (!session_) {
    session_ = std::make_unique<MySqlSession>(params);
    owner_ = std::this_thread::get_id();
  }
  return Session();
}

MySqlSession& RunCatalogue::Reconnect(const MySqlParams& params) {
  // Built in a local first: if the constructor throws, session_ and owner_ keep their old values.
  auto fresh = std::make_unique<MySqlSession>(params);
  session_ = std::move(fresh);
  owner_ = std::this_thread::get_id();
  return *session_;
}

MySqlSession& RunCatalogue::Session() const {
  if (!session_) throw std::logic_error("the run has no catalogue connection open");
  // One connection, one thread: the client library's handle is not shared.
  if (std::this_thread::get_id() != owner_) {
    throw std::logic_error("the run's catalogue connection is used from another thread");
  }
  return *session_;
}
