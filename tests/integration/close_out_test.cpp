// The run's close-out against the SMTP test servers and the test catalogue.

#include "sync/close_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "integration/received_mail.h"

namespace fs = std::filesystem;

namespace {

// The expected log names are built from this moment, down to the second: 5 March 2024, 07:08:09
// gives "05032024-070809", and the 345 milliseconds leave no trace there. LogPath repeats those
// digits as a literal, so the two have to change together.
constexpr DateTime kCloseTime{2024, 3, 5, 7, 8, 9, 345};
// Subject and text expected in the mail of a failed run, in place of EMAIL_Subject and
// EMAIL_Message.
const std::string kErrorSubject = "OCORREU ERRO NA CONTINGÊNCIA";
const std::string kErrorText =
    "Ocorreram erros na contingência. Abra o arquivo de Log e procure por {ERRO}";

// Binary mode keeps each "\r\n" as it is on disk, which the comparisons rely on. A file that
// cannot be opened reads as an empty string, so a missing log shows up as a failed comparison and
// not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run's close-out: a home folder, the settings, the window and the core's
// objects, as the core hands them over.
class CloseOut {
 public:
  // Starts from the state of a run in progress, the reverse of what the close-out should leave
  // behind, so that a test can tell that the buttons and the stop request were really changed.
  // Mail is off until MailTo is called.
  CloseOut() {
    settings.EMAIL_ACTIVE = false;
    view.startEnabled = false;  // as during a run
    view.stopEnabled = true;
    state.RequestStop();  // a close-out also forgets a Stop pressed during the run
    // These two lines are the whole log before the close-out. The newest line stands first, in the
    // view and in the file, so the later one, with the date, comes out above this one.
    view.InsertLogLine("Iniciando processamento");
    view.InsertLogLine("05/03/2024 07:00:00");
  }

  // Mail settings for the plain test server, to a recipient of this run alone.
  void MailTo(const SmtpTestServer& server, const std::string& label) {
    // FindReceived picks messages by this address, so a message of an earlier case or test cannot
    // be taken for this one's.
    recipient = UniqueRecipient(label);
    // Overwrites the mail settings, so a test that wants another port, recipient or switch has to
    // set it after this call.
    settings.EMAIL_ACTIVE = true;
    settings.EMAIL_To = recipient;
    settings.EMAIL_From = "suporte@origem.test";
    settings.EMAIL_FromName = "Sincronizador";
    settings.EMAIL_Subject = "Contingência sincronizada";
    settings.EMAIL_Message = "<p>Tudo certo</p>";
    settings.EMAIL_SmtpHost = server.host;
    settings.EMAIL_SmtpPort = std::to_string(server.port);
    settings.EMAIL_Login = server.user;
    settings.EMAIL_Pass = server.password;
  }

  void Run() {
    // Does the caller's part as well: the counter goes back to 0 when the result reports the mail,
    // and otherwise nothing is added to it here. The tests therefore see 2 stay 2 when no report
    // was due.
    result = FinalizarProcessamento(context, values, ftp, tentativas);
    if (result.mailed) tentativas = 0;
  }

  // Path of the log in the home folder: "Log-05032024-070809.log" for a clean run, the same name
  // with "Erro-" in front for a failed one.
  fs::path LogPath(bool error) const {
    return home.path() / (std::string(error ? "Erro-" : "") + "Log-05032024-070809.log");
  }

  // Must stay the first member: the initialisers of settings and context call home.path(), and
  // members are built in the order of their declaration. It is also destroyed last, after
  // everything that was given its path.
  TempFolder home;
  TVariaveis settings{home.path()};
  FixedClock clock{kCloseTime};
  RecordingView view;
  RunState state;
  RunCatalogue catalogue;
  // Ties together the members above. Tests change settings, state and catalogue after construction
  // and expect Run to see the changes through this object.
  RunContext context{view, settings, clock, home.path(), state, catalogue};
  FtpClient ftp;
  int tentativas = 0;
  // Input of the close-out, filled in by the test before Run; result holds what came back.
  RunSummary values;
  CloseOutResult result;
  std::string recipient;
};

// Compares whole lines. Where only the start of a line is known, as with error texts that end in
// the server's own words, the tests use rfind(text, 0) == 0 instead.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CloseOutMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies use server without checking
    // it.
    const auto found = SmtpTestServer::FromEnvironment();
    if (!found) GTEST_SKIP() << "SMTP test servers not configured (scripts/services/smtp.sh)";
    server = *found;
  }
  SmtpTestServer server;
};

TEST(ReportSmtpPort, WholeNumberElse587) {
  // The text must be a number to its end: "25a" and "2.5" fall back to 587 and are not cut to 25
  // or 2. A leading blank is accepted, so " 2525" gives 2525.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"25", 25},   {"465", 465}, {"", 587},       {"abc", 587},
      {"25a", 587}, {"2.5", 587}, {" 2525", 2525},
  };
  for (const auto& [text, port] : cases)
    EXPECT_EQ(ReportSmtpPort(text), port) << "'" << text << "'";
}

TEST_F(CloseOutMailTest, MailRuleAndRetryCounter) {
  struct Case {
    bool active;
    bool onlyWithError;
    bool errorFlag;
    int counterBefore;
    bool mailed;
    int counterAfter;
  };
  // With mail off nothing is sent and the counter stays. With mail on for all runs, each one is
  // mailed and the counter returns to 0. With mail only on errors, a clean run is not mailed (4
  // stays 4), and a failed run is mailed at counter 0 and again at 4, but not at 1, 2 or 3, where
  // the counter keeps its value.
  const std::vector<Case> cases = {
      {false, false, true, 0, false, 0}, {false, false, false, 2, false, 2},
      {true, false, false, 0, true, 0},  {true, false, false, 2, true, 0},
      {true, false, true, 3, true, 0},   {true, true, false, 0, false, 0},
      {true, true, false, 4, false, 4},  {true, true, true, 0, true, 0},
      {true, true, true, 1, false, 1},   {true, true, true, 2, false, 2},
      {true, true, true, 3, false, 3},   {true, true, true, 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "active " << c.active << ", only with error " << c.onlyWithError << ", error "
                 << c.errorFlag << ", counter " << c.counterBefore);
    // A new object for each case, so log lines, files and counter do not carry over.
    CloseOut run;
    run.MailTo(server, "rule");
    // Has to follow MailTo, which switches the mail on.
    run.settings.EMAIL_ACTIVE = c.active;
    run.settings.EMAIL_ONLY_WITH_ERROR = c.onlyWithError;
    run.values.failed = c.errorFlag;
    run.tentativas = c.counterBefore;
    run.Run();

    EXPECT_EQ(run.tentativas, c.counterAfter);
    const auto received = FindReceived(server, run.recipient);
    // Checks both directions: a report that was due has arrived, and one that was not due has not.
    // The success line in the log must agree with the server.
    ASSERT_EQ(received.has_value(), c.mailed);
    EXPECT_EQ(Contains(run.view.Lines(), "E-mail enviado com sucesso"), c.mailed);
    if (!received) continue;
    const nlohmann::json& msg = (*received)["message"];
    EXPECT_EQ(msg["subject"], c.errorFlag ? kErrorSubject : "Contingência sincronizada");
    EXPECT_EQ(Payload(FindPart(msg, "text/html")), c.errorFlag ? kErrorText : "<p>Tudo certo</p>");
    // The first Reply-To entry, whose second element is the address; it equals EMAIL_From.
    EXPECT_EQ(msg["addresses"]["Reply-To"][0][1], "suporte@origem.test");
    EXPECT_FALSE(Header(msg, "Disposition-Notification-To"));
  }
}

// The report over TLS trusts the certificates of the CA_FILE setting.
TEST_F(CloseOutMailTest, MailOverTlsTrustsTheCaFileSetting) {
  struct Case {
    const char* name;
    bool trustTestCa;
    bool sent;
  };
  // The second case leaves CA_FILE unset and expects the connection to fail, which holds only
  // while the machine's own certificate store does not contain the test CA.
  for (const Case& c :
       {Case{"CA_FILE names the test CA", true, true}, Case{"system store only", false, false}}) {
    SCOPED_TRACE(c.name);
    CloseOut run;
    run.MailTo(server, "tls");
    run.settings.EMAIL_SmtpHost = server.tlsHost;
    run.settings.EMAIL_SmtpPort = std::to_string(server.tlsPort);
    run.settings.EMAIL_SSL = true;
    if (c.trustTestCa) run.settings.CA_FILE = server.caFile;
    run.Run();
    // The log and the server are asked separately, so a success line without a delivered message
    // fails the test, and so does the reverse.
    EXPECT_EQ(Contains(run.view.Lines(), "E-mail enviado com sucesso"), c.sent);
    EXPECT_EQ(FindReceived(server, run.recipient).has_value(), c.sent);
  }
}

// The report counts the run's warnings in a paragraph of its own, inside the
// message's body when it has one; a run without warnings keeps the text as it is.
TEST_F(CloseOutMailTest, TheReportCountsTheRunsWarnings) {
  // The number 2 is part of this text, so each case that expects the paragraph must set warnings
  // to 2.
  const std::string count =
      "<p>Avisos nesta execução: 2 (procure por {warning} no arquivo de "
      "Log)</p>";
  struct Case {
    const char* name;
    bool failed;
    std::string message;
    int warnings;
    std::string body;
  };
  // A fragment gets the paragraph at its end. A whole page gets it just before the closing body
  // tag, which is found in capitals too, so that it stays inside the page. A failed run drops
  // EMAIL_Message, and the paragraph follows the error text.
  const std::vector<Case> cases = {
      {"no warnings", false, "<p>Tudo certo</p>", 0, "<p>Tudo certo</p>"},
      {"a fragment", false, "<p>Tudo certo</p>", 2, "<p>Tudo certo</p>" + count},
      {"a whole page", false, "<html><BODY><p>Tudo certo</p></BODY></html>", 2,
       "<html><BODY><p>Tudo certo</p>" + count + "</BODY></html>"},
      {"the error text", true, "<p>Tudo certo</p>", 2, kErrorText + count},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseOut run;
    run.MailTo(server, "avisos");
    run.settings.EMAIL_Message = c.message;
    run.values.failed = c.failed;
    // The count is handed over as a function, not a number. It refers to c, which outlives the
    // call to Run below.
    run.values.warnings = [&c] { return c.warnings; };
    run.Run();
    const auto received = FindReceived(server, run.recipient);
    ASSERT_TRUE(received);
    EXPECT_EQ(Payload(FindPart((*received)["message"], "text/html")), c.body);
  }
}

TEST_F(CloseOutMailTest, LogFileBeforeAndAfterTheMail) {
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "run with errors" : "clean run");
    CloseOut run;
    run.MailTo(server, "log");
    run.values.failed = error;
    run.Run();

    // The log is written twice. The copy on disk is the later one: above the two lines of the run
    // it has a blank line, the "Enviando e-mail..." line and the success line, newest first.
    const std::string onDisk = ReadFile(run.LogPath(error));
    EXPECT_EQ(onDisk,
              "E-mail enviado com sucesso\r\nEnviando e-mail...\r\n\r\n"
              "05/03/2024 07:00:00\r\nIniciando processamento\r\n");
    // One run leaves its log under one name only, not under both the plain and the "Erro-" name.
    EXPECT_FALSE(fs::exists(run.LogPath(!error)));

    const auto received = FindReceived(server, run.recipient);
    ASSERT_TRUE(received);
    const nlohmann::json attached =
        FindPart((*received)["message"], run.LogPath(error).filename().string());
    ASSERT_FALSE(attached.is_null());
    // The attachment was taken before the mail steps were logged, so it holds just the lines of
    // the run itself.
    EXPECT_EQ(Payload(attached), "05/03/2024 07:00:00\r\nIniciando processamento\r\n");
  }
}

TEST_F(CloseOutMailTest, MailedConfigHasNoSecretsAndLeavesNoCopyBehind) {
  const std::vector<std::string> secrets = {"sal-secreto", "senha-mysql", "senha-firebird",
                                            "senha-email"};
  // Builds the original and the expected copy alike. Comparing with four empty values proves that
  // only the values of ACCESS_SALT and the three PASS keys go, while keys, hosts, users, order and
  // line ends stay.
  auto configText = [&](const std::vector<std::string>& values) {
    return "[CONFIG]\r\nHOST=192.168.0.10\r\nACCESS_SALT=" + values[0] +
           "\r\nHOUR_START=22:00\r\n"
           "\r\n[MYSQL_BACKUP]\r\nHOST=10.0.0.5\r\nUSER=root\r\nPASS=" +
           values[1] + "\r\n\r\n[FIREBIRD]\r\nUSER=SYSDBA\r\nPASS=" + values[2] +
           "\r\n\r\n[EMAIL]\r\nSMTPHOST=smtp.origem.test\r\nPASS=" + values[3] +
           "\r\nENVIAR_CONFIG=True\r\n";
  };
  CloseOut run;
  TempFolder temp;  // the system's temporary folder, for the copy alone
  // Points the temporary folder to one that holds nothing else, so that a copy left behind would
  // make the is_empty check at the end fail.
  const ScopedEnv tmpdir("TMPDIR", temp.path().string());
  // The unnamed stream is closed at the end of this statement, so the file is complete on disk
  // before Run reads it.
  std::ofstream(run.home.path() / "config.ini", std::ios::binary) << configText(secrets);
  run.MailTo(server, "config");
  run.settings.EMAIL_ENVIAR_CONFIG = true;
  run.Run();

  const auto received = FindReceived(server, run.recipient);
  ASSERT_TRUE(received);
  const nlohmann::json& msg = (*received)["message"];
  EXPECT_EQ(Shape(msg), "multipart/mixed[text/html,file:Log-05032024-070809.log,file:config.ini]");
  EXPECT_EQ(Payload(FindPart(msg, "config.ini")), configText({"", "", "", ""}));
  // Searches the whole recorded message, since a secret could also get out through the log
  // attachment or a header.
  const std::string raw = msg.dump();
  for (const std::string& secret : secrets) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(ReadFile(run.home.path() / "config.ini"), configText(secrets)) << "original untouched";
  EXPECT_TRUE(fs::is_empty(temp.path())) << "the private copy is removed after sending";
}

TEST_F(CloseOutMailTest, CopyIsRemovedAlsoWhenSendingFails) {
  CloseOut run;
  TempFolder temp;
  const ScopedEnv tmpdir("TMPDIR", temp.path().string());
  std::ofstream(run.home.path() / "config.ini", std::ios::binary) << "[EMAIL]\r\nPASS=x\r\n";
  run.MailTo(server, "config-failure");
  run.settings.EMAIL_SmtpPort = std::to_string(server.noLoginPort);
  run.settings.EMAIL_To = "alguem@recusado.test";
  run.settings.EMAIL_ENVIAR_CONFIG = true;
  run.Run();
  // Index 0 is the newest line, so the failure is the last thing logged. Only its start is
  // compared.
  EXPECT_EQ(run.view.Lines()[0].rfind("{ERRO} Erro ao enviar o e-mail: RCPT failed", 0), 0u);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

class CloseOutCatalogueTest : public ::testing::Test {
 protected:
  // A run row as the run writes it: placeholder end, Status '1'.
  std::string InsertRunRow() {
    catalogue.Exec(
        "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
        "VALUES ('2024-03-05 07:00:00', '1001-01-01 00:00:00', '1', '10, 20')");
    // The highest id is the row just inserted, because no other test writes to this database.
    return catalogue.Query("SELECT MAX(id) AS id FROM contingencia").Field(0, "id");
  }

  std::vector<std::string> Row(const std::string& id) {
    // Reads the four columns as text, in the order in which the cases list them.
    const MySqlResult r = catalogue.Query(
        "SELECT DataHoraFinal, Status, MensagemErro, QtdeArquivos FROM contingencia WHERE id = ?",
        {id});
    return {r.Field(0, "DataHoraFinal"), r.Field(0, "Status"), r.Field(0, "MensagemErro"),
            r.Field(0, "QtdeArquivos")};
  }

  TestCatalogue catalogue;
};

TEST_F(CloseOutCatalogueTest, RunRowGetsItsFinalValues) {
  struct Case {
    const char* name;
    bool errorFlag;
    std::string errorMessage;
    std::optional<int> archives;
    std::vector<std::string> row;
  };
  // A failed run without a message of its own gets "Erro no processamento"; a message that is
  // present is stored as it is. A run that never got its list of archives is stored with 0, like
  // one whose list was empty.
  const std::vector<Case> cases = {
      {"clean run", false, "", 3, {"2024-03-05 07:45:30", "0", "", "3"}},
      {"archive errors only",
       true,
       "",
       2,
       {"2024-03-05 07:45:30", "1", "Erro no processamento", "2"}},
      {"run-level error before the list",
       true,
       "Falha na conexão com o FTP",
       std::nullopt,
       {"2024-03-05 07:45:30", "1", "Falha na conexão com o FTP", "0"}},
      {"empty list", false, "", 0, {"2024-03-05 07:45:30", "0", "", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseOut run;
    run.values.runId = InsertRunRow();
    run.values.failed = c.errorFlag;
    run.values.failureMessage = c.errorMessage;
    run.values.archiveCount = c.archives.value_or(0);
    // The row takes this time, not the clock's 07:08:09. The 999 milliseconds are cut off, not
    // rounded up: 07:45:30 is expected, not 07:45:31.
    run.values.endTime = {2024, 3, 5, 7, 45, 30, 999};
    run.catalogue.Open(catalogue.Params());
    run.Run();

    EXPECT_EQ(Row(run.values.runId), c.row);
    // The close-out closes the connection that the test opened, and clears the stop request made
    // in the constructor.
    EXPECT_FALSE(run.catalogue.IsOpen());
    EXPECT_FALSE(run.state.StopRequested());
    EXPECT_TRUE(run.view.startEnabled);
    EXPECT_FALSE(run.view.stopEnabled);
    EXPECT_TRUE(fs::exists(run.LogPath(c.errorFlag)));
  }
}

TEST_F(CloseOutCatalogueTest, WithoutRunIdNoRowIsTouched) {
  const std::string id = InsertRunRow();
  CloseOut run;
  run.values.failed = true;
  // Neither a run id nor an open catalogue is given. The failed flag alone must not reach the
  // existing row, which keeps its placeholder end, but the log is still written under its "Erro-"
  // name.
  run.Run();
  EXPECT_EQ(Row(id), (std::vector<std::string>{"1001-01-01 00:00:00", "1", "", "0"}));
  EXPECT_TRUE(fs::exists(run.LogPath(true)));
}

// Faults of the close-out itself, after a clean run with a run row and the report
// mailed only on errors: each one fails the run, so the report goes out.
class CloseOutFaultTest : public CloseOutCatalogueTest {
 protected:
  // The catalogue member is built before SetUp runs, so these tests need both the database and the
  // mail servers and are skipped when either is not configured.
  void SetUp() override {
    const auto found = SmtpTestServer::FromEnvironment();
    if (!found) GTEST_SKIP() << "SMTP test servers not configured (scripts/services/smtp.sh)";
    server = *found;
  }
  SmtpTestServer server;
};

// A clean run whose report the server refuses: the run fails (an "{ERRO}" line,
// the error flag that makes --once end with 1), its row keeps the status of the
// synchronization, and the retry counter still starts again.
TEST_F(CloseOutFaultTest, AReportThatCannotBeMailedFailsTheRunButNotItsRow) {
  struct Case {
    const char* name;
    std::function<void(CloseOut&)> refuse;
    std::string line;  // the start of the log's top line
  };
  const std::vector<Case> cases = {
      {"login refused", [](CloseOut& run) { run.settings.EMAIL_Pass = "senha-errada"; },
       "{ERRO} Erro ao enviar o e-mail: Login denied"},
      {"recipient refused",
       [this](CloseOut& run) {
         run.settings.EMAIL_SmtpPort = std::to_string(server.noLoginPort);
         run.settings.EMAIL_To = "alguem@recusado.test";
       },
       "{ERRO} Erro ao enviar o e-mail: RCPT failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseOut run;
    run.MailTo(server, "refused");
    run.settings.EMAIL_ONLY_WITH_ERROR = false;
    // Comes after MailTo, whose working login, port and recipient it replaces.
    c.refuse(run);
    run.tentativas = 2;
    run.values.runId = InsertRunRow();
    run.values.archiveCount = 1;
    run.values.endTime = {2024, 3, 5, 7, 45, 30, 0};
    run.catalogue.Open(catalogue.Params());
    run.Run();

    EXPECT_TRUE(run.result.failed);
    const std::vector<std::string> lines = run.view.Lines();
    ASSERT_GE(lines.size(), 3u);
    // Newest first: the failure stands above the line that announced the mail and the blank line
    // before it.
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Enviando e-mail...");
    EXPECT_EQ(lines[2], "");
    ASSERT_EQ(run.view.balloons.size(), 1u);
    EXPECT_EQ(run.view.balloons[0].title, "ERRO");
    // Status is "0" although the run now counts as failed: the row was closed before the mail was
    // tried.
    EXPECT_EQ(Row(run.values.runId),
              (std::vector<std::string>{"2024-03-05 07:45:30", "0", "", "1"}));
    // The counter was 2 before Run; a refused report clears it just as a delivered one does.
    EXPECT_EQ(run.tentativas, 0);
    // The log was named before the mail; the copy on disk has the failure too.
    const std::string onDisk = ReadFile(run.LogPath(false));
    EXPECT_EQ(onDisk.rfind(c.line, 0), 0u) << onDisk;
    // The rejected password must not reach the log through the error text.
    EXPECT_EQ(onDisk.find("senha-errada"), std::string::npos);
    EXPECT_TRUE(run.view.startEnabled);
  }
}

TEST_F(CloseOutFaultTest, AFailureOfTheCloseOutFailsTheRun) {
  enum class Fault { None, ConnectionKilled, ColumnGone, NoConnection };
  struct Case {
    const char* name;
    Fault rowFault;
    bool logFileBlocked;     // a folder where the log file would be written
    std::string rowFailure;  // part of the text of the run row's failure
  };
  const std::vector<Case> cases = {
      {"connection killed", Fault::ConnectionKilled, false, ""},
      {"row's table changed", Fault::ColumnGone, false, "QtdeArquivos"},
      {"no connection", Fault::NoConnection, false, "Sem conexão com o banco de dados"},
      {"log file cannot be written", Fault::None, true, ""},
      {"both", Fault::ColumnGone, true, "QtdeArquivos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseOut run;
    run.MailTo(server, "fault");
    run.settings.EMAIL_ONLY_WITH_ERROR = true;
    run.values.runId = InsertRunRow();
    run.values.archiveCount = 1;
    run.values.endTime = {2024, 3, 5, 7, 45, 30, 0};
    // Here the run has a row id but its catalogue was never opened, which counts as a failure.
    // Without a row id, the closed catalogue is no fault.
    if (c.rowFault != Fault::NoConnection) {
      run.catalogue.Open(catalogue.Params());
    }
    if (c.rowFault == Fault::ConnectionKilled) {
      // The run's own session is asked for its id and is then ended from the test's second
      // connection, so the run finds out only when it tries to close the row.
      const std::string id =
          run.catalogue.Session().Query("SELECT CONNECTION_ID() AS id").Field(0, "id");
      catalogue.Exec("KILL CONNECTION " + id);  // a number from the server
    }
    if (c.rowFault == Fault::ColumnGone) {
      catalogue.Exec("ALTER TABLE contingencia DROP COLUMN QtdeArquivos");
    }
    // The row's failure comes first and names the file "Erro-"; the log file's
    // failure comes after the name was made.
    const bool rowFails = c.rowFault != Fault::None;
    const fs::path logFile = run.LogPath(rowFails);
    // A folder under the log's exact name makes opening the file fail. This is why the name, with
    // or without "Erro-", has to be worked out before Run.
    if (c.logFileBlocked) fs::create_directory(logFile);
    run.Run();

    EXPECT_TRUE(run.result.failed);
    const std::vector<std::string> lines = run.view.Lines();
    // One balloon for each failure and none besides: two in the "both" case, one in the others.
    const std::size_t failures = (rowFails ? 1u : 0u) + (c.logFileBlocked ? 1u : 0u);
    ASSERT_EQ(run.view.balloons.size(), failures);
    for (const auto& balloon : run.view.balloons) {
      EXPECT_EQ(balloon.title, "ERRO");
      EXPECT_EQ(balloon.flag, TBalloonFlags::bfError);
      EXPECT_FALSE(balloon.text.empty());
      EXPECT_TRUE(Contains(lines, "{ERRO} " + balloon.text)) << balloon.text;
    }
    // The row is closed before the log is written, so its failure is the first balloon and the log
    // file's the last. With both faults these are two different entries.
    const std::string rowError = rowFails ? "{ERRO} " + run.view.balloons[0].text : "";
    if (rowFails) {
      EXPECT_NE(rowError.find(c.rowFailure), std::string::npos) << rowError;
    }
    if (c.logFileBlocked) {
      EXPECT_NE(run.view.balloons.back().text.find(logFile.string()), std::string::npos)
          << run.view.balloons.back().text;
    }

    const auto received = FindReceived(server, run.recipient);
    // The report goes out only on errors and the run itself was clean, so its arrival shows that
    // the fault was counted as an error before the mail was decided.
    ASSERT_TRUE(received);
    const nlohmann::json& msg = (*received)["message"];
    EXPECT_EQ(msg["subject"], kErrorSubject);
    if (c.logFileBlocked) {
      EXPECT_TRUE(fs::is_directory(logFile));
      EXPECT_EQ(Shape(msg), "text/html") << "no log file to attach";
    } else {
      // The row's failure is in the attached log and in the file left on disk.
      const nlohmann::json attached = FindPart(msg, logFile.filename().string());
      ASSERT_FALSE(attached.is_null()) << Shape(msg);
      // When the log was attached, the row's failure was its newest line and so stands at the very
      // top. On disk the lines of the mail were added above it, hence the search for a line break
      // in front.
      EXPECT_EQ(Payload(attached).rfind(rowError + "\r\n", 0), 0u) << Payload(attached);
      EXPECT_NE(ReadFile(logFile).find("\r\n" + rowError + "\r\n"), std::string::npos);
    }

    // A row closed before the log file failed cannot tell of that failure.
    const MySqlResult row = catalogue.Query(
        "SELECT DataHoraFinal, Status FROM contingencia WHERE id = ?", {run.values.runId});
    // A row that could not be closed keeps the placeholder end and Status '1' from InsertRunRow.
    // Only these two columns are read, because QtdeArquivos is missing at this point in some
    // cases.
    EXPECT_EQ(row.Field(0, "DataHoraFinal"),
              rowFails ? "1001-01-01 00:00:00" : "2024-03-05 07:45:30");
    EXPECT_EQ(row.Field(0, "Status"), rowFails ? "1" : "0");
    EXPECT_FALSE(run.catalogue.IsOpen());
    EXPECT_TRUE(run.view.startEnabled);
    EXPECT_FALSE(run.view.stopEnabled);
    // The cases share one database, so the column is put back before the next one closes its row.
    if (c.rowFault == Fault::ColumnGone) {
      catalogue.Exec("ALTER TABLE contingencia ADD COLUMN QtdeArquivos INT NOT NULL DEFAULT 0");
    }
  }
}

}  // namespace
