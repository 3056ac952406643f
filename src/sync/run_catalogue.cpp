#include "sync/run_catalogue.h"

#include <stdexcept>

MySqlSession& RunCatalogue::Open(const MySqlParams& params) {
  if (!session_) session_ = std::make_unique<MySqlSession>(params);
  return *session_;
}

MySqlSession& RunCatalogue::Session() const {
  if (!session_) throw std::logic_error("the run has no catalogue connection open");
  return *session_;
}
