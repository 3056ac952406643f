#include "sync/download/queued_run_view.h"

#include <utility>

void QueuedRunView::Queue(Call call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void QueuedRunView::PassTo(RunView& view) {
  std::vector<Call> calls;
  {
    const std::lock_guard lock(mutex_);
    calls.swap(calls_);
  }
  for (const Call& call : calls) call(view);
}

void QueuedRunView::InsertLogLine(const std::string& line) {
  Queue([line](RunView& view) { view.InsertLogLine(line); });
}

void QueuedRunView::AppendLogLines(const std::vector<std::string>& lines) {
  Queue([lines](RunView& view) { view.AppendLogLines(lines); });
}

void QueuedRunView::SetStatusText(const std::string& text) {
  Queue([text](RunView& view) { view.SetStatusText(text); });
}

void QueuedRunView::ShowBalloon(const std::string& title, const std::string& text,
                                TBalloonFlags flag, int timeoutMs) {
  Queue([=](RunView& view) { view.ShowBalloon(title, text, flag, timeoutMs); });
}

void QueuedRunView::SetTurnsInProgress(int running, int slots) {
  Queue([=](RunView& view) { view.SetTurnsInProgress(running, slots); });
}

void ViewPassingQueuedCalls::InsertLogLine(const std::string& line) {
  Passed().InsertLogLine(line);
}

void ViewPassingQueuedCalls::AppendLogLines(const std::vector<std::string>& lines) {
  Passed().AppendLogLines(lines);
}

void ViewPassingQueuedCalls::ClearLog() { Passed().ClearLog(); }

void ViewPassingQueuedCalls::SaveLog(const std::filesystem::path& file) { Passed().SaveLog(file); }

void ViewPassingQueuedCalls::SetStatusText(const std::string& text) {
  Passed().SetStatusText(text);
}

void ViewPassingQueuedCalls::SetStartEnabled(bool enabled) { Passed().SetStartEnabled(enabled); }

void ViewPassingQueuedCalls::SetStopEnabled(bool enabled) { Passed().SetStopEnabled(enabled); }

void ViewPassingQueuedCalls::ShowBalloon(const std::string& title, const std::string& text,
                                         TBalloonFlags flag, int timeoutMs) {
  Passed().ShowBalloon(title, text, flag, timeoutMs);
}

void ViewPassingQueuedCalls::ProcessEvents() { Passed().ProcessEvents(); }

void ViewPassingQueuedCalls::SetTimerEnabled(bool enabled) { Passed().SetTimerEnabled(enabled); }

void ViewPassingQueuedCalls::ShowMessage(const std::string& text) { Passed().ShowMessage(text); }

void ViewPassingQueuedCalls::SetRunInProgress(bool inProgress) {
  Passed().SetRunInProgress(inProgress);
}

void ViewPassingQueuedCalls::SetTurnsInProgress(int running, int slots) {
  Passed().SetTurnsInProgress(running, slots);
}
