#include "app/console_view.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ConsoleView, PrintsTheLogOldestFirstAndKeepsItNewestFirst) {
  std::ostringstream out, err;
  ConsoleView view(out, err);
  view.InsertLogLine("primeira");
  view.InsertLogLine("segunda");
  view.AppendLogLines({"rodapé"});
  EXPECT_EQ(out.str(), "primeira\nsegunda\nrodapé\n");
  view.ShowMessage("caixa");
  EXPECT_EQ(err.str(), "caixa\n");
}

TEST(ConsoleView, PrintsStatusOnlyDuringARunAndAtMostOnceASecond) {
  std::ostringstream out, err;
  ConsoleView view(out, err);
  view.SetStatusText("00:10:00");  // countdown between runs: not printed
  EXPECT_EQ(out.str(), "");
  view.SetRunInProgress(true);
  view.SetStatusText("arquivo.zip: 10%");
  view.SetStatusText("arquivo.zip: 11%");  // within the same second: dropped
  EXPECT_EQ(out.str(), "... arquivo.zip: 10%\n");
  view.SetRunInProgress(false);
  view.SetStatusText("Agendador desativado");
  EXPECT_EQ(out.str(), "... arquivo.zip: 10%\n");
}

}  // namespace
