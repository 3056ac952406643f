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

// The countdown changes every second; a console has no place for it.
void ConsoleView::SetStatusText(const std::string&) {}

void ConsoleView::ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags,
                              int) {
  out_ << "* " << title << ": " << text << '\n' << std::flush;
}

void ConsoleView::ProcessEvents() {
  if (eventHook_) eventHook_();
}

void ConsoleView::ShowMessage(const std::string& text) { err_ << text << '\n' << std::flush; }
