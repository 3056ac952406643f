#pragma once
// The run's view, counting the "{warning}" lines of the run log on their way to
// the window: the report, the metrics and the run hook tell how many there were.

#include <string>
#include <vector>

#include "common/run_view.h"

class WarningCountingView : public RunView {
 public:
  explicit WarningCountingView(RunView& view) : view_(view) {}

  /// The warning lines since the log was last cleared.
  int Warnings() const { return warnings_; }

  void InsertLogLine(const std::string& line) override {
    Count(line);
    view_.InsertLogLine(line);
  }
  void SetStatusText(const std::string& text) override { view_.SetStatusText(text); }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) Count(line);
    view_.AppendLogLines(lines);
  }
  void ClearLog() override {
    warnings_ = 0;
    view_.ClearLog();
  }
  void SaveLog(const std::filesystem::path& file) override { view_.SaveLog(file); }
  void SetStartEnabled(bool enabled) override { view_.SetStartEnabled(enabled); }
  void SetStopEnabled(bool enabled) override { view_.SetStopEnabled(enabled); }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                   int timeoutMs) override {
    view_.ShowBalloon(title, text, flag, timeoutMs);
  }
  void ProcessEvents() override { view_.ProcessEvents(); }
  void SetTimerEnabled(bool enabled) override { view_.SetTimerEnabled(enabled); }
  void ShowMessage(const std::string& text) override { view_.ShowMessage(text); }
  void SetRunInProgress(bool inProgress) override { view_.SetRunInProgress(inProgress); }
  void SetTurnsInProgress(int running, int slots) override {
    view_.SetTurnsInProgress(running, slots);
  }

 private:
  void Count(const std::string& line) {
    if (line.rfind(kWarningPrefix, 0) == 0) ++warnings_;
  }

  static constexpr const char* kWarningPrefix = "{warning}";
  RunView& view_;
  int warnings_ = 0;
};
