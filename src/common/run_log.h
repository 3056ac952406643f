#pragma once
// What work that only reports needs of a window: the run log and the status
// text. The download worker talks to nothing more, so that what it says can wait
// in a queue until the run's thread passes it on (see RunView for the rest).

#include <string>

class RunLog {
 public:
  virtual ~RunLog() = default;

  /// Inserts a line at the top of the run log (the log is newest first).
  virtual void InsertLogLine(const std::string& line) = 0;
  /// Text of the status bar's second panel.
  virtual void SetStatusText(const std::string& text) = 0;
};
