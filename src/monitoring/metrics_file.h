#pragma once
// The metrics of the standby in the text format of the Prometheus node exporter's
// textfile collector, written atomically.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/turn_history.h"

/// The figures of one entity and system. Absent figures are left out of the file.
struct PairMetrics {
  std::string entity;
  std::string system;
  std::optional<HistorySeconds> lastUploadSentAt;  // the last synchronized upload's
  std::optional<HistorySeconds> liveSince;         // when it went live
  std::optional<double> recoveryPointSeconds;
  std::optional<double> lastRestoreSeconds;
  std::optional<double> lastFullValidationSeconds;
  std::optional<std::int64_t> liveDatabaseBytes;
  std::optional<int> freshness;  // 0 ok, 1 late, 2 critical, as `--status`; absent: unknown
};

/// The figures of the installation and its last run.
struct InstallationMetrics {
  std::optional<HistorySeconds> lastRunEnd;
  std::optional<bool> lastRunSucceeded;  // ended without the error flag
  std::optional<std::int64_t> lastRunSynchronized;
  std::optional<std::int64_t> lastRunFailed;
  std::string version;
};

/// The file's text: every metric with its HELP and TYPE lines, names prefixed
/// "sincronizador_", seconds and bytes as units, labels entity and system (and
/// version on the build-info metric).
std::string MetricsText(const InstallationMetrics& installation,
                        const std::vector<PairMetrics>& pairs);

/// Replaces the file at `path` with `text` so that a reader sees the old file or
/// the new one, never a part. A new file gets mode 0644 (less the umask): the
/// collector usually runs under another account. Throws std::runtime_error with
/// the user's text when the file could not be written.
void WriteMetricsFile(const std::filesystem::path& path, const std::string& text);
