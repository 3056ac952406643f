// Downloads whose link breaks, against the test FTP server's cut and stall listeners
// (scripts/services/ftp.sh: FTP_CUT_PORT, FTP_STALL_PORT). A fetch from the start of
// a file is cut, or left hanging, after half of it; a fetch that resumes gets the
// rest. The FTP client must go on from the bytes it has and fetch nothing twice.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"
#include "platform/net/ftp_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The part of a file the cut and stall listeners send before they break.
std::int64_t BreakPoint(std::int64_t size) { return size / 2; }

// Short pauses and stall limit, so that a test waits little for its retries.
FtpRetryPolicy QuickPolicy(std::vector<std::chrono::milliseconds> pauses = {50ms, 50ms, 50ms}) {
  FtpRetryPolicy policy;
  policy.pauses = std::move(pauses);
  policy.stallTimeout = 2s;
  return policy;
}

// What a download reported.
struct Reports {
  std::vector<FtpRetry> retries;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;  // done, total

  FtpClient::RetryNotice Notice() {
    return [this](const FtpRetry& retry) { retries.push_back(retry); };
  }
};

class FtpResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!area.Available()) GTEST_SKIP();
    const char* host = std::getenv("FTP_HOST");
    const char* cut = std::getenv("FTP_CUT_PORT");
    const char* stall = std::getenv("FTP_STALL_PORT");
    if (cut && stall && *cut && *stall) {
      cutServer = std::string(host) + ":" + cut;
      stallServer = std::string(host) + ":" + stall;
    }
  }

  bool HasBreakingServers() const { return !cutServer.empty(); }
  static constexpr const char* kNoBreakingServers =
      "The test FTP server has no cut and stall listeners (FTP_CUT_PORT, FTP_STALL_PORT): "
      "restart it with scripts/services/ftp.sh";

  void Use(const std::string& server, const FtpRetryPolicy& policy, bool passive = true) {
    ftp.Configure({server, area.User(), area.Password(), passive});
    ftp.SetRetryPolicy(policy);
  }

  std::string Remote(const std::string& name) const { return area.Folder() + "/" + name; }

  // The bytes the server sent of `name`, read from its log, once it logged
  // `transfers` transfers of it (one left hanging is logged when the client has gone).
  std::int64_t BytesSent(const std::string& name, std::size_t transfers) const {
    return area.BytesSent(Remote(name), transfers);
  }

  // Puts `content` in the place of the remote file `name` at once, as an upload
  // that replaces it would, with a modification time `later` than the old one.
  void Replace(const std::string& name, const std::string& content,
               std::chrono::seconds later) const {
    const fs::path file = area.OnDisk(Remote(name));
    const auto time = fs::last_write_time(file) + later;
    area.Put(name + ".novo", content);
    const fs::path fresh = area.OnDisk(Remote(name + ".novo"));
    fs::last_write_time(fresh, time);
    fs::rename(fresh, file);
  }

  FtpTestArea area;
  TempFolder local;
  FtpClient ftp;
  std::string cutServer, stallServer;
};

TEST_F(FtpResumeTest, ABrokenTransferGoesOnFromTheBytesKept) {
  if (!HasBreakingServers()) GTEST_SKIP() << kNoBreakingServers;
  struct Case {
    std::string name;
    bool stall;
    bool passive;
  };
  const std::vector<Case> cases = {
      {"cut, passive", false, true},
      {"cut, active", false, false},
      {"stalled", true, true},
  };
  // Larger than what the sockets' buffers hold: the server cannot send its half and
  // close before the client has taken the data connection in active mode.
  const std::int64_t size = 32 * 1024 * 1024 + 5;
  const std::string content = PatternBytes(static_cast<std::size_t>(size), 7);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "arquivo" + std::to_string(++n) + ".zip";
    area.Put(name, content);
    Use(c.stall ? stallServer : cutServer, QuickPolicy(), c.passive);
    Reports reports;
    const auto progress = [&](std::int64_t done, std::int64_t total) {
      reports.progress.emplace_back(done, total);
      return true;
    };
    const fs::path target = local.path() / name;

    ftp.Download(Remote(name), target, progress, reports.Notice());

    EXPECT_TRUE(ReadFile(target) == content) << "the downloaded bytes differ";
    ASSERT_EQ(reports.retries.size(), 1u);
    const FtpRetry& retry = reports.retries[0];
    EXPECT_EQ(retry.attempt, 1);
    EXPECT_EQ(retry.attempts, 3);
    EXPECT_EQ(retry.offset, BreakPoint(size));
    EXPECT_FALSE(retry.fileChanged);
    EXPECT_NE(retry.reason, "");
    // The server sent each byte once: half, then the rest after REST.
    const std::int64_t sent = BytesSent(name, 2);
    EXPECT_LE(sent, size + size / 20);
    EXPECT_EQ(sent, size);
    // The figures are those of the whole file, across the break.
    ASSERT_FALSE(reports.progress.empty());
    for (std::size_t i = 1; i < reports.progress.size(); ++i) {
      ASSERT_GE(reports.progress[i].first, reports.progress[i - 1].first) << i;
      ASSERT_LE(reports.progress[i].second, size) << i;
    }
    EXPECT_EQ(reports.progress.back(), std::make_pair(size, size));
  }
}

TEST_F(FtpResumeTest, AFileReplacedOnTheServerIsFetchedWholeAgain) {
  if (!HasBreakingServers()) GTEST_SKIP() << kNoBreakingServers;
  struct Case {
    std::string name;
    std::int64_t newSize;
  };
  const std::int64_t size = 3 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"other size", size + 100000},
      {"same size, later time", size},  // only the modification time tells
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "trocado" + std::to_string(++n) + ".zip";
    area.Put(name, PatternBytes(static_cast<std::size_t>(size), 1));
    const std::string fresh = PatternBytes(static_cast<std::size_t>(c.newSize), 2);
    Use(cutServer, QuickPolicy());
    Reports reports;
    bool replaced = false;
    // Past the break, the download waits to retry: the upload replaces the file then.
    const auto progress = [&](std::int64_t done, std::int64_t) {
      if (done >= BreakPoint(size) && !replaced) {
        Replace(name, fresh, 10s);
        replaced = true;
      }
      return true;
    };
    const fs::path target = local.path() / name;

    ftp.Download(Remote(name), target, progress, reports.Notice());

    EXPECT_TRUE(ReadFile(target) == fresh) << "the file is not the new one";
    // The new file is fetched from its start, cut in turn, and then continued.
    ASSERT_EQ(reports.retries.size(), 2u);
    EXPECT_TRUE(reports.retries[0].fileChanged);
    EXPECT_EQ(reports.retries[0].offset, 0);
    EXPECT_FALSE(reports.retries[1].fileChanged);
    EXPECT_EQ(reports.retries[1].offset, BreakPoint(c.newSize));
    EXPECT_EQ(BytesSent(name, 3), BreakPoint(size) + c.newSize);
  }
}

TEST_F(FtpResumeTest, SpentRetriesEndWithTheLastFailure) {
  if (!HasBreakingServers()) GTEST_SKIP() << kNoBreakingServers;
  const std::int64_t size = 2 * 1024 * 1024;
  area.Put("sempre.zip", PatternBytes(static_cast<std::size_t>(size)));
  Use(cutServer, QuickPolicy());
  // Each pause touches the file, so each retry starts it over and is cut again.
  const fs::path remote = area.OnDisk(Remote("sempre.zip"));
  const auto touched = fs::last_write_time(remote);
  int touches = 0;
  const auto progress = [&](std::int64_t done, std::int64_t) {
    if (done >= BreakPoint(size))
      fs::last_write_time(remote, touched + std::chrono::hours(++touches));
    return true;
  };
  Reports reports;
  try {
    ftp.Download(Remote("sempre.zip"), local.path() / "sempre.zip", progress, reports.Notice());
    ADD_FAILURE() << "no error";
  } catch (const FtpTransferCanceled& error) {
    ADD_FAILURE() << "canceled: " << error.what();
  } catch (const FtpError& error) {
    ASSERT_FALSE(reports.retries.empty());
    EXPECT_EQ(error.what(), reports.retries.back().reason);
  }
  ASSERT_EQ(reports.retries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports.retries[i].attempt, i + 1);
    EXPECT_EQ(reports.retries[i].attempts, 3);
    EXPECT_TRUE(reports.retries[i].fileChanged);
    EXPECT_EQ(reports.retries[i].offset, 0);
  }
  EXPECT_EQ(BytesSent("sempre.zip", 4), 4 * BreakPoint(size));
  // The part fetched last stays.
  EXPECT_EQ(fs::file_size(local.path() / "sempre.zip"),
            static_cast<std::uintmax_t>(BreakPoint(size)));
}

TEST_F(FtpResumeTest, ThePauseBeforeARetryListensToTheWindow) {
  if (!HasBreakingServers()) GTEST_SKIP() << kNoBreakingServers;
  struct Case {
    std::string name;
    bool stop;  // else the window fails
  };
  const std::int64_t size = 2 * 1024 * 1024;
  area.Put("pausa.zip", PatternBytes(static_cast<std::size_t>(size)));
  for (const Case& c : {Case{"Stop", true}, Case{"window error", false}}) {
    SCOPED_TRACE(c.name);
    Use(cutServer, QuickPolicy({std::chrono::minutes(1)}));
    std::vector<SteadyClock::duration> gaps;
    SteadyClock::time_point last{}, broken{}, ended{};
    const auto progress = [&](std::int64_t done, std::int64_t total) {
      const auto now = SteadyClock::now();
      if (done < BreakPoint(size)) return true;
      // Well after the break the transfer is over and the download is pausing.
      if (broken == SteadyClock::time_point{}) broken = now;
      if (last != SteadyClock::time_point{}) gaps.push_back(now - last);
      last = now;
      EXPECT_EQ(total, size);
      if (now - broken < 500ms) return true;
      ended = now;
      if (c.stop) return false;
      throw std::runtime_error("falha na janela");
    };
    Reports reports;
    const fs::path target = local.path() / ("pausa_" + std::to_string(c.stop) + ".zip");
    try {
      ftp.Download(Remote("pausa.zip"), target, progress, reports.Notice());
      ADD_FAILURE() << "no error";
    } catch (const FtpTransferCanceled&) {
      EXPECT_TRUE(c.stop);
    } catch (const FtpError& error) {
      ADD_FAILURE() << error.what();
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(c.stop);
      EXPECT_STREQ(error.what(), "falha na janela");
    }
    EXPECT_LT(SteadyClock::now() - ended, 5s) << "the pause went on";
    EXPECT_TRUE(reports.retries.empty());
    for (const auto gap : gaps) EXPECT_LE(gap, 250ms);  // 100 ms, and room for a busy machine
    EXPECT_EQ(fs::file_size(target), static_cast<std::uintmax_t>(BreakPoint(size)));
  }
}

TEST_F(FtpResumeTest, AnswersOtherThanABrokenLinkAreNotRetried) {
  area.Put("arquivo.zip", PatternBytes(100000));
  const fs::path existing = local.path() / "existente.zip";
  {
    std::ofstream out(existing, std::ios::binary);
    out << "conteúdo local";
  }
  struct Case {
    std::string name;
    std::string remote;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"missing file", Remote("nao_existe.zip"), local.path() / "nao_existe.zip"},
      {"local file exists", Remote("arquivo.zip"), existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pauses this long would show; the answer must come at once.
    Use(area.Server(), QuickPolicy({std::chrono::minutes(1)}));
    Reports reports;
    const auto start = SteadyClock::now();
    EXPECT_THROW(ftp.Download(c.remote, c.target, {}, reports.Notice()), FtpError);
    EXPECT_LT(SteadyClock::now() - start, 30s);
    EXPECT_TRUE(reports.retries.empty());
  }
  EXPECT_EQ(ReadFile(existing), "conteúdo local");
}

}  // namespace
