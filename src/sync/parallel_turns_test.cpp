#include "sync/parallel_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sync/run_thread_calls.h"

namespace {

TEST(ParallelTurnsOf, ReadsAWholeNumberFromOneTo64) {
  struct Case {
    const char* text;
    std::optional<int> slots;
  };
  const std::vector<Case> cases = {
      {"", 1},    {"1", 1},   {"2", 2},    {" 4 ", 4},   {"64", 64}, {"0", {}},
      {"65", {}}, {"-1", {}}, {"2.5", {}}, {"dois", {}}, {"2x", {}}, {"99999999999", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParallelTurnsOf(c.text), c.slots) << '"' << c.text << '"';
  }
}

TEST(ArchiveLabelOf, NamesTheEntityFolderAndTheFile) {
  PendingArchive entry{};
  entry.path = "/dados/destino/10/CLI10_20240101_FBK.zip";
  EXPECT_EQ(ArchiveLabelOf(entry), "10/CLI10_20240101_FBK.zip");
}

// The catalogue steps of turns on other threads run on the run's thread, one
// after the other, and what they throw reaches the turn that asked.
TEST(RunThreadCalls, RunsEachWorkersCallOnTheRunsThreadAndGivesItsErrorBack) {
  RunThreadCalls calls;
  const std::thread::id runThread = std::this_thread::get_id();
  std::atomic<int> ranElsewhere = 0;
  std::atomic<int> ran = 0;
  std::atomic<int> finished = 0;
  std::vector<std::string> errors(4);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, i] {
      try {
        calls.Call([&, i] {
          if (std::this_thread::get_id() != runThread) ++ranElsewhere;
          ++ran;
          if (i % 2 == 1) throw std::runtime_error("falhou " + std::to_string(i));
        });
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
      ++finished;
    });
  }
  while (finished < 4) calls.RunWaiting(std::chrono::milliseconds(20));
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(ran, 4);
  EXPECT_EQ(ranElsewhere, 0);
  EXPECT_EQ(errors, (std::vector<std::string>{"", "falhou 1", "", "falhou 3"}));
}

}  // namespace
