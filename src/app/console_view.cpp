#include "app/console_view.h"

#include <ostream>

#include "sync/log_file.h"

void ConsoleView::InsertLogLine(const std::string& line) {
  lines_.push_front(line);
  out_ << line << '\n' << std::flush;
}

void ConsoleView::AppendLogLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    lines_.push_back(line);
    out_ << line << '\n';
  }
  out_ << std::flush;
}

void ConsoleView::ClearLog() { lines_.clear(); }

void ConsoleView::SaveLog(const std::filesystem::path& file) {
  WriteLogFile({lines_.begin(), lines_.end()}, file);
}

// Between runs the status is the scheduler's countdown, which changes every second
// and has no place in a console. During a run it is progress (a download, for
// instance), printed at most once a second.
void ConsoleView::SetStatusText(const std::string& text) {
  if (!runInProgress_ || text.empty() || text == lastStatus_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastStatusAt_ < std::chrono::seconds(1)) return;
  lastStatus_ = text;
  lastStatusAt_ = now;
  out_ << "... " << text << '\n' << std::flush;
}

void ConsoleView::ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags,
                              int) {
  out_ << "* " << title << ": " << text << '\n' << std::flush;
}

void ConsoleView::ProcessEvents() {
  if (eventHook_) eventHook_();
}

void ConsoleView::ShowMessage(const std::string& text) { err_ << text << '\n' << std::flush; }
