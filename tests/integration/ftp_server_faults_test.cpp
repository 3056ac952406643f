// Downloads from FTP servers that break the rules in two ways the shared test
// server does not: one that refuses REST after a cut transfer, one whose transfer
// ends early with a success reply. Both run as a private server per test.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"
#include "integration/private_ftp_server.h"
#include "platform/net/ftp_client.h"
#include "sync/download/upload_fetch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FtpServerFaults : public ::testing::Test {
 protected:
  void SetUp() override { server = std::make_unique<PrivateFtpServer>(); }

  void Use(const std::string& address) {
    ftp.Configure({address, server->User(), server->Password(), true});
    FtpRetryPolicy quick;
    quick.pauses = {50ms, 50ms, 50ms};
    quick.stallTimeout = 2s;
    ftp.SetRetryPolicy(quick);
  }

  std::unique_ptr<PrivateFtpServer> server;
  TempFolder local;
  FtpClient ftp;
};

// The README promises a whole fetch when the server cannot go on from a byte.
TEST_F(FtpServerFaults, AServerThatRefusesRestGetsTheWholeFile) {
  const std::string content = PatternBytes(3 << 20, 7);
  server->Put("pasta/sem_rest.zip", content);
  Use(server->NoRestServer());
  std::vector<FtpRetry> retries;
  const fs::path target = local.path() / "sem_rest.zip";

  ftp.Download("pasta/sem_rest.zip", target, {},
               [&](const FtpRetry& retry) { retries.push_back(retry); });

  EXPECT_EQ(ReadFile(target), content);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_FALSE(retries[0].resumeRefused);  // the cut: go on from the bytes kept
  EXPECT_GT(retries[0].offset, 0);
  EXPECT_TRUE(retries[1].resumeRefused);  // REST refused: whole, same attempt
  EXPECT_EQ(retries[1].offset, 0);
  EXPECT_EQ(retries[1].attempt, retries[0].attempt);
  EXPECT_NE(server->Log().find("500 Command \"REST\" not understood"), std::string::npos);
}

// A transfer the server calls complete, of fewer bytes than its size said: the
// download fails, and the run is told how far it got.
TEST_F(FtpServerFaults, ADownloadShorterThanTheServersSizeFails) {
  const std::int64_t size = 1 << 20;
  server->Put("pasta/CLI01_20240101_FBK.zip", PatternBytes(size, 3));
  Use(server->ShortServer());
  RecordingView view;
  const FetchTarget target{
      ftp, view, local.path().string(), [] { return false; }, nullptr, false, nullptr, "0"};
  const std::vector<SelectedUpload> uploads = {
      {"1", "10", "1", "pasta", "CLI01_20240101_FBK.zip", "0", ""}};

  try {
    FetchUploads(target, uploads, [](FetchOutcome) { ADD_FAILURE() << "an outcome"; });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Ocorreu um erro no download do arquivo.\r\nErro: Download de "
              "pasta/CLI01_20240101_FBK.zip incompleto: " +
                  std::to_string(size / 2) + " de " + std::to_string(size) + " bytes");
  }
}

}  // namespace
