/*
 * Turns the standby check and the turn history into one metrics entry per pair.
 * ReadLastTurnsPerPair supplies the history rows, and its result is passed to PairMetricsOf, which
 * starts from the check's pairs and looks up each one's row, or to PairMetricsOfHistory, which
 * starts from the rows themselves. Both fill the history's part through AddHistoryFigures, so
 * those figures follow the same rules either way.
 */
#include "sync/standby_metrics.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <string>

namespace {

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

// The figures of the pair's last synchronized row.
void AddHistoryFigures(PairMetrics& m, const HistoryTurn& turn) {
  // The recovery point is the upload's age when it went live; without it, the
  // row's time (written right after the swap) is the nearest.
  m.liveSince = turn.writtenAt;
  // A figure read back from the file is used only when it can be a span of time.
  constexpr double kCentury = 100.0 * 366 * 86400;
  // Sent at 10:00:00 with a recovery point of 5400.4 seconds, the database went live at 11:30:00.
  // The finite and size tests come before lround, whose result is unspecified for a value that
  // does not fit.
  const std::optional<double> rp = turn.recoveryPointSeconds;
  if (turn.uploadSentAt && rp && std::isfinite(*rp) && std::fabs(*rp) < kCentury) {
    m.liveSince =
        *turn.uploadSentAt + std::chrono::seconds(static_cast<std::int64_t>(std::lround(*rp)));
  }
  m.recoveryPointSeconds = turn.recoveryPointSeconds;
  m.lastRestoreSeconds = turn.restoreSeconds;
  m.lastFullValidationSeconds = turn.fullValidationSeconds;
}

}  // namespace

std::vector<HistoryTurn> ReadLastTurnsPerPair(
    const std::filesystem::path& home, const std::function<void(const std::string&)>& onError) {
  try {
    if (const auto history = TurnHistory::OpenForReading(home / TurnHistory::kFileName))
      return history->LastSynchronizedPerPair();
  } catch (const std::exception& e) {
    onError(e.what());
  }
  return {};
}

// The history keeps the codes as text, so the numbers are converted once and compared as strings;
// a row written "07" would not match 7. The result points into `lastPerPair` and is valid only
// while that vector is unchanged.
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
    // An unreadable sent time leaves ageSeconds absent, and the metric stays unset rather than
    // showing a false time.
    if (p.synchronized && p.ageSeconds) {
      m.lastUploadSentAt = now - std::chrono::seconds(*p.ageSeconds);
    }
    if (p.synchronized && p.databasePresent) {
      m.liveDatabaseBytes = static_cast<std::int64_t>(p.databaseSize);
    }
    if (const HistoryTurn* turn = LastTurnOf(lastPerPair, p.entity, p.system)) {
      AddHistoryFigures(m, *turn);
    }
    pairs.push_back(std::move(m));
  }
  return pairs;
}

std::vector<PairMetrics> PairMetricsOfHistory(const std::vector<HistoryTurn>& lastPerPair) {
  std::vector<PairMetrics> pairs;
  for (const HistoryTurn& turn : lastPerPair) {
    PairMetrics m;
    m.entity = turn.entity;
    m.system = turn.system;
    m.lastUploadSentAt = turn.uploadSentAt;
    AddHistoryFigures(m, turn);
    pairs.push_back(std::move(m));
  }
  return pairs;
}
