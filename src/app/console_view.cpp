#include "app/console_view.h"

#include <ostream>
#include <string>

#include "app/journal_lines.h"
#include "sync/log_file.h"

namespace {

// Writes `text` and a line end, or its journal lines at `priority`; does not flush.
void Print(std::ostream& stream, bool journal, std::string_view text, JournalPriority priority) {
  if (journal) {
    stream << JournalLines(text, priority);
  } else {
    stream << text << '\n';
  }
}

// The same at the priority that the text's own content gives it.
void Print(std::ostream& stream, bool journal, std::string_view text) {
  Print(stream, journal, text, PriorityOf(text));
}

}  // namespace

void ConsoleView::InsertLogLine(const std::string& line) {
  lines_.push_front(line);
  Print(out_, journal_.out, line);
  out_ << std::flush;
}

void ConsoleView::AppendLogLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    lines_.push_back(line);
    Print(out_, journal_.out, line);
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
  Print(out_, journal_.out, "... " + text);
  out_ << std::flush;
}

void ConsoleView::SetRunInProgress(bool inProgress) {
  runInProgress_ = inProgress;
  // Each run tells its own counts from the start, even one equal to the last run's.
  lastTurns_.reset();
}

// Printed to the output only, like the progress: the kept log is the run's own lines,
// which the log file and the mail hold. Unlike the progress, every change is printed,
// as there are few of them and each says that a turn started or ended.
void ConsoleView::SetTurnsInProgress(int running, int atOnce) {
  if (!runInProgress_ || lastTurns_ == std::pair(running, atOnce)) return;
  lastTurns_ = std::pair(running, atOnce);
  Print(out_, journal_.out,
        "... Turnos em andamento: " + std::to_string(running) + " de " + std::to_string(atOnce),
        JournalPriority::Info);
  out_ << std::flush;
}

void ConsoleView::ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags,
                              int) {
  Print(out_, journal_.out, "* " + title + ": " + text);
  out_ << std::flush;
}

void ConsoleView::ProcessEvents() {
  if (eventHook_) eventHook_();
}

void ConsoleView::ShowMessage(const std::string& text) {
  Print(err_, journal_.err, text);
  err_ << std::flush;
}
