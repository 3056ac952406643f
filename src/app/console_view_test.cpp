#include "app/console_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures/temp_folder.h"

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

// The two progress texts differ, so it is the one-second limit that drops the second and not the
// check for a repeated text. The test relies on both calls falling within the same second.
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
  // Dropped because the run is over, whatever time has passed since the last print.
  view.SetStatusText("Agendador desativado");
  EXPECT_EQ(out.str(), "... arquivo.zip: 10%\n");
}

// Under the journal every line says its priority; the saved log stays as it was.
TEST(ConsoleView, PrefixesTheStreamsThatAreTheJournalButNeverTheSavedLog) {
  std::ostringstream out, err;
  ConsoleView view(out, err, JournalStreams{.out = true, .err = false});
  view.InsertLogLine("Iniciando processamento");
  view.InsertLogLine("{ERRO} Falha\nna conexão");
  view.AppendLogLines({"gbak: restaurando", ""});
  view.SetRunInProgress(true);
  view.SetStatusText("arquivo.zip: 10%");
  view.ShowBalloon("ERRO", "Falha", TBalloonFlags::bfError, 0);
  view.ShowMessage("caixa");
  // A line break inside an entry starts a new journal line, which repeats the priority of its
  // entry. An empty line still gets its prefix, and the balloon prints at 6 although its flag is
  // bfError, since the view ignores that flag.
  EXPECT_EQ(out.str(),
            "<6>Iniciando processamento\n<3>{ERRO} Falha\n<3>na conexão\n<6>gbak: restaurando\n"
            "<6>\n<6>... arquivo.zip: 10%\n<6>* ERRO: Falha\n");
  EXPECT_EQ(err.str(), "caixa\n");  // standard error is not the journal here

  TempFolder temp;
  view.SaveLog(temp.path() / "Log.log");
  // Binary mode keeps the carriage returns visible: entries end in CR LF, while the break inside
  // an entry stays a bare LF.
  std::ifstream saved(temp.path() / "Log.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
            "{ERRO} Falha\nna conexão\r\nIniciando processamento\r\ngbak: restaurando\r\n\r\n");

  std::ostringstream out2, err2;
  ConsoleView errOnly(out2, err2, JournalStreams{.out = false, .err = true});
  errOnly.InsertLogLine("{ERRO} Falha");
  errOnly.ShowMessage("{ERRO} caixa");
  EXPECT_EQ(out2.str(), "{ERRO} Falha\n");
  EXPECT_EQ(err2.str(), "<3>{ERRO} caixa\n");
}

// The count of turns in progress is printed as a status line at each change of a run,
// and only there: the saved log (the log file, the mail) holds the run's lines alone.
TEST(ConsoleView, PrintsEachChangeOfTheTurnsInProgressButNeverKeepsIt) {
  std::ostringstream out, err;
  ConsoleView view(out, err, JournalStreams{.out = true, .err = false});
  view.SetTurnsInProgress(1, 2);  // outside a run: nothing to tell
  view.SetRunInProgress(true);
  view.InsertLogLine("Iniciando processamento");
  view.SetTurnsInProgress(1, 2);
  view.SetTurnsInProgress(1, 2);  // the same count again: not printed
  view.SetTurnsInProgress(2, 2);
  view.SetStatusText("arquivo.zip: 10%");  // the progress keeps its own pace
  view.SetTurnsInProgress(1, 2);
  view.InsertLogLine("Sincronização interrompida");
  view.SetRunInProgress(false);
  view.SetTurnsInProgress(0, 2);
  // A new run starts from no count: its first is printed even if the last run ended on it.
  view.SetRunInProgress(true);
  view.SetTurnsInProgress(1, 2);
  view.SetRunInProgress(false);
  EXPECT_EQ(out.str(),
            "<6>Iniciando processamento\n<6>... Turnos em andamento: 1 de 2\n"
            "<6>... Turnos em andamento: 2 de 2\n<6>... arquivo.zip: 10%\n"
            "<6>... Turnos em andamento: 1 de 2\n<6>Sincronização interrompida\n"
            "<6>... Turnos em andamento: 1 de 2\n");
  EXPECT_EQ(err.str(), "");

  TempFolder temp;
  view.SaveLog(temp.path() / "Log.log");
  std::ifstream saved(temp.path() / "Log.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
            "Sincronização interrompida\r\nIniciando processamento\r\n");
}

}  // namespace
