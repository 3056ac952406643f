#pragma once
// The standby check's answer as the command line prints it: an aligned table for
// people, or one JSON document (stable keys in English, dates in ISO 8601) for
// monitoring systems.

#include <string>

#include "sync/standby_status.h"

/// Exit status of a check that could not be made (a bad command line included).
constexpr int kStatusUnknown = 3;

/// The table, a summary line first; ends with a line break.
std::string StatusTable(const StandbyStatus& status);

/// One JSON document, with the exit status as a field; ends with a line break.
std::string StatusJson(const StandbyStatus& status);

/// "ok", "atrasado" or "crítico".
std::string StateText(PairState state);
