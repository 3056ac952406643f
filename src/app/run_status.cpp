#include "app/run_status.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "app/carried_run_metrics.h"
#include "app/status_monitoring.h"
#include "app/status_report.h"
#include "common/funcoes.h"
#include "monitoring/metrics_file.h"
#include "monitoring/nagios_line.h"
#include "monitoring/turn_history.h"
#include "settings/variaveis.h"
#include "sync/standby_metrics.h"
#include "sync/standby_status.h"

namespace {

// A monitoring system ends a plugin after 10 s; the check answers on its own
// before that, start-up and output included.
constexpr auto kPluginDeadline = std::chrono::seconds(8);

void PrintWarning(const std::string& line) { std::cerr << line << '\n'; }

/// The metrics file as it is now, or "" when there is none to read. A file larger
/// than any this program writes is not read.
std::string PreviousMetrics(const std::filesystem::path& path) {
  constexpr std::streamsize kLimit = 1 << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";  // a FIFO would block
  std::ifstream in(path, std::ios::binary);
  std::string text(kLimit, '\0');
  in.read(text.data(), kLimit);
  if (in.gcount() >= kLimit) return "";
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

/// Writes the metrics file when METRICS_FILE is set: the check's figures joined
/// with the history's. A failure is a line on standard error; the check's answer
/// does not change.
void WriteStatusMetrics(const TVariaveis& settings, const StandbyStatus& status,
                        const std::vector<HistoryTurn>& lastPerPair) {
  if (settings.METRICS_FILE.empty()) return;
  try {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The run's own figures are known only to the run: kept from its file.
    InstallationMetrics installation;
    CarryOverRunMetrics(PreviousMetrics(settings.METRICS_FILE), installation);
    installation.version = TFuncoes::FileVersion();
    WriteMetricsFile(settings.METRICS_FILE,
                     MetricsText(installation, PairMetricsOf(status, lastPerPair, now)));
  } catch (const std::exception& e) {
    PrintWarning(e.what());
  }
}

/// The check on a thread of its own, so that a server that does not answer cannot
/// hold the plugin past its deadline. The thread is left behind when the deadline
/// passes: the process then ends without waiting for it.
StandbyStatus CheckWithin(const TVariaveis& settings, std::chrono::steady_clock::time_point started,
                          std::chrono::seconds deadline) {
  std::promise<StandbyStatus> promise;
  std::future<StandbyStatus> answer = promise.get_future();
  std::thread check([settings, promise = std::move(promise)]() mutable {
    try {
      promise.set_value(CheckStandby(settings, PrintWarning));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  if (answer.wait_until(started + deadline) != std::future_status::ready) {
    check.detach();
    std::cout << UnknownPluginOutput("a verificação não terminou em " +
                                     std::to_string(deadline.count()) +
                                     " s (um servidor não responde)")
                     .text
              << std::flush;
    std::cerr << std::flush;
    // Nothing has been written: the check only reads. Ending here leaves the
    // stuck thread and its connection to the system to close.
    std::_Exit(kStatusUnknown);
  }
  // The answer came: the thread ends soon after, and its per-thread library state
  // goes with it before the process does.
  check.join();
  return answer.get();
}

}  // namespace

int RunStatus(const CommandLine& cl, const std::filesystem::path& home) {
  const auto started = std::chrono::steady_clock::now();
  try {
    TVariaveis settings(home);
    for (const std::string& warning : settings.Initialize()) PrintWarning(warning);
    const StandbyStatus status = cl.nagios ? CheckWithin(settings, started, kPluginDeadline)
                                           : CheckStandby(settings, PrintWarning);
    // The check's own figures are still worth showing and writing without it.
    const std::vector<HistoryTurn> lastPerPair = ReadLastTurnsPerPair(home, PrintWarning);
    WriteStatusMetrics(settings, status, lastPerPair);
    if (cl.nagios) {
      const PluginOutput output = FreshnessPluginOutput(FreshnessOf(status));
      std::cout << output.text << std::flush;
      return output.exitStatus;
    }
    std::cout << (cl.json ? StatusJson(status, lastPerPair) : StatusTable(status, lastPerPair))
              << std::flush;
    return status.ExitStatus();
  } catch (const std::exception& e) {
    if (cl.nagios) {
      std::cout << UnknownPluginOutput(e.what()).text << std::flush;
    } else {
      std::cerr << e.what() << '\n';
    }
    return kStatusUnknown;
  }
}
