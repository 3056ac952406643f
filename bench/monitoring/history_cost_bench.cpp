// What the history and the metrics add to a run, measured on their own: a history
// that already holds ROWS rows of PAIRS pairs (as after a year of nightly runs),
// then one run's worth of turns recorded as a run records them (the pair's last
// five rows read, the early warnings worked out, the row written in its own
// transaction), and the metrics file of all pairs written once, as at a run's end.
//
//   history_cost_bench [PAIRS] [ROWS_PER_PAIR] [ROUNDS]    defaults 200, 365 and 5
//
// Prints per round the milliseconds per recorded turn and for the metrics file,
// then their medians: the cost to set against a turn's seconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "monitoring/metrics_file.h"
#include "monitoring/turn_history.h"
#include "sync/run_history.h"
#include "sync/standby_metrics.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

HistoryTurn Row(int pair, int run) {
  HistoryTurn t;
  t.runId = std::to_string(run);
  t.uploadId = std::to_string(run * 1000 + pair);
  t.entity = std::to_string(100 + pair);
  t.system = "1";
  t.archiveName = "CLI" + t.entity + "_20260101_FBK.zip";
  t.archiveKind = "backup";
  t.uploadSentAt = HistorySeconds(std::chrono::seconds(1'700'000'000 + run * 86400));
  t.archiveBytes = 50 << 20;
  t.backupBytes = 120 << 20;
  t.databaseBytes = 200 << 20;
  t.downloadSeconds = 0.4;
  t.extractSeconds = 0.3;
  t.restoreSeconds = 1.2 + (run % 7) * 0.01;
  t.swapSeconds = 0.001;
  t.validationSeconds = 0.02;
  t.outcome = TurnOutcome::kSynchronized;
  t.recoveryPointSeconds = 3600;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rowsPerPair = argc > 2 ? std::atoi(argv[2]) : 365;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path home = fs::temp_directory_path() / ("history-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);

  {
    std::printf("filling the history with %d pairs x %d rows...\n", pairs, rowsPerPair);
    TurnHistory history(home / TurnHistory::kFileName, nullptr);
    for (int run = 0; run < rowsPerPair; ++run)
      for (int pair = 0; pair < pairs; ++pair)
        history.Append(Row(pair, run), HistorySeconds(std::chrono::seconds(1'700'000'000 + run)));
  }

  std::vector<double> perTurn, metrics;
  for (int round = 0; round < rounds; ++round) {
    RunHistory run(home, EarlyWarningThresholds{});
    const auto ignore = [](const std::string&) {};
    const auto started = Steady::now();
    for (int pair = 0; pair < pairs; ++pair) {
      HistoryTurn t = Row(pair, rowsPerPair + round);
      run.Record(t, "/bancos/" + t.entity + "/CLI" + t.entity + ".FDB",
                 HistorySeconds(std::chrono::seconds(1'800'000'000 + round)), ignore);
    }
    perTurn.push_back(Ms(Steady::now() - started) / pairs);

    const auto metricsStarted = Steady::now();
    const auto reader = TurnHistory::OpenForReading(home / TurnHistory::kFileName);
    InstallationMetrics installation;
    installation.version = "bench";
    WriteMetricsFile(
        home / "sincronizador.prom",
        MetricsText(installation, PairMetricsOfHistory(reader->LastSynchronizedPerPair())));
    metrics.push_back(Ms(Steady::now() - metricsStarted));
    std::printf("round %d: %.3f ms per recorded turn, %.1f ms for the metrics file of %d pairs\n",
                round + 1, perTurn.back(), metrics.back(), pairs);
  }
  std::printf("median: %.3f ms per recorded turn, %.1f ms for the metrics file\n", Median(perTurn),
              Median(metrics));
  fs::remove_all(home);
  return 0;
}
