#pragma once
// What the steps of a run share: the window, the settings, the clock, the home
// folder, the run's state (the Stop button's flag) and the run's catalogue
// connection. Built by the core for each run (and by tests); it owns nothing.

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/run_view.h"
#include "settings/variaveis.h"
#include "sync/run_catalogue.h"
#include "sync/run_state.h"

struct RunContext {
  RunView& view;
  TVariaveis& settings;
  const Clock& clock;
  std::filesystem::path home;  // config.ini, log files, extraction tools
  RunState& state;             // Stop is seen at fixed points
  RunCatalogue& catalogue;     // open from the run row to the close-out

  /// Inserts a line at the top of the run log.
  void Log(const std::string& line) const { view.InsertLogLine(line); }
  /// True once Stop was pressed.
  bool StopRequested() const { return state.StopRequested(); }
  /// The run's catalogue connection; throws when the run has none open.
  MySqlSession& Catalogue() const { return catalogue.Session(); }
};

/// The text of a cancellation by the Stop button.
inline constexpr const char* kCanceledByUser = "Processamento cancelado pelo usuário";
