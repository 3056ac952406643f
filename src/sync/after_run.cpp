#include "sync/after_run.h"

#include <chrono>
#include <exception>
#include <future>
#include <vector>

#include "common/funcoes.h"
#include "monitoring/metrics_file.h"
#include "monitoring/run_hook.h"
#include "monitoring/turn_history.h"
#include "sync/run_history.h"
#include "sync/standby_metrics.h"

namespace {

// How often the window gets its events while the hook runs.
constexpr auto kEventsEvery = std::chrono::milliseconds(100);

constexpr const char* kNoPairsUnanswered =
    "{warning} As métricas ficam sem o estado dos pares: o catálogo não respondeu ao fim da "
    "execução";

}  // namespace

std::optional<StandbyStatus> StandbyForMetrics(const RunContext& context,
                                               const std::string& entityList) {
  if (context.settings.METRICS_FILE.empty() || entityList == "0") return std::nullopt;
  if (!context.catalogue.IsOpen()) {
    context.Log(kNoPairsUnanswered);
    return std::nullopt;
  }
  try {
    return CheckStandbyOn(context.Catalogue(), context.settings, entityList);
  } catch (const std::exception& e) {
    context.Log(std::string("{warning} As métricas ficam sem o estado dos pares: ") + e.what());
    return std::nullopt;
  }
}

void WriteRunMetrics(const RunContext& context, const EndedRun& run,
                     const std::optional<StandbyStatus>& standby, bool pairsAsked) {
  if (context.settings.METRICS_FILE.empty()) return;
  try {
    InstallationMetrics installation;
    installation.lastRunEnd = HistorySecondsOf(run.endTime);
    installation.lastRunSucceeded = !run.failed;
    installation.lastRunSynchronized = run.synchronized;
    installation.lastRunFailed = run.archivesFailed;
    installation.version = TFuncoes::FileVersion();
    // A run that wrote its row had pairs to check: without the check they show
    // without their freshness, and the log says so, once.
    if (!standby && !pairsAsked && !run.runId.empty()) context.Log(kNoPairsUnanswered);
    const std::vector<HistoryTurn> lastPerPair = ReadLastTurnsPerPair(
        context.home,
        [&context](const std::string& reason) { context.Log("{warning} " + reason); });
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    WriteMetricsFile(context.settings.METRICS_FILE,
                     MetricsText(installation, standby ? PairMetricsOf(*standby, lastPerPair, now)
                                                       : PairMetricsOfHistory(lastPerPair)));
  } catch (const std::exception& e) {
    context.Log(std::string("{warning} ") + e.what());
  }
}

namespace {

/// Start stays off while the hook runs: the core still counts the hook as part of
/// the run, and would ignore a Start pressed meanwhile.
class StartOffMeanwhile {
 public:
  explicit StartOffMeanwhile(RunView& view) : view_(view) { view_.SetStartEnabled(false); }
  ~StartOffMeanwhile() {
    try {
      view_.SetStartEnabled(true);
    } catch (...) {
    }
  }
  StartOffMeanwhile(const StartOffMeanwhile&) = delete;
  StartOffMeanwhile& operator=(const StartOffMeanwhile&) = delete;

 private:
  RunView& view_;
};

}  // namespace

void StartRunHook(const RunContext& context, const EndedRun& run) {
  if (context.settings.RUN_HOOK.empty()) return;
  const RunHookFacts facts{run.runId,          run.failed,  run.synchronized,
                           run.archivesFailed, run.logFile, run.warnings};
  const std::filesystem::path hook = context.settings.RUN_HOOK;
  RunHookResult result;
  try {
    const StartOffMeanwhile startOff(context.view);
    // On a thread of its own, so that the window stays alive while the hook runs.
    std::future<RunHookResult> ended =
        std::async(std::launch::async, [hook, facts] { return RunRunHook(hook, facts); });
    while (ended.wait_for(kEventsEvery) != std::future_status::ready) context.view.ProcessEvents();
    result = ended.get();
  } catch (const std::exception& e) {
    result.warning =
        "{warning} O programa RUN_HOOK " + hook.string() + " não pôde ser acompanhado: " + e.what();
  }
  for (const std::string& line : result.output) context.Log(line);
  if (result.warning) context.Log(*result.warning);
}
