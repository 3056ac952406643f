#pragma once
// The per-pair metrics of the standby: the check's answer joined with the
// history's last turn of each pair. The run's end and `--status` write them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "monitoring/metrics_file.h"
#include "monitoring/turn_history.h"
#include "sync/standby_status.h"

/// The last synchronized row of each pair in the history of the home folder `home`,
/// read without writing anything; none when there is no history, or when it cannot
/// be read (then `onError` gets the reason: the history only adds figures).
std::vector<HistoryTurn> ReadLastTurnsPerPair(
    const std::filesystem::path& home, const std::function<void(const std::string&)>& onError);

/// The history's row of the pair among `lastPerPair` (as LastSynchronizedPerPair
/// reads them), or null.
const HistoryTurn* LastTurnOf(const std::vector<HistoryTurn>& lastPerPair, std::int64_t entity,
                              std::int64_t system);

/// One entry per pair: its freshness, live database bytes and last upload's sent
/// time from the check (the time `now` less the upload's age by the server's
/// clock, so the server's time zone does not matter), and from the history's row
/// when there is one: when it went live, the recovery point, the restore's and
/// full validation's seconds.
std::vector<PairMetrics> PairMetricsOf(const StandbyStatus& status,
                                       const std::vector<HistoryTurn>& lastPerPair,
                                       HistorySeconds now);

/// The figures of the history alone, for when the check could not be made: one
/// entry per row of `lastPerPair`, without the freshness and the live database's
/// size, which only the check knows.
std::vector<PairMetrics> PairMetricsOfHistory(const std::vector<HistoryTurn>& lastPerPair);
