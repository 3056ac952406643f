/*
 * Gives a run's steps their catalogue session, throwing when none exists.
 */
#include "sync/run_context.h"

#include <stdexcept>

MySqlSession& RunContext::Catalogue() const {
  if (!catalogue) throw std::logic_error("the run has no catalogue connection open");
  return *catalogue;
}
