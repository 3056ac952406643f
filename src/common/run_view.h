#pragma once
// What the run needs of a window, and nothing more. The desktop window, the
// console of the headless modes and the tests' recording view implement it.

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_log.h"

/// Icon of a tray balloon.
enum class TBalloonFlags { bfNone, bfInfo, bfWarning, bfError };

/// The run log and the status text (RunLog), and the window's controls.
class RunView : public RunLog {
 public:
  /// Appends lines at the bottom of the run log, in order.
  virtual void AppendLogLines(const std::vector<std::string>& lines) = 0;
  virtual void ClearLog() = 0;
  /// Writes the log's lines, top line first, CR LF after each, as UTF-8.
  /// Throws std::runtime_error with the user's text when the file cannot be written.
  virtual void SaveLog(const std::filesystem::path& file) = 0;

  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;
  /// A balloon at the tray icon. The title keeps 63 characters, the text 255.
  virtual void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                           int timeoutMs) = 0;
  /// Lets the window repaint and handle clicks (Stop among them).
  virtual void ProcessEvents() = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;
  /// A modal message with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  /// Told when a run starts (true) and when it has ended (false). The window
  /// shows the run through the buttons and needs nothing more.
  virtual void SetRunInProgress(bool) {}
  /// How many archive turns run at this moment, of the most that the run runs at
  /// once; told by a run of more than one at a time whenever the count changes.
  virtual void SetTurnsInProgress(int /*running*/, int /*slots*/) {}
};
