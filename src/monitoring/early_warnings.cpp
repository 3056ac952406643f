/*
 * Compares one synchronized turn with the median of the pair's recent rows and writes a
 * user-facing line for each figure out of line. EarlyWarnings handles size and restore time
 * independently, so a turn can give zero, one or two lines, size first. Each figure goes through
 * Median, which may decline to answer, and then through WarningFigure for display. No state is
 * kept between calls, and the order of the rows given decides which ones count as recent.
 */
#include "monitoring/early_warnings.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kBytesPerMb = 1024.0 * 1024.0;

/// The median of the figures `pick` finds in the newest rows, or nothing when
/// fewer than the minimum rows have one.
template <typename Pick>
std::optional<double> Median(const std::vector<HistoryTurn>& earlier, Pick pick) {
  // Rows lacking the figure are passed over without using up one of the five places, so the search
  // may reach further back than five rows.
  std::vector<double> values;
  for (const HistoryTurn& row : earlier) {
    if (values.size() == kEarlyWarningRows) break;
    if (const auto value = pick(row)) values.push_back(static_cast<double>(*value));
  }
  if (values.size() < kEarlyWarningMinimumRows) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

std::string WarningFigure(double value) {
  // Rounding to tenths first decides the format: 9.94 gives 99 tenths and "9,9", while 9.96 gives
  // 100 and is shown as "10".
  const long long tenths = std::llround(value * 10);
  // The original value is rounded here, not the tenths, because rounding twice could differ: 10.46
  // is 105 tenths, which would lead to 11, but it prints as "10".
  if (std::llabs(tenths) >= 100) return std::to_string(std::llround(value));
  if (tenths % 10 == 0) return std::to_string(tenths / 10);
  // The sign is written separately because integer division loses it: -0.25 becomes -3 tenths, and
  // -3 / 10 is 0.
  return (tenths < 0 ? "-" : "") + std::to_string(std::llabs(tenths) / 10) + "," +
         std::to_string(std::llabs(tenths) % 10);
}

std::vector<std::string> EarlyWarnings(const std::vector<HistoryTurn>& earlier,
                                       const HistoryTurn& turn, const std::string& databasePath,
                                       const EarlyWarningThresholds& thresholds) {
  std::vector<std::string> lines;
  if (turn.outcome != TurnOutcome::kSynchronized) return lines;

  if (turn.databaseBytes) {
    const auto median = Median(earlier, [](const HistoryTurn& r) { return r.databaseBytes; });
    const double size = static_cast<double>(*turn.databaseBytes);
    // Multiplying both sides avoids a division, and the strict comparison leaves the limit itself
    // silent: at 50 percent, 50 MB against a median of 100 MB gives no line.
    if (median && size * 100 < *median * thresholds.shrinkPercent)
      lines.push_back("{warning} Banco " + databasePath + " com " +
                      WarningFigure(size / kBytesPerMb) +
                      " MB, menos da metade da mediana das últimas 5 sincronizações (" +
                      WarningFigure(*median / kBytesPerMb) + " MB)");
  }
  if (turn.restoreSeconds) {
    const auto median = Median(earlier, [](const HistoryTurn& r) { return r.restoreSeconds; });
    // With a median of zero, any measurable restore would exceed the limit, so such a history is
    // not compared.
    if (median && *median > 0 && *turn.restoreSeconds > *median * thresholds.slowRestoreFactor)
      lines.push_back("{warning} Restore de " + databasePath + " levou " +
                      WarningFigure(*turn.restoreSeconds) + " s, mais que o dobro da mediana (" +
                      WarningFigure(*median) + " s)");
  }
  return lines;
}
