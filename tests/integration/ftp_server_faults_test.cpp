// Downloads from FTP servers that break the rules in ways the shared test server
// does not: one that refuses REST after a cut transfer, one whose transfer ends
// early with a success reply, one that gives no modification time. They run as a
// private server per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"
#include "integration/private_ftp_server.h"
#include "platform/net/ftp_client.h"
#include "sync/download/download_record.h"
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

  // Fetches the upload "pasta/NAME" of entity 10 into `local` as a run does; the
  // run log, oldest line first.
  std::vector<std::string> Fetch(const std::string& name) {
    RecordingView view;
    const FetchTarget target{
        ftp, view, local.path().string(), [] { return false; }, nullptr, false, nullptr, "0"};
    FetchUploads(target, {{"1", "10", "1", "pasta", name, "0", ""}}, [](FetchOutcome outcome) {
      EXPECT_EQ(outcome.kind, FetchOutcome::Kind::kPresent) << outcome.message;
    });
    std::vector<std::string> lines = view.Lines();
    std::reverse(lines.begin(), lines.end());
    return lines;
  }

  std::unique_ptr<PrivateFtpServer> server;
  TempFolder local;
  FtpClient ftp;
};

bool Has(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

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

// A file continued from an earlier run, against a server that refuses REST: the
// file is emptied and fetched whole, and its record goes once it is complete.
TEST_F(FtpServerFaults, AContinuedFileTheServerWillNotContinueIsFetchedWhole) {
  const std::int64_t size = 1 << 20;
  const std::string content = PatternBytes(size, 4);
  server->Put("pasta/CLI10_FBK.zip", content);
  Use(server->PlainServer());
  const FtpFileStamp stamp = ftp.Stamp("pasta/CLI10_FBK.zip");
  const fs::path file = local.path() / "10" / "CLI10_FBK.zip";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content.substr(0, size / 2);
  ASSERT_TRUE(WriteDownloadRecord(file, {"pasta/CLI10_FBK.zip", stamp}));
  Use(server->NoRestServer());

  const std::vector<std::string> log = Fetch("CLI10_FBK.zip");

  EXPECT_TRUE(Has(log, "Continuando o download do arquivo pasta/CLI10_FBK.zip a partir do byte " +
                           std::to_string(size / 2)))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(Has(log, "O servidor não continua downloads interrompidos (REST)"))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(ReadFile(file) == content) << "the downloaded bytes differ";
  EXPECT_FALSE(fs::exists(DownloadRecordPath(file)));
}

// Without MDTM nothing proves that a partial file is the start of the server's
// file: no record is written, and one an earlier run left cannot match, so the
// partial file is deleted and fetched whole.
TEST_F(FtpServerFaults, WithoutModificationTimesNoDownloadIsContinued) {
  const std::int64_t size = 1 << 20;
  const std::string content = PatternBytes(size, 5);
  server->Put("pasta/CLI10_FBK.zip", content);
  Use(server->NoMdtmServer());

  // What the download is told before its first byte.
  std::vector<FtpFileStamp> told;
  FtpDownloadStart start;
  start.beforeFirstByte = [&](const FtpFileStamp& stamp) { told.push_back(stamp); };
  ftp.Download("pasta/CLI10_FBK.zip", local.path() / "direto.zip", {}, {}, start);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].size, size);
  EXPECT_EQ(told[0].modified, -1);
  EXPECT_FALSE(WriteDownloadRecord(local.path() / "direto.zip", {"pasta/CLI10_FBK.zip", told[0]}));

  // A record with the server's size and a time the server cannot confirm.
  const fs::path file = local.path() / "10" / "CLI10_FBK.zip";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content.substr(0, size / 2);
  ASSERT_TRUE(WriteDownloadRecord(file, {"pasta/CLI10_FBK.zip", {size, 1700000000}}));

  const std::vector<std::string> log = Fetch("CLI10_FBK.zip");

  EXPECT_TRUE(Has(log, "O arquivo já existe, mas está com tamanho diferente"))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(Has(log, "Continuando o download")) << ::testing::PrintToString(log);
  EXPECT_FALSE(Has(log, "{warning}")) << ::testing::PrintToString(log);
  EXPECT_TRUE(ReadFile(file) == content) << "the downloaded bytes differ";
  EXPECT_FALSE(fs::exists(DownloadRecordPath(file)));
}

}  // namespace
