#pragma once
// The run's view, counting the "{warning}" lines of the run log on their way to
// the window: the report, the metrics and the run hook tell how many there were.

#include <string>
#include <vector>

#include "common/forwarding_run_view.h"

class WarningCountingView : public ForwardingRunView {
 public:
  explicit WarningCountingView(RunView& view) : ForwardingRunView(view) {}

  /// The warning lines since the log was last cleared.
  int Warnings() const { return warnings_; }

  void InsertLogLine(const std::string& line) override {
    Count(line);
    ForwardingRunView::InsertLogLine(line);
  }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) Count(line);
    ForwardingRunView::AppendLogLines(lines);
  }
  void ClearLog() override {
    warnings_ = 0;
    ForwardingRunView::ClearLog();
  }

 private:
  void Count(const std::string& line) {
    if (line.rfind(kWarningPrefix, 0) == 0) ++warnings_;
  }

  static constexpr const char* kWarningPrefix = "{warning}";
  int warnings_ = 0;
};
