#pragma once
// The standby check's answer for monitoring systems: the counts and lines of the
// plugin output, and the per-pair metrics joined with the history's last turns.

#include <cstdint>
#include <vector>

#include "monitoring/metrics_file.h"
#include "monitoring/nagios_line.h"
#include "monitoring/turn_history.h"
#include "sync/standby_metrics.h"
#include "sync/standby_status.h"

/// The counts, the oldest age in seconds with thresholds of INTERVALO + ALERT_DAYS
/// days (late) and INTERVALO + 2 x ALERT_DAYS days (critical), and one line per
/// late or critical pair: "entidade 10, sistema 1: atrasado, enviado em
/// 2024-12-01 10:00:00 (8 dias)".
FreshnessCounts FreshnessOf(const StandbyStatus& status);
