/*
 * Turns the standby check's pairs into figures for monitoring. FreshnessOf makes a single pass
 * that tallies states, keeps the oldest age and builds the text lines, with the state's word taken
 * from StateText. PairMetricsOf starts each entry from the check and fills in the rest from the
 * history row LastTurnOf finds. What is not known stays an unset optional, so that it cannot be
 * mistaken for zero.
 */
#include "app/status_monitoring.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/status_report.h"

namespace {

constexpr std::int64_t kDaySeconds = 86400;

std::string PairLine(const PairStatus& p) {
  std::string line = "entidade " + std::to_string(p.entity) + ", sistema " +
                     std::to_string(p.system) + ": " + StateText(p.state);
  if (!p.reason.empty()) line += " (" + p.reason + ")";
  if (p.synchronized) {
    line += ", enviado em " + p.sent + " (" + std::to_string(p.ageDays) + " dias)";
  }
  return line;
}

int FreshnessNumber(PairState state) {
  switch (state) {
    case PairState::kLate:
      return 1;
    case PairState::kCritical:
      return 2;
    case PairState::kOk:
      break;
  }
  return 0;
}

}  // namespace

FreshnessCounts FreshnessOf(const StandbyStatus& status) {
  FreshnessCounts counts;
  // Widened before the sum, so days and seconds are worked out in 64 bits. With an interval of 5
  // and an alert of 2, late is 7 days (604800 s) and critical is 7 + 2 = 9 days (777600 s).
  const std::int64_t late = std::int64_t{status.intervalDays} + status.alertDays;
  counts.warnSeconds = late * kDaySeconds;
  counts.critSeconds = (late + status.alertDays) * kDaySeconds;
  for (const PairStatus& p : status.pairs) {
    switch (p.state) {
      case PairState::kOk:
        ++counts.ok;
        break;
      case PairState::kLate:
        ++counts.late;
        counts.lateLines.push_back(PairLine(p));
        break;
      case PairState::kCritical:
        ++counts.critical;
        counts.criticalLines.push_back(PairLine(p));
        break;
    }
    if (p.synchronized && p.ageSeconds) {
      // The first age is compared with itself, not with 0, so a lone negative age (the server's
      // clock behind the upload) is kept as it is.
      counts.oldestAgeSeconds =
          std::max(counts.oldestAgeSeconds.value_or(*p.ageSeconds), *p.ageSeconds);
    }
  }
  return counts;
}

// Codes are compared as text, so a row with "010" does not match entity 10. The first match wins,
// and the pointer leads into `lastPerPair`: it is good only while that vector lives unchanged.
const HistoryTurn* LastTurnOf(const std::vector<HistoryTurn>& lastPerPair, std::int64_t entity,
                              std::int64_t system) {
  const std::string e = std::to_string(entity);
  const std::string s = std::to_string(system);
  for (const HistoryTurn& turn : lastPerPair) {
    if (turn.entity == e && turn.system == s) return &turn;
  }
  return nullptr;
}

std::vector<PairMetrics> PairMetricsOf(const StandbyStatus& status,
                                       const std::vector<HistoryTurn>& lastPerPair,
                                       HistorySeconds now) {
  std::vector<PairMetrics> pairs;
  for (const PairStatus& p : status.pairs) {
    PairMetrics m;
    m.entity = std::to_string(p.entity);
    m.system = std::to_string(p.system);
    m.freshness = FreshnessNumber(p.state);
    if (p.synchronized && p.ageSeconds) {
      m.lastUploadSentAt = now - std::chrono::seconds(*p.ageSeconds);
    }
    if (p.synchronized && p.databasePresent) {
      m.liveDatabaseBytes = static_cast<std::int64_t>(p.databaseSize);
    }
    if (const HistoryTurn* turn = LastTurnOf(lastPerPair, p.entity, p.system)) {
      // The recovery point is the upload's age when it went live; without it, the
      // row's time (written right after the swap) is the nearest.
      m.liveSince = turn->writtenAt;
      // A figure read back from the file is used only when it can be a span of time.
      constexpr double kCentury = 100.0 * 366 * 86400;
      const std::optional<double> rp = turn->recoveryPointSeconds;
      // A NaN, an infinity or a span of a century or more fails here and keeps the row's time set
      // above.
      if (turn->uploadSentAt && rp && std::isfinite(*rp) && std::fabs(*rp) < kCentury) {
        // Sent at 1700000000 with a recovery point of 3600.4 s: rounded to 3600, live since
        // 1700003600.
        m.liveSince =
            *turn->uploadSentAt + std::chrono::seconds(static_cast<std::int64_t>(std::lround(*rp)));
      }
      m.recoveryPointSeconds = turn->recoveryPointSeconds;
      m.lastRestoreSeconds = turn->restoreSeconds;
      m.lastFullValidationSeconds = turn->fullValidationSeconds;
    }
    pairs.push_back(std::move(m));
  }
  return pairs;
}
