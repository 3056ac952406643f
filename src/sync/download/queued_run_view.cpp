#include "sync/download/queued_run_view.h"

#include <utility>

void QueuedRunView::Queue(Call call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void QueuedRunView::PassTo(RunView& view) {
  if (passing_) return;
  passing_ = true;
  struct Passed {
    bool& passing;
    ~Passed() { passing = false; }
  } const passed{passing_};
  // Until nothing is left: calls queued while the earlier ones were passed come
  // after them.
  for (;;) {
    std::vector<Call> calls;
    {
      const std::lock_guard lock(mutex_);
      calls.swap(calls_);
    }
    if (calls.empty()) return;
    for (const Call& call : calls) call(view);
  }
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
