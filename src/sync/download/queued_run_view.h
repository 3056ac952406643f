#pragma once
// The window of a worker thread. The run's view belongs to the run's thread (the
// desktop window is not thread-safe), so a worker talks to a QueuedRunView, which
// keeps its calls in order, and the run's thread passes them on to the real view
// at the points where it would talk to that view anyway: through a
// ViewPassingQueuedCalls, which passes what is queued before each call of its own.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/forwarding_run_view.h"
#include "common/run_view.h"

/// The view of worker threads: their log lines, status texts and balloons wait
/// here, in the order in which any of them made them. The window's events are the
/// run's thread's to process, and its controls the run's to set: a worker's calls
/// of those do nothing.
class QueuedRunView : public RunView {
 public:
  /// Passes the calls queued so far to `view`, in order. Run's thread only. A
  /// call made while calls are being passed (by a view that passes them itself)
  /// does nothing: what was queued meanwhile follows the calls before it.
  void PassTo(RunView& view);

  void InsertLogLine(const std::string& line) override;
  void AppendLogLines(const std::vector<std::string>& lines) override;
  void SetStatusText(const std::string& text) override;
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                   int timeoutMs) override;
  void SetTurnsInProgress(int running, int slots) override;

  void ClearLog() override {}
  void SaveLog(const std::filesystem::path&) override {}
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void ProcessEvents() override {}
  void SetTimerEnabled(bool) override {}
  void ShowMessage(const std::string&) override {}

 private:
  using Call = std::function<void(RunView&)>;
  void Queue(Call call);

  std::mutex mutex_;
  std::vector<Call> calls_;
  bool passing_ = false;  // run's thread only
};

/// The run's view for the run's thread while a worker talks to `queued`.
class ViewPassingQueuedCalls : public ForwardingRunView {
 public:
  ViewPassingQueuedCalls(RunView& view, QueuedRunView& queued)
      : ForwardingRunView(view), view_(view), queued_(queued) {}

 protected:
  RunView& Target() override {
    queued_.PassTo(view_);
    return view_;
  }

 private:
  RunView& view_;
  QueuedRunView& queued_;
};
