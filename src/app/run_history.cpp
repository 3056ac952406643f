/*
 * Loads the turns since a cut-off `cl.days` days before now and prints them as JSON or a table,
 * turning a standard exception into exit status 1.
 */
#include "app/run_history.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "app/history_report.h"
#include "monitoring/turn_history.h"

int RunHistory(const CommandLine& cl, const std::filesystem::path& home) {
  try {
    // Stays empty when there is no history to open; the report is printed all the same.
    std::vector<HistoryTurn> turns;
    if (const auto history = TurnHistory::OpenForReading(home / TurnHistory::kFileName)) {
      const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      turns = history->Since(now - std::chrono::days(cl.days));
    }
    std::cout << (cl.json ? HistoryJson(turns, cl.days) : HistoryTable(turns, cl.days))
              << std::flush;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
