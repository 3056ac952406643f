/*
 * Holds one catalogue session, connected on first use and reused after that. Reconnecting destroys
 * the old session, so references handed out earlier must be dropped.
 */
#include "sync/run_catalogue.h"

#include <stdexcept>
#include <utility>

MySqlSession& RunCatalogue::Open(const MySqlParams& params) {
  if (!session_) session_ = std::make_unique<MySqlSession>(params);
  return *session_;
}

MySqlSession& RunCatalogue::Reconnect(const MySqlParams& params) {
  auto fresh = std::make_unique<MySqlSession>(params);
  session_ = std::move(fresh);
  return *session_;
}

MySqlSession& RunCatalogue::Session() const {
  if (!session_) throw std::logic_error("the run has no catalogue connection open");
  return *session_;
}
