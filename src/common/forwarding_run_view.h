#pragma once
// A run view that passes every call on to another one: the base of the views that
// change a few calls on their way to the window (count them, name their file,
// pass a worker's calls first) and leave the rest as they are.

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_view.h"

class ForwardingRunView : public RunView {
 public:
  void InsertLogLine(const std::string& line) override { Target().InsertLogLine(line); }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    Target().AppendLogLines(lines);
  }
  void SetStatusText(const std::string& text) override { Target().SetStatusText(text); }
  void ClearLog() override { Target().ClearLog(); }
  void SaveLog(const std::filesystem::path& file) override { Target().SaveLog(file); }
  void SetStartEnabled(bool enabled) override { Target().SetStartEnabled(enabled); }
  void SetStopEnabled(bool enabled) override { Target().SetStopEnabled(enabled); }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                   int timeoutMs) override {
    Target().ShowBalloon(title, text, flag, timeoutMs);
  }
  void ProcessEvents() override { Target().ProcessEvents(); }
  void SetTimerEnabled(bool enabled) override { Target().SetTimerEnabled(enabled); }
  void ShowMessage(const std::string& text) override { Target().ShowMessage(text); }
  void SetRunInProgress(bool inProgress) override { Target().SetRunInProgress(inProgress); }
  void SetTurnsInProgress(int running, int slots) override {
    Target().SetTurnsInProgress(running, slots);
  }

 protected:
  explicit ForwardingRunView(RunView& view) : view_(view) {}
  /// Where each call goes, asked once per call.
  virtual RunView& Target() { return view_; }

 private:
  RunView& view_;
};
