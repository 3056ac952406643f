#pragma once
// The standby check's answer as the command line prints it: an aligned table for
// people, or one JSON document (stable keys in English, dates in ISO 8601) for
// monitoring systems.

#include <string>
#include <vector>

#include "monitoring/turn_history.h"
#include "sync/standby_status.h"

/// Exit status of a check that could not be made (a bad command line included).
constexpr int kStatusUnknown = 3;

/// The early warnings of each pair's last synchronized turn among `lastPerPair`
/// (as TurnHistory::LastSynchronizedPerPair reads them), in the pairs' order.
std::vector<std::string> PairWarnings(const StandbyStatus& status,
                                      const std::vector<HistoryTurn>& lastPerPair);

/// The table, a summary line first, then the warnings of the pairs' last turns
/// in `lastPerPair` under "Avisos:"; ends with a line break.
std::string StatusTable(const StandbyStatus& status,
                        const std::vector<HistoryTurn>& lastPerPair = {});

/// One JSON document, with the exit status as a field and each pair's warnings of
/// its last turn in `lastPerPair`; ends with a line break.
std::string StatusJson(const StandbyStatus& status,
                       const std::vector<HistoryTurn>& lastPerPair = {});

/// "ok", "atrasado" or "crítico".
std::string StateText(PairState state);
