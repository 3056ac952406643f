// TLS of the catalogue connection against the real test server, which offers TLS
// with a certificate of the test CA (CATALOGUE_CA_FILE) for 127.0.0.1. The test CA
// is not in the system's store: without CA_FILE the certificate is unverifiable,
// which is how a server with a certificate of its own making looks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "integration/freezing_proxy.h"
#include "platform/mysql/mysql_session.h"
#include "platform/mysql/mysql_tls.h"
#include "platform/mysql/mysql_tls_probe.h"

namespace {

// Thirty-one upper-case pairs with a colon and a last one without: the 32 bytes of a SHA-256, 95
// characters in all.
const std::regex kSha256(R"(([0-9A-F]{2}:){31}[0-9A-F]{2})");

// A file that cannot be opened reads as an empty string, so a comparison with the expected content
// fails instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works on the server's own CATALOGUE_DB and creates no database. The first-use file and the
// collected warnings belong to one test, so a certificate remembered in one does not affect the
// next.
class CatalogueTls : public testing::Test {
 protected:
  void SetUp() override {
    const char* ca = std::getenv("CATALOGUE_CA_FILE");
    // Skipping in SetUp keeps the test body from running, so the bodies may dereference server_
    // without a check.
    if (!server_ || !ca) GTEST_SKIP() << "CATALOGUE_* variables (with CATALOGUE_CA_FILE) not set";
    caFile_ = ca;
    // Just the path is set here. Several tests check that the file does not exist, so nothing may
    // create it beforehand.
    knownServers_ = tmp_.Make("home") / "known_servers";
    server_->knownServersFile = knownServers_;
    // The parameter sets made by With() are copies that carry this callback, so the warnings of
    // every session in a test end up in the same list.
    server_->warning = [this](const std::string& line) { warnings_.push_back(line); };
    // The form in which a server is named in the first-use file, port included: the same host
    // behind a proxy's port is another entry.
    serverName_ = "mysql://" + server_->host + ":" + server_->port;
  }

  // Returns a copy, so a test can change the port, the CA file or the time limit without touching
  // server_.
  MySqlParams With(MySqlTlsMode mode, bool trustTestCa) const {
    MySqlParams params = *server_;
    params.tls = mode;
    if (trustTestCa) params.caFile = caFile_;
    return params;
  }

  // The cipher of the session's TLS; empty when it is plain.
  static std::string Cipher(MySqlSession& session) {
    // The server reports this status variable for the asking session itself, which makes it proof
    // of what was negotiated and not of what was requested.
    return session.Query("SHOW SESSION STATUS LIKE 'Ssl_cipher'").Field(0, "Value");
  }

  // For connections that must be refused. If one succeeds, the test is marked as failed and the
  // empty text lets the caller's comparison run on; exceptions other than MySqlError pass through.
  std::string FailureOf(const MySqlParams& params) {
    try {
      MySqlSession session(params);
    } catch (const MySqlError& e) {
      return e.what();
    }
    ADD_FAILURE() << "connected";
    return "";
  }

  std::optional<MySqlParams> server_ = TestCatalogue::ServerFromEnvironment();
  std::string caFile_;
  TempFolder tmp_;
  std::filesystem::path knownServers_;
  std::string serverName_;
  std::vector<std::string> warnings_;
};

TEST_F(CatalogueTls, ModesGiveTlsOrPlainAsAsked) {
  struct Case {
    const char* name;
    MySqlTlsMode mode;
    bool trustTestCa;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"Required with CA_FILE", MySqlTlsMode::kRequired, true, true},
      {"Auto with CA_FILE", MySqlTlsMode::kAuto, true, true},
      {"Off", MySqlTlsMode::kOff, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlSession session(With(c.mode, c.trustTestCa));
    // Compares two booleans: for "Off" the cipher is empty and !c.tls is true, for the TLS cases
    // both sides are false.
    EXPECT_EQ(Cipher(session).empty(), !c.tls);
  }
  // A certificate that verifies is not one to remember.
  EXPECT_FALSE(std::filesystem::exists(knownServers_));
  // Nothing clears the list between the cases, so one check after the loop covers all three
  // connections.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(CatalogueTls, RequiredRefusesAnUnverifiableCertificateNamingItsFingerprint) {
  const std::string message = FailureOf(With(MySqlTlsMode::kRequired, false));
  // rfind with start position 0 can match at the beginning alone, so this tests the prefix and
  // leaves the fingerprint after it free.
  EXPECT_EQ(message.rfind("O certificado do servidor MySQL " + server_->host +
                              " não pôde ser verificado (self-signed certificate in "
                              "certificate chain); impressão digital SHA-256 ",
                          0),
            0u)
      << message;
  // The real fingerprint is not known in advance, so its form is checked and not its value.
  EXPECT_TRUE(std::regex_search(message, kSha256)) << message;
  EXPECT_FALSE(std::filesystem::exists(knownServers_));
}

// Three stages on one set of parameters: an unknown certificate, the same one again, and a
// different one on record. What carries over between them is the first-use file; the warnings add
// up over all stages.
TEST_F(CatalogueTls, AutoTrustsAnUnverifiableCertificateOnFirstUseOnly) {
  const MySqlParams params = With(MySqlTlsMode::kAuto, false);
  {
    MySqlSession first(params);
    EXPECT_FALSE(Cipher(first).empty());
  }
  // Fatal, since the next lines read warnings_[0].
  ASSERT_EQ(warnings_.size(), 1u);
  std::smatch fingerprint;
  ASSERT_TRUE(std::regex_search(warnings_[0], fingerprint, kSha256)) << warnings_[0];
  EXPECT_EQ(warnings_[0], "{warning} Certificado do servidor MySQL " + server_->host +
                              " aceito na primeira conexão: " + fingerprint.str());
  // The whole file is compared: one line with the server's name, a blank and the fingerprint, the
  // same value as in the warning.
  EXPECT_EQ(ReadFile(knownServers_), serverName_ + " " + fingerprint.str() + "\n");
  // The mask drops the set-id and sticky bits; what remains must be 0600, readable and writable by
  // the owner alone.
  EXPECT_EQ(std::filesystem::status(knownServers_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The same certificate again: accepted without a word.
  {
    MySqlSession again(params);
    EXPECT_FALSE(Cipher(again).empty());
  }
  EXPECT_EQ(warnings_.size(), 1u);

  // Another certificate remembered for the server: refused, naming both and the line.
  const std::string old = "AA:" + fingerprint.str().substr(3);
  std::ofstream(knownServers_, std::ios::trunc) << "# kept\n" << serverName_ << " " << old << "\n";
  EXPECT_EQ(FailureOf(params), "O certificado do servidor MySQL " + server_->host + " mudou (" +
                                   fingerprint.str() + " em vez de " + old +
                                   "): apague a linha de " + serverName_ + " em " +
                                   knownServers_.string() + " para aceitar o novo");
  // The refusal leaves the file as it was, comment line included: accepting the new certificate
  // takes a person who deletes the line.
  EXPECT_EQ(ReadFile(knownServers_), "# kept\n" + serverName_ + " " + old + "\n");
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(CatalogueTls, AutoWithoutAFirstUseFileRefusesAsRequired) {
  MySqlParams params = With(MySqlTlsMode::kAuto, false);
  // With no file to remember a certificate in, there is no first use to trust, so Auto has to
  // refuse what it cannot verify.
  params.knownServersFile.clear();
  EXPECT_NE(FailureOf(params).find("não pôde ser verificado"), std::string::npos);
}

TEST_F(CatalogueTls, UnreadableCaFileFailsNamingIt) {
  MySqlParams params = With(MySqlTlsMode::kAuto, true);
  // Auto may fall back on first use for an unknown certificate, but not for a CA file that was
  // configured and cannot be read.
  params.caFile += ".missing";
  EXPECT_EQ(FailureOf(params), "Não foi possível ler o arquivo " + params.caFile);
}

// Someone between the program and the server hides the server's offer of TLS.
TEST_F(CatalogueTls, AGreetingWithoutTlsIsPlainOnlyWhereThatIsAllowed) {
  // The server itself still offers TLS; the offer is missing only on the way through this proxy.
  const FreezingProxy proxy(server_->host, server_->port, {"--strip-mysql-tls"},
                            tmp_.Make("proxy"));
  const std::string port = std::to_string(proxy.Port());
  const std::string proxied = "mysql://" + server_->host + ":" + port;
  struct Case {
    const char* name;
    MySqlTlsMode mode;
    std::string knownLine;  // the first-use file's content
    std::string failure;    // empty: connected, plain
  };
  // "AA:BB" need not be a real fingerprint: without TLS there is no certificate to compare, and
  // the mere entry for this host and port shows that TLS was there before.
  const std::vector<Case> cases = {
      {"Off", MySqlTlsMode::kOff, "", ""},
      {"Auto, server never seen with TLS", MySqlTlsMode::kAuto, "", ""},
      {"Required", MySqlTlsMode::kRequired, "",
       "O servidor MySQL " + server_->host + " não oferece TLS ([MYSQL_BACKUP] TLS=Required)"},
      {"Auto, certificate trusted before", MySqlTlsMode::kAuto, proxied + " AA:BB\n",
       "O servidor MySQL " + server_->host + " deixou de oferecer TLS: apague a linha de " +
           proxied + " em " + knownServers_.string() + " para aceitar a conexão sem TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so a line written for one cannot decide another.
    std::filesystem::remove(knownServers_);
    if (!c.knownLine.empty()) std::ofstream(knownServers_) << c.knownLine;
    // The test CA is given in all cases, so a refusal here comes from the missing TLS and not from
    // an unverifiable certificate.
    MySqlParams params = With(c.mode, true);
    params.port = port;
    if (c.failure.empty()) {
      MySqlSession session(params);
      EXPECT_EQ(Cipher(session), "");
    } else {
      EXPECT_EQ(FailureOf(params), c.failure);
    }
    EXPECT_TRUE(warnings_.empty());
  }
}

// A server that falls silent after its greeting, during the probe's handshake:
// the probe gives up within the silence limit, and a certificate remembered for
// the server is reported as unread rather than as the connection's refusal.
TEST_F(CatalogueTls, AProbeThatStallsGivesUpWithinTheSilenceLimit) {
  const FreezingProxy proxy(server_->host, server_->port,
                            {"--freeze-connection", "1", "--after-replies", "1"},
                            tmp_.Make("proxy"));
  const std::string port = std::to_string(proxy.Port());
  const std::string proxied = "mysql://" + server_->host + ":" + port;
  // The entry matters for the expected message: it speaks of a certificate that could not be
  // compared with the one accepted before.
  std::ofstream(knownServers_) << proxied << " AA:BB\n";
  MySqlParams params = With(MySqlTlsMode::kAuto, false);
  params.port = port;
  params.silenceLimit = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf(params), "O certificado do servidor MySQL " + server_->host + " (" + proxied +
                                   ") não pôde ser lido para compará-lo ao aceito antes: "
                                   "sem resposta no tempo limite");
  const auto waited = std::chrono::steady_clock::now() - start;
  // Shows that the proxy really froze the connection, so the failure is the silence and not some
  // earlier error.
  EXPECT_TRUE(proxy.FrozenAt().has_value());
  // The limit is 2 s. The lower bound, with 100 ms of tolerance, shows that the wait took place;
  // the upper one leaves a slow machine room while still catching a wait without end.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_TRUE(warnings_.empty());
}

// The real connection's own check of the certificate, apart from the probe: a
// Connector/C connection with only the options the two setters give.
TEST_F(CatalogueTls, TheConnectionItselfChecksTheCertificate) {
  // Supplies the SHA-1 for the pinning cases and confirms first that the certificate verifies with
  // the test CA, on which the cases with roots rely.
  const auto probe =
      ProbeMySqlTls(server_->host, std::stoul(server_->port), caFile_, std::chrono::seconds(10));
  ASSERT_TRUE(probe && probe->offersTls && probe->verified);
  std::string wrongSha1 = probe->sha1;
  // Changes one digit so that the result surely differs: "3F..." becomes "AF...", and "A1..."
  // becomes "B1...".
  wrongSha1[0] = wrongSha1[0] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    // Called between mysql_init and mysql_real_connect, because the client library reads its
    // options when it connects.
    std::function<void(MYSQL*)> setUp;
    std::string failure;  // part of the client's message; empty: connected over TLS
    std::string host;     // empty: the server's own
  };
  const std::vector<Case> cases = {
      {"pinned to another SHA-1", [&](MYSQL* m) { PinMySqlCertificate(m, wrongSha1); },
       "Fingerprint verification of server certificate failed", ""},
      {"pinned to its SHA-1", [&](MYSQL* m) { PinMySqlCertificate(m, probe->sha1); }, "", ""},
      {"roots without the test CA", [](MYSQL* m) { VerifyMySqlCertificateByRoots(m, ""); },
       "self-signed certificate in certificate chain", ""},
      {"roots with the test CA", [&](MYSQL* m) { VerifyMySqlCertificateByRoots(m, caFile_); }, "",
       ""},
      // The server's address written in a form its certificate does not name: the
      // chain verifies, the name does not.
      {"roots with the test CA, another name",
       [&](MYSQL* m) { VerifyMySqlCertificateByRoots(m, caFile_); },
       "Validation of SSL server certificate failed", "127.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle needs mysql_close even after a failed connection, and the ASSERTs below return
    // early; the smart pointer covers both.
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), mysql_close);
    ASSERT_TRUE(mysql);
    // Without this the client library may take the Unix socket for the host "localhost".
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &tcp);
    c.setUp(mysql.get());
    const bool connected =
        mysql_real_connect(mysql.get(), (c.host.empty() ? server_->host : c.host).c_str(),
                           server_->user.c_str(), server_->password.c_str(),
                           server_->database.c_str(), std::stoul(server_->port), nullptr,
                           0) != nullptr;
    if (!c.failure.empty()) {
      EXPECT_FALSE(connected);
      const std::string message = mysql_error(mysql.get());
      // The client library puts its own words around the reason, so a part of the message is
      // looked for.
      EXPECT_NE(message.find(c.failure), std::string::npos) << message;
      continue;
    }
    ASSERT_TRUE(connected) << mysql_error(mysql.get());
    ASSERT_EQ(mysql_query(mysql.get(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), 0);
    // Declared after the connection and so freed before it is closed.
    const std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(
        mysql_store_result(mysql.get()), mysql_free_result);
    ASSERT_TRUE(result);
    const MYSQL_ROW row = mysql_fetch_row(result.get());
    // The row holds the variable's name in row[0] and its value in row[1].
    ASSERT_TRUE(row && row[1]);
    EXPECT_STRNE(row[1], "");
  }
}

}  // namespace
