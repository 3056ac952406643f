#pragma once
// The run view of the headless modes: the run log goes to standard output as it is
// written (so oldest first), messages to standard error. The log is also kept, so
// it can be saved newest first like the window's. A stream that is the systemd
// journal gets a priority prefix on each line; the saved log never does.

#include <chrono>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <utility>

#include "common/run_view.h"

/// Which of the two streams are the systemd journal (see journal_lines.h).
struct JournalStreams {
  bool out = false;
  bool err = false;
};

class ConsoleView : public RunView {
 public:
  ConsoleView(std::ostream& out, std::ostream& err, JournalStreams journal = {})
      : out_(out), err_(err), journal_(journal) {}

  /// Called where the window would process its pending events.
  void SetEventHook(std::function<void()> hook) { eventHook_ = std::move(hook); }

  void InsertLogLine(const std::string& line) override;
  void AppendLogLines(const std::vector<std::string>& lines) override;
  void ClearLog() override;
  void SaveLog(const std::filesystem::path& file) override;
  void SetStatusText(const std::string& text) override;
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                   int timeoutMs) override;
  void ProcessEvents() override;
  /// The headless loop asks the core whether the scheduler is on.
  void SetTimerEnabled(bool) override {}
  void ShowMessage(const std::string& text) override;
  /// During a run, status texts are progress worth printing.
  void SetRunInProgress(bool inProgress) override;
  /// Printed as a status line when the count changes; never part of the kept log.
  void SetTurnsInProgress(int running, int atOnce) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  JournalStreams journal_;
  std::deque<std::string> lines_;  // newest first, as in the window
  std::function<void()> eventHook_;
  bool runInProgress_ = false;
  std::string lastStatus_;
  std::chrono::steady_clock::time_point lastStatusAt_{};
  std::optional<std::pair<int, int>> lastTurns_;  // this run's last printed count
};
