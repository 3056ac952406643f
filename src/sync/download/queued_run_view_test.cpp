#include "sync/download/queued_run_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_view.h"

namespace {

// What a worker thread says reaches the window, in its order, before whatever
// the run's thread says next, and only once.
TEST(ViewPassingQueuedCalls, PassesTheWorkersCallsFirstAndOnce) {
  struct Case {
    const char* name;
    std::function<void(RunView&)> ownCall;
    std::vector<std::string> log;  // newest first
    std::string statusText;
  };
  const std::vector<Case> cases = {
      {"log line",
       [](RunView& v) { v.InsertLogLine("da execução"); },
       {"da execução", "segunda", "primeira"},
       "50%"},
      {"status text",
       [](RunView& v) { v.SetStatusText("da execução"); },
       {"segunda", "primeira"},
       "da execução"},
      {"events", [](RunView& v) { v.ProcessEvents(); }, {"segunda", "primeira"}, "50%"},
      {"message", [](RunView& v) { v.ShowMessage("aviso"); }, {"segunda", "primeira"}, "50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingView window;
    QueuedRunView queued;
    ViewPassingQueuedCalls view(window, queued);
    std::thread worker([&queued] {
      RunLog& log = queued;
      log.InsertLogLine("primeira");
      log.SetStatusText("50%");
      log.InsertLogLine("segunda");
    });
    worker.join();
    EXPECT_TRUE(window.Lines().empty());  // nothing reaches the window from the worker

    c.ownCall(view);
    EXPECT_EQ(window.Lines(), c.log);
    EXPECT_EQ(window.statusText, c.statusText);

    view.ProcessEvents();
    EXPECT_EQ(window.Lines(), c.log);  // passed once
  }
}

// Lines a worker queues while the run's thread is passing earlier ones on come
// after those, also when they are passed through the run's own view, which passes
// what is queued before each of its calls.
TEST(QueuedRunView, LinesQueuedWhileOthersArePassedComeAfterThem) {
  RecordingView window;
  QueuedRunView queued;
  ViewPassingQueuedCalls view(window, queued);
  queued.InsertLogLine("A");
  queued.InsertLogLine("B");
  bool queuedC = false;
  window.onLogLine = [&](const std::string& line) {
    // A worker's line, queued while "A" reaches the window.
    if (line == "A" && !queuedC) {
      queuedC = true;
      queued.InsertLogLine("C");
    }
  };

  queued.PassTo(view);

  EXPECT_EQ(window.Lines(), (std::vector<std::string>{"C", "B", "A"}));  // newest first
}

}  // namespace
