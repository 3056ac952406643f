/*
 * Turns a check's answer into counts, age limits in seconds and finished text lines in one pass
 * over the pairs. Each pair's state is taken as already decided: the limits are computed for the
 * output and reclassify nothing.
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

}  // namespace

FreshnessCounts FreshnessOf(const StandbyStatus& status) {
  FreshnessCounts counts;
  // Widened to 64 bits before adding. An interval of 5 and an alert of 2 days give 7 days (604800
  // s) and 9 days (777600 s).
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
    // The first known age seeds the maximum; pairs without one are passed over.
    if (p.synchronized && p.ageSeconds) {
      counts.oldestAgeSeconds =
          std::max(counts.oldestAgeSeconds.value_or(*p.ageSeconds), *p.ageSeconds);
    }
  }
  return counts;
}
