// The mail sender against the SMTP test servers (scripts/services/smtp.sh). What
// arrived is judged from the server's own reading of each message.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_io/funcoes_mail.h"
#include "fixtures/temp_folder.h"
#include "integration/loopback.h"
#include "integration/received_mail.h"

namespace {

// The accented letters make the payload comparisons cover the character encoding too.
const std::string kHtml =
    "<html><body><p>Relatório da contingência: ação concluída</p></body></html>";

// The arguments of one send, in the order the sender takes them. The defaults leave recipient,
// host and port unset; PlainMail and TlsMail fill those in, and each test then changes only what
// it is about.
struct Mail {
  std::string to;
  std::string replyTo = "Suporte <suporte@origem.test>";
  std::string fromName = "Sincronizador";
  std::string subject = "Relatório";
  std::string html = kHtml;
  std::string attachments;
  bool receipt = false;
  std::string host;
  int port = 0;
  std::string login;
  std::string password;
  bool ssl = false;
  std::string caFile;  // the CA_FILE setting
};

// The sender takes its arguments by position, many of them strings, so a swapped pair would still
// compile. Naming them through Mail keeps that risk in this one call.
bool Send(const Mail& m) {
  return TFuncoes::Enviar_Email_Indy(m.to, m.replyTo, m.fromName, m.subject, m.html, m.attachments,
                                     m.receipt, m.host, m.port, m.login, m.password, m.ssl,
                                     std::chrono::seconds(120), m.caFile);
}

// Turns a raised error into text that a test can compare. A send that returns, whether true or
// false, gives the placeholder, which matches none of the expected messages; an exception that is
// not a runtime_error passes through and fails the test.
std::string SendError(const Mail& m) {
  try {
    Send(m);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Addresses as the server read them: [[display name, address], ...].
nlohmann::json Boxes(const std::vector<std::pair<std::string, std::string>>& boxes) {
  // The arrays are built explicitly because nlohmann::json reads a brace list of pairs that start
  // with a string as an object, which would lose the order and any repeated name.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, address] : boxes) out.push_back(nlohmann::json::array({name, address}));
  return out;
}

// Binary mode keeps "\r\n" and the image bytes as given. The temporary stream closes at the end of
// the statement, so the file is complete before a send reads it.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Gives each test the server settings, ready-made messages and a lookup of what arrived. The
// recipient address links a sent message to its record on the server.
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = SmtpTestServer::FromEnvironment();
    // A skip in SetUp also keeps the test body from running, so no test sees the server member
    // unfilled.
    if (!found) GTEST_SKIP() << "SMTP test servers not configured (scripts/services/smtp.sh)";
    server = *found;
  }

  // A message for the plain server with the test account.
  Mail PlainMail(const std::string& label) const {
    Mail m;
    m.to = UniqueRecipient(label);
    m.host = server.host;
    m.port = server.port;
    m.login = server.user;
    m.password = server.password;
    return m;
  }

  // caFile stays empty here: a test that needs the test certificate accepted must set it itself.
  Mail TlsMail(const std::string& label) const {
    Mail m = PlainMail(label);
    m.host = server.tlsHost;
    m.port = server.tlsPort;
    m.ssl = true;
    return m;
  }

  // Throws when nothing arrived, because gtest's ASSERT macros cannot be used in a function that
  // returns a value. The exception fails the test with the recipient in its text.
  nlohmann::json Received(const std::string& recipient) const {
    const auto summary = FindReceived(server, recipient);
    if (!summary) throw std::runtime_error("no message received for " + recipient);
    return *summary;
  }

  SmtpTestServer server;
};

// A plain TEST, so it runs even where no SMTP server is configured. Port 65536 + 25 is 65561,
// which keeps 25 in 16 bits; with TLS that becomes 465, and without it stays 25.
TEST(SmtpPortInUse, ImplicitTlsMovesOnlyPort25) {
  struct Case {
    std::int32_t port;
    bool ssl;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {25, true, 465},         {25, false, 25},    {587, true, 587},        {587, false, 587},
      {465, true, 465},        {2525, true, 2525}, {65536 + 25, true, 465},  // cut to 16 bits first
      {65536 + 25, false, 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFuncoes::SmtpPortInUse(c.port, c.ssl), c.expected)
        << c.port << (c.ssl ? " with TLS" : " plain");
  }
}

TEST_F(MailTest, PlainConnectionAuthenticatesWithLoginAndFillsTheHeaders) {
  Mail m = PlainMail("plain");
  const std::string second = UniqueRecipient("plain-second");
  const std::string third = UniqueRecipient("plain-third");
  // Kept apart because m.to becomes a whole list on the next line, while the lookup needs the bare
  // address.
  const std::string to = m.to;
  // Covers both separators, a bare address, and a quoted name whose own comma must not split the
  // entry. The envelope should then hold three plain addresses and the To header the names as
  // well.
  m.to = to + "; \"Silva, João\" <" + second + ">, Operação <" + third + ">";
  m.fromName = "Sincronizador Contingência";
  m.subject = "OCORREU ERRO NA CONTINGÊNCIA";
  ASSERT_TRUE(Send(m));

  const nlohmann::json r = Received(to);
  EXPECT_EQ(r["listener"], server.port);
  EXPECT_FALSE(r["tls"]) << "STARTTLS is offered, but the conversation stays plain";
  EXPECT_TRUE(r["authenticated"]);
  EXPECT_EQ(r["auth_mechanism"], "LOGIN") << "the server also offers PLAIN";
  EXPECT_EQ(r["auth_login"], server.user);
  // The account name serves as the envelope sender and, below, as the From address; only the
  // display name comes from fromName.
  EXPECT_EQ(r["mail_from"], server.user);
  EXPECT_EQ(r["rcpt_tos"], nlohmann::json::array({to, second, third}));

  const nlohmann::json& msg = r["message"];
  const nlohmann::json& a = msg["addresses"];
  EXPECT_EQ(a["From"], Boxes({{"Sincronizador Contingência", server.user}}));
  EXPECT_EQ(a["Reply-To"], Boxes({{"Suporte", "suporte@origem.test"}}));
  EXPECT_EQ(a["To"], Boxes({{"", to}, {"Silva, João", second}, {"Operação", third}}));
  EXPECT_EQ(msg["subject"], "OCORREU ERRO NA CONTINGÊNCIA");
  EXPECT_TRUE(Header(msg, "Date"));
  EXPECT_TRUE(Header(msg, "Message-ID"));
  EXPECT_EQ(Shape(msg), "text/html");
  EXPECT_EQ(Payload(msg), kHtml);
}

TEST_F(MailTest, LineBreaksInHeaderValuesCannotAddHeaders) {
  Mail m = PlainMail("injection");
  m.subject = "Relatório\r\nBcc: intruso@fora.test";
  m.fromName = "Nome\r\nX-Injetado: sim";
  ASSERT_TRUE(Send(m));
  const nlohmann::json msg = Received(m.to)["message"];
  EXPECT_FALSE(Header(msg, "Bcc"));
  EXPECT_FALSE(Header(msg, "X-Injetado"));
  // The carriage return and the line feed each become a space, hence the two spaces before "Bcc:",
  // which stays as harmless subject text.
  EXPECT_EQ(msg["subject"], "Relatório  Bcc: intruso@fora.test");
}

TEST_F(MailTest, ImplicitTlsFromTheFirstByteWithTheTestCaTrusted) {
  Mail m = TlsMail("tls");
  m.caFile = server.caFile;
  ASSERT_TRUE(Send(m));
  const nlohmann::json r = Received(m.to);
  // The listener port shows that the message came in through the TLS port.
  EXPECT_EQ(r["listener"], server.tlsPort);
  EXPECT_TRUE(r["tls"]);
  EXPECT_EQ(r["auth_mechanism"], "LOGIN");
  EXPECT_EQ(Payload(r["message"]), kHtml);
}

// The second case trusts the test CA so that the host name is the only thing left to fail. The
// texts are compared whole, so they depend on the wording of the TLS library in use.
TEST_F(MailTest, TlsFailuresRaiseTheTlsLayersMessage) {
  struct Case {
    const char* name;
    bool trustTestCa;
    bool otherName;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"certificate of an untrusted issuer", false, false,
       "SSL certificate problem: unable to get local issuer certificate"},
      {"certificate for another host name", true, true,
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mail m = TlsMail("tls-fail");
    if (c.trustTestCa) m.caFile = server.caFile;
    if (c.otherName) m.port = server.otherTlsPort;
    EXPECT_EQ(SendError(m), c.expected);
    // The failure must come before the message is handed over.
    EXPECT_FALSE(FindReceived(server, m.to));
  }
}

TEST_F(MailTest, ServerWithoutLoginGetsTheMessageUnauthenticated) {
  // With a login configured or with none, a server that offers no authentication must still get
  // the message.
  for (const std::string& login : {server.user, std::string()}) {
    SCOPED_TRACE("login '" + login + "'");
    Mail m = PlainMail("nologin");
    m.port = server.noLoginPort;
    m.login = login;
    ASSERT_TRUE(Send(m));
    const nlohmann::json r = Received(m.to);
    EXPECT_EQ(r["listener"], server.noLoginPort);
    EXPECT_FALSE(r["authenticated"]);
  }
}

TEST_F(MailTest, RefusalsAndConnectionFailuresAreRaised) {
  struct Case {
    const char* name;
    Mail mail;
    std::vector<std::string> expectedParts;
  };
  Mail refused = PlainMail("refused");
  // The port without login keeps authentication out of this case, so the refused second recipient
  // is the only cause of failure.
  refused.port = server.noLoginPort;
  refused.to += ", recusado@recusado.test";
  Mail wrongPassword = PlainMail("wrong-password");
  wrongPassword.password = "senha-errada";
  Mail noLogin = PlainMail("no-login");
  noLogin.login.clear();
  Mail closed = PlainMail("closed");
  closed.port = ClosedPort();
  const std::vector<Case> cases = {
      {"recipient refused",
       refused,
       {"RCPT failed: 550", "550 5.1.1 Destinatario recusado pelo servidor de teste"}},
      {"wrong password", wrongPassword, {"Login denied", "535 5.7.8"}},
      {"server that requires authentication, no login", noLogin, {"MAIL failed: 530"}},
      {"nothing listening",
       closed,
       {"Failed to connect to " + server.host + " port " + std::to_string(closed.port)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = SendError(c.mail);
    // Only fragments are compared, since the full text can carry details that vary.
    for (const std::string& part : c.expectedParts) {
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    // Neither the wrong password nor the real one may show up in an error text.
    EXPECT_EQ(error.find("senha-errada"), std::string::npos);
    EXPECT_EQ(error.find(server.password), std::string::npos);
    // Cuts the list to its first recipient; without a comma, find gives npos and substr keeps the
    // whole address. For the refused case this shows that one bad recipient stops delivery to the
    // good one too.
    EXPECT_FALSE(FindReceived(server, c.mail.to.substr(0, c.mail.to.find(','))));
  }
}

// Each case pairs an attachment list with the part tree the server should see. Entries are split
// at semicolons and trimmed, missing files are skipped, and an empty entry ends the list, so
// "a.log;;b.log" attaches only a.log. A leading "!" marks an inline image, and a space right after
// it makes the entry count as missing.
TEST_F(MailTest, AttachmentListDecidesTheParts) {
  TempFolder folder;
  const std::string d = folder.path().string();
  WriteFile(folder.path() / "a.log", "conteúdo de a\r\n");
  WriteFile(folder.path() / "b.log", "conteúdo de b\r\n");
  // The explicit length of 11 keeps the zero byte and what follows it, which a plain C string
  // would cut off.
  WriteFile(folder.path() / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\1\2", 11));
  // Holds text, not an image, yet is expected as image/PNG: the subtype comes from the extension,
  // with its case kept. The file without an extension gets an empty subtype.
  WriteFile(folder.path() / "LOGO.PNG", "maiúsculas");
  WriteFile(folder.path() / "imagem", "sem extensão");
  const std::string html = "text/html";
  // Left open on purpose; each case adds its images and the closing bracket.
  const std::string related = "multipart/related[text/html,";
  struct Case {
    std::string list;
    std::string shape;
  };
  // Inline images share the multipart/related part with the HTML, and that part comes before the
  // ordinary files wherever they stand in the list. In the last case a.log is listed first but
  // ends up after both images.
  const std::vector<Case> cases = {
      {"", html},
      {d + "/faltando.log", html},
      {d + "/faltando.log;" + d + "/a.log", "multipart/mixed[text/html,file:a.log]"},
      {d + "/a.log;;" + d + "/b.log", "multipart/mixed[text/html,file:a.log]"},
      {" " + d + "/a.log ; " + d + "/b.log ", "multipart/mixed[text/html,file:a.log,file:b.log]"},
      {d + "/a.log;" + d + "/b.log;", "multipart/mixed[text/html,file:a.log,file:b.log]"},
      {"!", html},
      {"!;" + d + "/a.log", html},
      {"!" + d + "/logo.png", "multipart/mixed[" + related + "image/png<logo.png>]]"},
      {"!" + d + "/LOGO.PNG", "multipart/mixed[" + related + "image/PNG<LOGO.PNG>]]"},
      {"!" + d + "/imagem", "multipart/mixed[" + related + "image/<imagem>]]"},
      {"! " + d + "/logo.png;" + d + "/a.log", "multipart/mixed[text/html,file:a.log]"},
      {"!" + d + "/faltando.png;" + d + "/a.log", "multipart/mixed[text/html,file:a.log]"},
      {"!" + d + "/logo.png;" + d + "/a.log",
       "multipart/mixed[" + related + "image/png<logo.png>],file:a.log]"},
      {d + "/a.log;!" + d + "/logo.png;!" + d + "/LOGO.PNG",
       "multipart/mixed[" + related + "image/png<logo.png>,image/PNG<LOGO.PNG>],file:a.log]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("list '" + c.list + "'");
    Mail m = PlainMail("attach");
    m.attachments = c.list;
    ASSERT_TRUE(Send(m));
    const nlohmann::json msg = Received(m.to)["message"];
    EXPECT_EQ(Shape(msg), c.shape);
    const nlohmann::json text = FindPart(msg, "text/html");
    ASSERT_FALSE(text.is_null());
    EXPECT_EQ(Payload(text), kHtml);
    // The shape check has already settled which parts exist, so an absent one is simply passed
    // over here.
    if (const nlohmann::json a = FindPart(msg, "a.log"); !a.is_null()) {
      EXPECT_EQ(Payload(a), "conteúdo de a\r\n");
    }
    if (const nlohmann::json logo = FindPart(msg, "<logo.png>"); !logo.is_null()) {
      EXPECT_EQ(Payload(logo), std::string("\x89PNG\r\n\x1a\n\0\1\2", 11));
      EXPECT_EQ(logo["disposition"], "inline");
    }
  }
}

TEST_F(MailTest, ReadReceiptHeadersOnlyWhenAsked) {
  const std::string notice = "Confirmação de recebimento do e-email";
  for (const bool receipt : {true, false}) {
    SCOPED_TRACE(receipt ? "receipt asked" : "no receipt");
    Mail m = PlainMail("receipt");
    m.receipt = receipt;
    ASSERT_TRUE(Send(m));
    const nlohmann::json msg = Received(m.to)["message"];
    for (const char* header : {"Disposition-Notification-To", "Return-Receipt-To"}) {
      if (receipt) {
        // The address is that of the default replyTo, but its display name "Suporte" gives way to
        // the notice text.
        EXPECT_EQ(msg["addresses"][header], Boxes({{notice, "suporte@origem.test"}})) << header;
      } else {
        EXPECT_FALSE(Header(msg, header)) << header;
      }
    }
  }
}

}  // namespace
