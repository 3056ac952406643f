// The FTP client over TLS against the TLS servers of scripts/services/ftps.sh:
// Debian's vsftpd, which requires TLS for the login and the data and a data
// connection that reuses the control connection's TLS session, with a
// certificate of the test CA; a test server with a certificate of the test CA
// for another host name; and the test server of tests/fixtures with TLS
// required and a self-signed certificate (also cut after half a file, and slow).
// They serve the home folder of ftp.sh, where FtpTestArea puts the files.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"
#include "integration/private_ftp_server.h"
#include "platform/net/ftp_client.h"
#include "platform/os/known_servers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string TextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The key of a PEM certificate in curl's "sha256//" form, computed here from the
// file the server was given.
std::string KeyOfCertificate(const fs::path& pem) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(pem.c_str(), "r"), std::fclose);
  if (!file) return {};
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                              X509_free);
  if (!cert) return {};
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  const std::string key = PublicKeyPin(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return key;
}

// The TLS servers of ftps.sh, or none (the test is skipped) without its variables.
struct TlsServers {
  std::string host = EnvOrEmpty("FTPS_HOST");
  std::string vsftpd = host + ":" + EnvOrEmpty("FTPS_VSFTPD_PORT");
  std::string vsftpdUser = EnvOrEmpty("FTPS_VSFTPD_USER"),
              vsftpdPassword = EnvOrEmpty("FTPS_VSFTPD_PASSWORD");
  std::string self = host + ":" + EnvOrEmpty("FTPS_SELF_PORT");
  std::string selfCut = host + ":" + EnvOrEmpty("FTPS_SELF_CUT_PORT");
  std::string selfSlow = host + ":" + EnvOrEmpty("FTPS_SELF_SLOW_PORT");
  std::string otherName = host + ":" + EnvOrEmpty("FTPS_OTHER_NAME_PORT");
  std::string dropped = host + ":" + EnvOrEmpty("FTPS_DROPPED_PORT");
  fs::path droppedLog = EnvOrEmpty("FTPS_DROPPED_LOG");
  std::string user = EnvOrEmpty("FTPS_USER"), password = EnvOrEmpty("FTPS_PASSWORD");
  fs::path vsftpdLog = EnvOrEmpty("FTPS_VSFTPD_LOG");
  fs::path caFile = EnvOrEmpty("TEST_CA_FILE");
  std::string vsftpdKey = KeyOfCertificate(caFile.parent_path() / "ftps-localhost.pem");
  std::string selfKey = KeyOfCertificate(caFile.parent_path() / "ftps-self.pem");
  std::string otherNameKey = KeyOfCertificate(caFile.parent_path() / "ftps-other.pem");

  bool Available() const { return !host.empty() && !caFile.empty(); }
};

// Another valid key, of no server here.
const std::string kOtherKey = "sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";

class FtpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!servers_.Available()) GTEST_SKIP() << "no FTPS_* variables: scripts/services/ftps.sh";
    if (!area_.Available()) GTEST_SKIP() << "no FTP_* variables: scripts/services/ftp.sh";
    known_ = tmp_.path() / "known_servers";
  }

  FtpSettings Vsftpd() const {
    return {servers_.vsftpd, servers_.vsftpdUser, servers_.vsftpdPassword, true};
  }
  FtpSettings Self(const std::string& server) const {
    return {server, servers_.user, servers_.password, true};
  }
  FtpTlsSettings Tls(FtpTlsMode mode, std::string pin = "", bool withCa = false) const {
    return {mode, std::move(pin), withCa ? servers_.caFile.string() : "", known_};
  }

  // Downloads `name` of the area; the error's message, or "" when it came whole.
  std::string Fetch(FtpClient& ftp, const std::string& name, const std::string& content,
                    const FtpClient::Progress& progress = {},
                    const FtpClient::RetryNotice& onRetry = {}) {
    const fs::path local = tmp_.path() / ("got_" + std::to_string(++fetches_));
    try {
      ftp.Download(area_.Folder() + "/" + name, local, progress, onRetry);
    } catch (const FtpError& error) {
      EXPECT_FALSE(fs::exists(local) && fs::file_size(local) > 0) << error.what();
      return error.what();
    }
    EXPECT_EQ(TextOf(local), content);
    return "";
  }

  std::string VsftpdLog() const { return TextOf(servers_.vsftpdLog); }

  TlsServers servers_;
  FtpTestArea area_;
  TempFolder tmp_;
  fs::path known_;
  int fetches_ = 0;
};

// Whom the client trusts: the CA file, a pin, a key remembered on first use, and
// what it refuses, with the message that says why and the known-servers file as
// it must be afterwards.
struct TrustCase {
  const char* name;
  const char* server;  // "vsftpd", "self" (self-signed) or "other" (a CA's, another name)
  FtpTlsMode mode;
  bool withCa;          // TEST_CA_FILE as CA_FILE
  const char* pin;      // "self", "vsftpd", "other" or ""
  const char* knownAs;  // the key in the file before: "self", "other" or ""
  const char* error;    // the start of the message; "" when the download succeeds
  bool firstUse;        // a first-use warning and the key in the file afterwards
};

class FtpTlsTrust : public FtpTls, public ::testing::WithParamInterface<TrustCase> {
 protected:
  std::string KeyNamed(const std::string& which) const {
    if (which == "self") return servers_.selfKey;
    if (which == "vsftpd") return servers_.vsftpdKey;
    if (which == "other") return kOtherKey;
    if (which == "otherName") return servers_.otherNameKey;
    if (which == "bad") return "sha256//curto=";
    return "";
  }
};

TEST_P(FtpTlsTrust, DecidesBeforeTheLogin) {
  const TrustCase& c = GetParam();
  ASSERT_FALSE(servers_.selfKey.empty());
  ASSERT_FALSE(servers_.vsftpdKey.empty());
  ASSERT_FALSE(servers_.otherNameKey.empty());
  const std::string which = c.server;
  const bool vsftpd = which == "vsftpd";
  const std::string server = vsftpd            ? servers_.vsftpd
                             : which == "self" ? servers_.self
                                               : servers_.otherName;
  const std::string knownName = "ftp://" + server;
  if (*c.knownAs) KnownServers(known_).Remember(knownName, KeyNamed(c.knownAs));
  const std::string before = TextOf(known_);
  area_.Put("base.fbk", "conteúdo do backup");

  FtpClient ftp;
  ftp.Configure(vsftpd ? Vsftpd() : Self(server), Tls(c.mode, KeyNamed(c.pin), c.withCa));
  const std::string error = Fetch(ftp, "base.fbk", "conteúdo do backup");

  const std::string shownKey = KeyNamed(which == "other" ? "otherName" : which);
  std::string expected = c.error;
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{KEY}", shownKey},
                                    {"{KNOWN}", KeyNamed(c.knownAs)},
                                    {"{PIN}", KeyNamed(c.pin)},
                                    {"{FILE}", known_.string()},
                                    {"{H}", server}}) {
    for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at))
      expected.replace(at, mark.size(), value), at += value.size();
  }
  if (*c.error) {
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  } else {
    EXPECT_EQ(error, "");
  }
  const std::vector<std::string> notices = ftp.TakeNotices();
  if (c.firstUse) {
    EXPECT_EQ(notices, std::vector<std::string>{"{warning} Certificado do servidor FTP " + server +
                                                " aceito na primeira conexão: " + shownKey});
    EXPECT_EQ(TextOf(known_), knownName + " " + shownKey + "\n");
  } else {
    EXPECT_EQ(notices, std::vector<std::string>{});
    EXPECT_EQ(TextOf(known_), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpTlsTrust,
    ::testing::Values(
        TrustCase{"CaFileVouchesForTheServer", "vsftpd", FtpTlsMode::kRequired, true, "", "", "",
                  false},
        TrustCase{"CaFileAndTheRightPin", "vsftpd", FtpTlsMode::kAuto, true, "vsftpd", "", "",
                  false},
        TrustCase{"PinOverridesTheCaFile", "vsftpd", FtpTlsMode::kAuto, true, "other", "",
                  "O certificado do servidor FTP {H} não tem a chave de FTP_TLS_PIN ({KEY} em vez "
                  "de {PIN})",
                  false},
        TrustCase{"WithoutTheCaFileTheKeyIsTrustedOnFirstUse", "vsftpd", FtpTlsMode::kAuto, false,
                  "", "", "", true},
        TrustCase{"SelfSignedFirstUse", "self", FtpTlsMode::kAuto, false, "", "", "", true},
        TrustCase{"SelfSignedSameKeyAccepted", "self", FtpTlsMode::kAuto, false, "", "self", "",
                  false},
        TrustCase{"SelfSignedChangedKeyRefused", "self", FtpTlsMode::kAuto, false, "", "other",
                  "O certificado do servidor FTP {H} mudou ({KEY} em vez de {KNOWN}): apague a "
                  "linha de {H} em {FILE} para aceitar o novo",
                  false},
        TrustCase{"RequiredRefusesAnUnknownKeyNamingIt", "self", FtpTlsMode::kRequired, false, "",
                  "", "O certificado do servidor FTP {H} não é confiável (", false},
        TrustCase{"RequiredTakesThePinnedKey", "self", FtpTlsMode::kRequired, false, "self", "", "",
                  false},
        TrustCase{"ACaCertificateForAnotherNameIsNotTrusted", "other", FtpTlsMode::kRequired, true,
                  "", "",
                  "O certificado do servidor FTP {H} não é confiável (IP address mismatch): para "
                  "aceitá-lo, use FTP_TLS_PIN={KEY}",
                  false},
        TrustCase{"ACaCertificateForAnotherNameIsTrustedOnFirstUse", "other", FtpTlsMode::kAuto,
                  true, "", "", "", true},
        // Required trusts a verified chain or a pin, never a key kept on first use.
        TrustCase{"RequiredRefusesAKeyKeptOnFirstUse", "self", FtpTlsMode::kRequired, false, "",
                  "self", "O certificado do servidor FTP {H} não é confiável (", false},
        TrustCase{"AMalformedPinIsNamed", "vsftpd", FtpTlsMode::kAuto, true, "bad", "",
                  "FTP_TLS_PIN inválido: sha256//curto=", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpTls, RequiredRefusalNamesTheKeyToPin) {
  FtpClient ftp;
  ftp.Configure(Self(servers_.self), Tls(FtpTlsMode::kRequired));
  EXPECT_THROW(
      {
        try {
          ftp.Connect();
        } catch (const FtpError& error) {
          const std::string text = error.what();
          const std::string end = "): para aceitá-lo, use FTP_TLS_PIN=" + servers_.selfKey;
          ASSERT_GE(text.size(), end.size());
          EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
          throw;
        }
      },
      FtpError);
  EXPECT_FALSE(fs::exists(known_));
}

// vsftpd requires TLS on both channels and a data connection that resumes the
// control connection's session: two files on one login prove both, and its log
// shows PROT P and one login.
TEST_F(FtpTls, VsftpdWithSessionReuseServesFilesOverOneLogin) {
  const std::string first = PatternBytes(3 * 1024 * 1024, 7), second = PatternBytes(1000, 8);
  area_.Put("um.fbk", first);
  area_.Put("dois.fbk", second);
  const std::size_t logStart = VsftpdLog().size();
  // vsftpd logs an anonymous login's password: this one marks this test's logins.
  FtpSettings settings = Vsftpd();
  settings.password = "reuso-" + area_.Folder() + "@teste";
  FtpClient ftp;
  ftp.Configure(settings, Tls(FtpTlsMode::kAuto, "", true));
  ftp.Connect();
  EXPECT_EQ(ftp.Size(area_.Folder() + "/um.fbk"), static_cast<std::int64_t>(first.size()));
  EXPECT_EQ(Fetch(ftp, "um.fbk", first), "");
  EXPECT_EQ(Fetch(ftp, "dois.fbk", second), "");
  EXPECT_EQ(ftp.TakeNotices(), std::vector<std::string>{});

  const std::string log = VsftpdLog().substr(logStart);
  const auto count = [&log](const std::string& part) {
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("OK LOGIN: Client \"127.0.0.1\", anon password \"" + settings.password + "\""),
            1u)
      << log;
  EXPECT_GE(count("\"PROT P\""), 1u) << log;
  EXPECT_EQ(count("OK DOWNLOAD: Client \"127.0.0.1\", \"/" + area_.Folder() + "/um.fbk\""), 1u)
      << log;
  EXPECT_EQ(count("OK DOWNLOAD: Client \"127.0.0.1\", \"/" + area_.Folder() + "/dois.fbk\""), 1u)
      << log;
  // A data connection without the control connection's TLS session is refused
  // with "522 SSL connection failed: session reuse required".
  EXPECT_EQ(count("session reuse required"), 0u) << log;
}

// The cut server over TLS: the download goes on from the half it has (REST) on a
// new TLS login, and fetches nothing twice.
TEST_F(FtpTls, ACutTransferResumesOverTls) {
  const std::string content = PatternBytes(2 * 1024 * 1024, 3);
  area_.Put("cortado.fbk", content);
  FtpClient ftp;
  FtpRetryPolicy policy;
  policy.pauses = {50ms, 50ms, 50ms};
  policy.stallTimeout = 2s;
  ftp.SetRetryPolicy(policy);
  ftp.Configure(Self(servers_.selfCut), Tls(FtpTlsMode::kRequired, servers_.selfKey));
  std::vector<FtpRetry> retries;
  EXPECT_EQ(Fetch(ftp, "cortado.fbk", content, {},
                  [&](const FtpRetry& retry) { retries.push_back(retry); }),
            "");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].offset, static_cast<std::int64_t>(content.size() / 2));
  EXPECT_FALSE(retries[0].fileChanged);
  const std::string log = area_.LogSinceStart();  // the plain server's log: untouched
  EXPECT_EQ(log.find("cortado.fbk"), std::string::npos);
}

// A server that spoke TLS and, on the reconnection after a cut, refuses AUTH (as a
// man in the middle would): the client does not go on in clear, and sends neither
// the user nor the password on that connection.
TEST_F(FtpTls, NoPlainSessionAfterATlsOneInTheSameRun) {
  const std::string content = PatternBytes(1024 * 1024, 4);
  area_.Put("rebaixado.fbk", content);
  const std::size_t logStart = TextOf(servers_.droppedLog).size();
  FtpClient ftp;
  FtpRetryPolicy policy;
  policy.pauses = {50ms, 50ms, 50ms};
  ftp.SetRetryPolicy(policy);
  ftp.Configure(Self(servers_.dropped), Tls(FtpTlsMode::kAuto, servers_.otherNameKey));
  std::string error;
  try {
    ftp.Download(area_.Folder() + "/rebaixado.fbk", tmp_.path() / "rebaixado.fbk");
  } catch (const FtpError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "O servidor FTP " + servers_.dropped +
                       " deixou de oferecer o TLS que ofereceu antes nesta execução: usuário e "
                       "senha não foram enviados");
  // The half fetched over TLS stays, as after any failed download.
  EXPECT_EQ(TextOf(tmp_.path() / "rebaixado.fbk"), content.substr(0, content.size() / 2));
  EXPECT_EQ(ftp.TakeNotices(), std::vector<std::string>{});
  const std::string log = TextOf(servers_.droppedLog).substr(logStart);
  std::size_t users = 0;
  for (auto at = log.find("<- USER"); at != std::string::npos; at = log.find("<- USER", at + 1))
    ++users;
  EXPECT_EQ(users, 1u) << log;
  EXPECT_NE(log.find("-> 502 AUTH not available."), std::string::npos) << log;
}

// Stop in the middle of a TLS transfer ends it at once, with the canceled error.
TEST_F(FtpTls, StopMidTransferOverTls) {
  area_.Put("lento.fbk", PatternBytes(8 * 1024 * 1024, 5));
  KnownServers(known_).Remember("ftp://" + servers_.selfSlow, servers_.selfKey);
  FtpClient ftp;
  ftp.Configure(Self(servers_.selfSlow), Tls(FtpTlsMode::kAuto));
  std::int64_t seen = 0;
  const auto started = std::chrono::steady_clock::now();
  const fs::path local = tmp_.path() / "lento.fbk";
  EXPECT_THROW(ftp.Download(area_.Folder() + "/lento.fbk", local,
                            [&](std::int64_t done, std::int64_t) {
                              seen = done;
                              return done < 256 * 1024;
                            }),
               FtpTransferCanceled);
  EXPECT_GE(seen, 256 * 1024);
  EXPECT_LT(seen, 8 * 1024 * 1024);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A server without TLS: Auto logs in as before, with one warning per
// configuration however many logins; Required sends neither the user nor the
// password; Off never asks for TLS.
TEST_F(FtpTls, PlainServerUnderEachMode) {
  PrivateFtpServer server;
  server.Put("base.fbk", "abc");
  const std::string warning = "{warning} O servidor FTP " + server.PlainServer() +
                              " não oferece TLS: usuário e senha seguem sem criptografia";
  const FtpSettings settings{server.PlainServer(), server.User(), server.Password(), true};
  const auto fetch = [&](FtpClient& ftp) {
    ftp.Download("base.fbk", tmp_.path() / ("plain_" + std::to_string(++fetches_)));
  };

  FtpClient required;
  required.Configure(settings, Tls(FtpTlsMode::kRequired));
  try {
    required.Connect();
    ADD_FAILURE() << "logged in without TLS";
  } catch (const FtpError& error) {
    EXPECT_EQ(std::string(error.what()),
              "O servidor FTP " + server.PlainServer() + " não oferece TLS (FTP_TLS=Required)");
  }
  std::string log = server.Log();
  EXPECT_NE(log.find("<- AUTH TLS"), std::string::npos) << log;
  EXPECT_EQ(log.find("<- USER"), std::string::npos) << log;
  EXPECT_EQ(log.find("<- PASS"), std::string::npos) << log;

  FtpClient automatic;
  automatic.Configure(settings, Tls(FtpTlsMode::kAuto));
  fetch(automatic);
  automatic.Disconnect();
  fetch(automatic);  // a second login of the same run
  EXPECT_EQ(automatic.TakeNotices(), std::vector<std::string>{warning});
  automatic.Configure(settings, Tls(FtpTlsMode::kAuto));  // the next run warns again
  fetch(automatic);
  EXPECT_EQ(automatic.TakeNotices(), std::vector<std::string>{warning});

  const std::size_t before = server.Log().size();
  FtpClient off;
  off.Configure(settings, Tls(FtpTlsMode::kOff));
  fetch(off);
  EXPECT_EQ(off.TakeNotices(), std::vector<std::string>{});
  log = server.Log().substr(before);
  EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
  EXPECT_NE(log.find("<- PASS"), std::string::npos) << log;
}

// A server that spoke TLS before (its key kept on first use, or pinned) gets no
// plain session under Auto when it stops offering TLS: neither the user nor the
// password is sent.
TEST_F(FtpTls, AServerKnownForTlsThatStopsOfferingItIsRefused) {
  PrivateFtpServer server;
  server.Put("base.fbk", "abc");
  const FtpSettings settings{server.PlainServer(), server.User(), server.Password(), true};
  const std::string known = "ftp://" + server.PlainServer();
  KnownServers(known_).Remember(known, servers_.selfKey);
  const struct {
    const char* name;
    std::string pin;
    std::string message;
  } cases[] = {
      {"known", "",
       "O servidor FTP " + server.PlainServer() + " deixou de oferecer TLS: apague a linha de " +
           known + " em " + known_.string() + " para aceitar a conexão sem TLS"},
      {"pinned", servers_.selfKey,
       "O servidor FTP " + server.PlainServer() + " não oferece TLS (FTP_TLS_PIN)"},
  };
  for (const auto& c : cases) {
    FtpClient ftp;
    ftp.Configure(settings, Tls(FtpTlsMode::kAuto, c.pin));
    try {
      ftp.Connect();
      ADD_FAILURE() << c.name << ": logged in without TLS";
    } catch (const FtpError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    EXPECT_EQ(ftp.TakeNotices(), std::vector<std::string>{}) << c.name;
  }
  const std::string log = server.Log();
  EXPECT_NE(log.find("<- AUTH TLS"), std::string::npos) << log;
  EXPECT_EQ(log.find("<- USER"), std::string::npos) << log;
  EXPECT_EQ(log.find("<- PASS"), std::string::npos) << log;
}

// Through an HTTP proxy libcurl would carry the login in a plain HTTP request,
// whatever the TLS setting: a proxy named by the environment is never used (the
// one named here does not answer).
TEST_F(FtpTls, ProxiesOfTheEnvironmentAreNotUsed) {
  const ScopedEnv ftpProxy("ftp_proxy", std::string("http://127.0.0.1:9"));
  const ScopedEnv allProxy("all_proxy", std::string("http://127.0.0.1:9"));
  area_.Put("base.fbk", "conteúdo do backup");
  FtpClient ftp;
  ftp.Configure(Vsftpd(), Tls(FtpTlsMode::kRequired, "", true));
  EXPECT_EQ(Fetch(ftp, "base.fbk", "conteúdo do backup"), "");
}

TEST(FtpTlsMode, ReadsTheThreeValuesInAnyCaseAndATypoAsAuto) {
  const struct {
    const char* text;
    FtpTlsMode mode;
    bool known;
  } cases[] = {{"Auto", FtpTlsMode::kAuto, true},      {" required ", FtpTlsMode::kRequired, true},
               {"OFF", FtpTlsMode::kOff, true},        {"", FtpTlsMode::kAuto, false},
               {"Requried", FtpTlsMode::kAuto, false}, {"no", FtpTlsMode::kAuto, false}};
  for (const auto& c : cases) {
    bool known = !c.known;
    EXPECT_EQ(ParseFtpTlsMode(c.text, &known), c.mode) << c.text;
    EXPECT_EQ(known, c.known) << c.text;
  }
}

}  // namespace
