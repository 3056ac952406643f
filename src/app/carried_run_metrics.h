#pragma once
// The last run's figures of a metrics file written before: --status rewrites the
// file with fresh pair figures and keeps what the run wrote of itself, which the
// check cannot know.

#include <string>

#include "monitoring/metrics_file.h"

/// Takes the last run's end time, success, archives synchronized and failed from
/// the samples of `previous` (a metrics file's text) into `into`. Only a sample of
/// one of those names without labels and with a value of the right kind (a whole
/// number of seconds, 0 or 1, a count) is taken; anything else is left out.
void CarryOverRunMetrics(const std::string& previous, InstallationMetrics& into);
