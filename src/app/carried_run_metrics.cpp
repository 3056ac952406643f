#include "app/carried_run_metrics.h"

#include <sstream>

#include "common/whole_number.h"

namespace {

/// The value of the sample `name` (with the file's prefix, no labels), when the
/// text has one line for it that is a whole number from `min`.
std::optional<std::int64_t> WholeSample(const std::string& text, const std::string& name,
                                        std::int64_t min, std::int64_t max) {
  const std::string start = "sincronizador_" + name + " ";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) continue;
    return ParseWholeNumber<std::int64_t>(std::string_view(line).substr(start.size()), min, max);
  }
  return std::nullopt;
}

}  // namespace

void CarryOverRunMetrics(const std::string& previous, InstallationMetrics& into) {
  constexpr std::int64_t kMax = std::int64_t{1} << 40;
  if (const auto end = WholeSample(previous, "last_run_end_timestamp_seconds", 0, kMax)) {
    into.lastRunEnd = HistorySeconds(std::chrono::seconds(*end));
  }
  if (const auto success = WholeSample(previous, "last_run_success", 0, 1)) {
    into.lastRunSucceeded = *success == 1;
  }
  into.lastRunSynchronized = WholeSample(previous, "last_run_archives_synchronized", 0, kMax);
  into.lastRunFailed = WholeSample(previous, "last_run_archives_failed", 0, kMax);
}
