// The FTP client against the test FTP server (scripts/services/ftp.sh): sizes,
// downloads, failures, the kept connection and both transfer modes.

#include "platform/net/ftp_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's remote folder, local
// folder or kept connection.
class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the tests use `area`
    // without checking it again.
    if (!area.Available()) GTEST_SKIP();
    ftp.Configure(Settings(area.Server()));
  }

  // The login stays the same for each listener; only "host:port" and the transfer mode vary.
  FtpSettings Settings(const std::string& server, bool passive = true) const {
    return {server, area.User(), area.Password(), passive};
  }
  // The result has no leading slash, e.g. "t1234_1/arquivo.zip", so it is relative to the login
  // folder.
  std::string Remote(const std::string& name) const { return area.Folder() + "/" + name; }

  FtpTestArea area;
  TempFolder local;
  FtpClient ftp;
};

TEST_F(FtpClientTest, SizeOfRemoteFiles) {
  area.Put("arquivo.zip", PatternBytes(1000));
  area.Put("vazio.zip", "");
  // The size is 5368709127 bytes; cut to 32 bits it would come out as 1073741831. The operand is
  // 64 bits wide before the shift because 5 << 30 does not fit in an int. The file is sparse, so
  // this costs no 5 GiB write.
  area.PutSparse("grande.zip", (std::int64_t{5} << 30) + 7);  // over 4 GiB
  struct Case {
    std::string server;
    std::string remotePath;
    std::int64_t size;
  };
  // -1 stands for "no size known", whether the file is missing or the server cannot answer, and
  // must stay distinct from the 0 of an empty file. None of these cases may throw.
  const std::vector<Case> cases = {
      {area.Server(), Remote("arquivo.zip"), 1000},
      {area.Server(), "/" + Remote("arquivo.zip"), 1000},  // from the server's root
      {area.Server(), Remote("vazio.zip"), 0},
      {area.Server(), Remote("grande.zip"), (std::int64_t{5} << 30) + 7},
      {area.Server(), Remote("nao_existe.zip"), -1},
      {area.Server(), Remote("pasta_que_nao_existe/arquivo.zip"), -1},
      {area.NoSizeServer(), Remote("arquivo.zip"), -1},  // SIZE not understood
      {area.NoSizeServer(), Remote("nao_existe.zip"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.remotePath);
    // One client goes through all the cases, so new settings must take effect even after earlier
    // requests. If it stayed on the plain server, the first NoSizeServer case would give 1000
    // instead of -1.
    ftp.Configure(Settings(c.server));
    EXPECT_EQ(ftp.Size(c.remotePath), c.size);
  }
}

TEST_F(FtpClientTest, DownloadsTheBytesOfNamesThatNeedEscaping) {
  // Names with characters that mean something in a URL or are not ASCII.
  const std::vector<std::string> names = {"simples.zip", "com espaço.zip", "a#b?c%41.zip",
                                          "sub pasta/ação_FBK.zip", "barra\\invertida.zip"};
  unsigned seed = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Length and seed both change with the name (70001 bytes for the first, 70005 for the last),
    // so fetching the wrong file cannot pass the comparison.
    const std::string content = PatternBytes(70000 + seed, seed);
    area.Put(name, content);
    // The local name is plain ("saida1", "saida2"), which leaves the remote name as the only thing
    // under test. The seed may advance only here, after the content was made from it.
    const fs::path target = local.path() / ("saida" + std::to_string(seed++));
    ftp.Download(Remote(name), target);
    EXPECT_EQ(ReadFile(target), content);
  }
}

TEST_F(FtpClientTest, DownloadOfAnEmptyFileLeavesAnEmptyFile) {
  area.Put("vazio.zip", "");
  const fs::path target = local.path() / "vazio.zip";
  ftp.Download(Remote("vazio.zip"), target);
  // This is an ASSERT because fs::file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FtpClientTest, FailedDownloadsCreateNoFileAndOverwriteNone) {
  area.Put("arquivo.zip", PatternBytes(5000));

  const fs::path missingTarget = local.path() / "nao_existe.zip";
  EXPECT_THROW(ftp.Download(Remote("nao_existe.zip"), missingTarget), FtpError);
  EXPECT_FALSE(fs::exists(missingTarget));

  const fs::path existing = local.path() / "existente.zip";
  {
    // The enclosing block closes the stream, so the text is on disk before the download looks at
    // the target.
    std::ofstream out(existing, std::ios::binary);
    out << "conteúdo local";
  }
  // The remote file exists here, which leaves the local file as the reason for the failure.
  EXPECT_THROW(ftp.Download(Remote("arquivo.zip"), existing), FtpError);
  EXPECT_EQ(ReadFile(existing), "conteúdo local");
}

TEST_F(FtpClientTest, LineBreaksInAPathSendNoCommand) {
  area.Put("arquivo.zip", PatternBytes(100));
  // FTP ends a command at CR LF. Sent as it stands, this path would become two commands, the
  // second a DELE of the file that was just put there.
  const std::string injected = Remote("arquivo.zip\r\nDELE ") + Remote("arquivo.zip");
  try {
    ftp.Size(injected);
  } catch (const FtpError&) {
    // Refusing the path is fine; sending its second line as a command is not.
  }
  // Put writes straight to the server's disk, so the setup adds no commands to the log and a DELE
  // could only come from the call above.
  EXPECT_EQ(area.LogSinceStart().find("<- DELE"), std::string::npos);
}

TEST_F(FtpClientTest, ConnectFailuresCarryTheLibraryMessage) {
  struct Case {
    std::string name;
    FtpSettings settings;
    std::string messagePart;
  };
  // 530 is the FTP reply for a refused login. "onnect" leaves out the first letter so that it
  // matches both "Connect" and "connect".
  const std::vector<Case> cases = {
      {"wrong password", {area.Server(), area.User(), "senha errada", true}, "530"},
      {"unknown user", {area.Server(), "ninguem", area.Password(), true}, "530"},
      {"nothing listens", {"127.0.0.1:1", area.User(), area.Password(), true}, "onnect"},
      {"not a host", {"host/../x", area.User(), area.Password(), true}, ""},
      {"empty server", {"", area.User(), area.Password(), true}, ""},
      {"port out of range", {"127.0.0.1:70000", area.User(), area.Password(), true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case keeps the outcome of one failed login out of the next.
    FtpClient client;
    client.Configure(c.settings);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const FtpError& error) {
      EXPECT_NE(std::string(error.what()), "");
      EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST_F(FtpClientTest, OneLoginServesTheRequestsUntilDisconnect) {
  area.Put("a.zip", PatternBytes(3000, 1));
  area.Put("b.zip", PatternBytes(4000, 2));
  ftp.Connect();
  EXPECT_TRUE(ftp.Connected());
  EXPECT_EQ(ftp.Size(Remote("a.zip")), 3000);
  ftp.Download(Remote("a.zip"), local.path() / "a.zip");
  EXPECT_EQ(ftp.Size(Remote("b.zip")), 4000);
  // A missing file is an ordinary answer: it must not cost the connection, or the login count
  // below would be 2.
  EXPECT_EQ(ftp.Size(Remote("nao_existe.zip")), -1);
  ftp.Download(Remote("b.zip"), local.path() / "b.zip");
  EXPECT_EQ(area.LoginsSinceStart(), 1);

  ftp.Disconnect();
  EXPECT_FALSE(ftp.Connected());
  ftp.Disconnect();                            // harmless when not connected
  // No Connect call comes before this one; the request itself has to log in, which the second
  // login in the log confirms.
  EXPECT_EQ(ftp.Size(Remote("a.zip")), 3000);  // connects again
  EXPECT_EQ(area.LoginsSinceStart(), 2);
}

TEST_F(FtpClientTest, PassiveAndActiveModes) {
  const std::string content = PatternBytes(200000);
  area.Put("arquivo.zip", content);
  struct Case {
    bool passive;
    std::vector<std::string> commands;  // either of them opens the data connection
  };
  for (const Case& c :
       std::vector<Case>{{true, {"<- EPSV", "<- PASV"}}, {false, {"<- EPRT", "<- PORT"}}}) {
    SCOPED_TRACE(c.passive ? "passive" : "active");
    // Its constructor notes where the log ends now, so the commands of the passive case are not
    // found again in the active one. The files still come from `area`.
    FtpTestArea marker;  // to read only this case's part of the server log
    FtpClient client;
    client.Configure(Settings(area.Server(), c.passive));
    const fs::path target = local.path() / (c.passive ? "passivo.zip" : "ativo.zip");
    client.Download(Remote("arquivo.zip"), target);
    EXPECT_EQ(ReadFile(target), content);
    client.Disconnect();
    const std::string log = marker.LogSinceStart();
    // The client may use the extended command or the older one, so either counts, but only from
    // the pair of the chosen mode.
    const bool found = log.find(c.commands[0]) != std::string::npos ||
                       log.find(c.commands[1]) != std::string::npos;
    EXPECT_TRUE(found) << log;
  }
}

TEST_F(FtpClientTest, ProgressStopsATransferAndKeepsThePartialFile) {
  const std::int64_t size = 4 * 1024 * 1024;
  area.Put("lento.zip", PatternBytes(size));
  ftp.Configure(Settings(area.SlowServer()));
  const fs::path target = local.path() / "lento.zip";
  std::int64_t lastTotal = 0;
  // Returning true lets the transfer go on. Calls with done == 0 pass, and the first one that
  // reports received bytes returns false and cancels, well before the 4 MiB are through.
  const auto stopAfterFirstBytes = [&](std::int64_t done, std::int64_t total) {
    lastTotal = total;
    return done == 0;
  };
  EXPECT_THROW(ftp.Download(Remote("lento.zip"), target, stopAfterFirstBytes), FtpTransferCanceled);
  EXPECT_EQ(lastTotal, size);  // the server announced the size
  ASSERT_TRUE(fs::exists(target));
  EXPECT_GT(fs::file_size(target), 0u);
  // A size strictly below the whole shows that the transfer was stopped, not finished and then
  // reported as canceled.
  EXPECT_LT(fs::file_size(target), static_cast<std::uintmax_t>(size));
}

TEST_F(FtpClientTest, ExceptionsOfTheProgressCallbackEndTheTransfer) {
  area.Put("arquivo.zip", PatternBytes(100000));
  // The return type is spelled out because a body that only throws would be deduced as void, while
  // the callback has to return bool.
  const auto failing = [](std::int64_t, std::int64_t) -> bool {
    throw std::runtime_error("falha na janela");
  };
  // The exception has to leave Download with its own type and text. FtpError is caught first, so
  // that a client error put in its place fails the test with its message.
  try {
    ftp.Download(Remote("arquivo.zip"), local.path() / "arquivo.zip", failing);
    ADD_FAILURE() << "no error";
  } catch (const FtpError& error) {
    ADD_FAILURE() << "the callback's exception was replaced: " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "falha na janela");
  }
  // The client is still usable.
  EXPECT_EQ(ftp.Size(Remote("arquivo.zip")), 100000);
}

}  // namespace
