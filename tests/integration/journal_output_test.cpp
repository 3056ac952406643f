// The headless program under the systemd journal: a service manager hands it an
// output stream and names that stream in JOURNAL_STREAM. A shell stands in for the
// manager: it sets the variable to the device and inode of its own standard output
// (a file here), as stat reports them, and then becomes the program.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/received_mail.h"
#include "integration/run_scene.h"
#include "platform/mysql/mysql_session.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace {

using namespace std::chrono_literals;

const std::string kEntityFailure = "Ocorreu um erro na solicitação das entidade ao servidor pai.";

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class JournalOutput : public RunScene {};

TEST_F(JournalOutput, OnceMarksEveryLineWithItsPriority) {
  const std::string closedPort = std::to_string(ClosedPort());
  MySqlParams unreachable = catalogue_.Params();
  unreachable.port = closedPort;
  std::string driverMessage;
  try {
    MySqlSession session(unreachable);
  } catch (const std::exception& e) {
    driverMessage = e.what();
  }
  ASSERT_FALSE(driverMessage.empty());

  struct Case {
    const char* name;
    std::string section, key;  // set to a closed port
    int status;
    std::string errorLine;  // a line of the output, with its prefix
    std::string infoLine;
  };
  const std::vector<Case> cases = {
      {"entity list fails", "CONFIG", "PORT", 1, "<3>{ERRO} " + kEntityFailure,
       "<6>Iniciando processamento"},
      // Standard error goes to the journal as well: the start-up failure is an error.
      {"catalogue unreachable at start-up", "MYSQL_BACKUP", "PORT", 2,
       "<3>" + driverMessage.substr(0, driverMessage.find('\n')), "<6>Carregando as configurações"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini("CONFIG", "PORT", parentPort_);
    Ini("MYSQL_BACKUP", "PORT", catalogue_.Params().port);
    Ini(c.section, c.key, closedPort);
    WriteConfig();
    ChildProcess child("/bin/sh",
                       {"-c",
                        "exec 2>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); "
                        "export JOURNAL_STREAM; exec \"$0\" \"$@\"",
                        SINCRONIZADOR_EXE, "--home", home_.string(), "--once"},
                       ChildEnvironment(), tmp_.Make("saida"));
    EXPECT_EQ(child.Wait(60s), c.status) << child.Stdout();

    const std::string out = child.Stdout();
    const std::vector<std::string> lines = LinesOf(out);
    bool hasInfo = false;
    for (const std::string& line : lines) {
      const std::string prefix = line.substr(0, 3);
      EXPECT_TRUE(prefix == "<3>" || prefix == "<6>") << line;
      if (line.find("{ERRO}") != std::string::npos) {
        EXPECT_EQ(prefix, "<3>") << line;
      }
      hasInfo = hasInfo || line.rfind(c.infoLine, 0) == 0;
    }
    EXPECT_TRUE(Contains(lines, c.errorLine)) << out;
    EXPECT_TRUE(hasInfo) << out;
  }
  // The saved log is the run log itself, without any prefix.
  const auto logFiles = FilesIn(home_, "Erro-Log-", ".log");
  ASSERT_EQ(logFiles.size(), 1u);
  const std::string saved = FileText(logFiles[0]);
  EXPECT_NE(saved.find("\r\n{ERRO} " + kEntityFailure + "\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<6>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<3>"), std::string::npos) << saved;
}

// A clean run whose report the SMTP server refuses: the refusal is an error line,
// and --once ends with 1.
TEST_F(JournalOutput, AReportThatCannotBeMailedEndsOnceWithOne) {
  const auto smtp = SmtpTestServer::FromEnvironment();
  if (!smtp) GTEST_SKIP() << "SMTP test servers not configured (scripts/services/smtp.sh)";
  ParentAnswers({});  // nothing to do: the run itself ends well
  Ini("EMAIL", "ACTIVE", "True");
  Ini("EMAIL", "ONLY_WITH_ERROR", "False");
  Ini("EMAIL", "TO", UniqueRecipient("recusado"));
  Ini("EMAIL", "FROM", "suporte@origem.test");
  Ini("EMAIL", "SMTPHOST", smtp->host);
  Ini("EMAIL", "SMTPPORT", std::to_string(smtp->port));
  Ini("EMAIL", "LOGIN", smtp->user);
  Ini("EMAIL", "PASS", "senha-errada");
  WriteConfig();
  ChildProcess child("/bin/sh",
                     {"-c",
                      "exec 2>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); "
                      "export JOURNAL_STREAM; exec \"$0\" \"$@\"",
                      SINCRONIZADOR_EXE, "--home", home_.string(), "--once"},
                     ChildEnvironment(), tmp_.Make("saida"));
  EXPECT_EQ(child.Wait(60s), 1) << child.Stdout();

  const std::string out = child.Stdout();
  bool refused = false;
  for (const std::string& line : LinesOf(out)) {
    refused = refused || line.rfind("<3>{ERRO} Erro ao enviar o e-mail: Login denied", 0) == 0;
  }
  EXPECT_TRUE(refused) << out;
  EXPECT_NE(out.find("<6>Processamento finalizado"), std::string::npos) << out;
  EXPECT_EQ(out.find("senha-errada"), std::string::npos);
}

}  // namespace
