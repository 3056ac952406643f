#pragma once
// The standby's freshness as the output of a monitoring plugin: one status line
// with performance data, then one line per late or critical pair.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// What the freshness check found.
struct FreshnessCounts {
  int ok = 0;
  int late = 0;
  int critical = 0;
  std::optional<std::int64_t> oldestAgeSeconds;  // absent when no pair has a database
  std::int64_t warnSeconds = 0;                  // a pair older than this is late
  std::int64_t critSeconds = 0;                  // ... and than this, critical
  std::vector<std::string> lateLines;            // one text per late pair
  std::vector<std::string> criticalLines;        // one text per critical pair
};

/// The plugin's output and exit status.
struct PluginOutput {
  std::string text;  // lines ending in '\n'
  int exitStatus = 3;
};

/// "SINCRONIZADOR OK|WARNING|CRITICAL - <n> pares em dia, <l> atrasados, <c> críticos
/// | <perfdata>", then the critical pairs' lines and the late ones'. Exit status 2
/// with a critical pair, else 1 with a late one, else 0.
PluginOutput FreshnessPluginOutput(const FreshnessCounts& counts);

/// "SINCRONIZADOR UNKNOWN - <reason>", exit status 3: the check itself failed.
PluginOutput UnknownPluginOutput(const std::string& reason);
