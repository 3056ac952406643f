#pragma once
// The view of one archive among several at work at once: each log line it writes
// names the archive, so that lines of turns that run side by side can be told
// apart. Empty lines stay empty; everything else passes as it is.

#include <string>
#include <utility>
#include <vector>

#include "common/run_view.h"

class FileNamingView : public RunView {
 public:
  /// `name`: what each line ends with, between parentheses.
  FileNamingView(RunView& view, std::string name) : view_(view), suffix_(" (" + name + ")") {}

  void InsertLogLine(const std::string& line) override { view_.InsertLogLine(Named(line)); }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    std::vector<std::string> named;
    named.reserve(lines.size());
    for (const std::string& line : lines) named.push_back(Named(line));
    view_.AppendLogLines(named);
  }
  void SetStatusText(const std::string& text) override { view_.SetStatusText(text); }
  void ClearLog() override { view_.ClearLog(); }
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
  std::string Named(const std::string& line) const { return line.empty() ? line : line + suffix_; }

  RunView& view_;
  std::string suffix_;
};
