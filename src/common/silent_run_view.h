#pragma once
// A run view that shows nothing: for work that runs the run's steps without a run
// log (the standby check, the benchmarks).

#include "common/run_view.h"

class SilentRunView : public RunView {
 public:
  void InsertLogLine(const std::string&) override {}
  void AppendLogLines(const std::vector<std::string>&) override {}
  void ClearLog() override {}
  void SaveLog(const std::filesystem::path&) override {}
  void SetStatusText(const std::string&) override {}
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void ShowBalloon(const std::string&, const std::string&, TBalloonFlags, int) override {}
  void ProcessEvents() override {}
  void SetTimerEnabled(bool) override {}
  void ShowMessage(const std::string&) override {}
};
