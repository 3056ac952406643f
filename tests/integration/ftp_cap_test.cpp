// The download cap (FtpSettings::maxBytesPerSecond) against the test FTP servers:
// plain in both modes, over TLS (the vsftpd of scripts/services/ftps.sh, which
// serves the home folder of ftp.sh), and across the retry of a cut transfer. A
// download on loopback takes milliseconds uncapped; capped, it may not take less
// than the cap allows, and it must still bring the file's bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"
#include "integration/ftp_test_area.h"
#include "platform/net/ftp_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The shortest time the cap allows for `size` bytes: at most the cap's rate over
// the whole download, plus one receive buffer of credit and one block read before
// a wait (a buffer holds 1/50 s of the cap).
double ShortestSeconds(std::int64_t size, std::int64_t cap) {
  const std::int64_t buffer = cap / 50;
  return static_cast<double>(size - 2 * buffer) / static_cast<double>(cap);
}

TEST(FtpCap, ADownloadTakesAtLeastTheTimeTheCapAllows) {
  FtpTestArea area;
  if (!area.Available()) GTEST_SKIP() << "no FTP_* variables: scripts/services/ftp.sh";
  const std::string tlsHost = EnvOrEmpty("FTPS_HOST");
  const std::string caFile = EnvOrEmpty("TEST_CA_FILE");
  if (tlsHost.empty() || caFile.empty()) GTEST_SKIP() << "no FTPS_* variables: ftps.sh";
  const std::string cutServer = EnvOrEmpty("FTP_HOST") + ":" + EnvOrEmpty("FTP_CUT_PORT");

  struct Case {
    std::string name;
    FtpSettings settings;
    FtpTlsSettings tls;
    int retries;
  };
  const FtpTlsSettings plain{FtpTlsMode::kOff, "", "", {}};
  const std::vector<Case> cases = {
      {"plain, passive", {area.Server(), area.User(), area.Password(), true}, plain, 0},
      {"plain, active", {area.Server(), area.User(), area.Password(), false}, plain, 0},
      {"TLS",
       {tlsHost + ":" + EnvOrEmpty("FTPS_VSFTPD_PORT"), EnvOrEmpty("FTPS_VSFTPD_USER"),
        EnvOrEmpty("FTPS_VSFTPD_PASSWORD"), true},
       {FtpTlsMode::kRequired, "", caFile, {}},
       0},
      // Cut after half: the rest comes after REST on a new login, capped too.
      {"cut and resumed", {cutServer, area.User(), area.Password(), true}, plain, 1},
  };
  const std::int64_t size = 2 * 1024 * 1024;
  const std::int64_t cap = 2'000'000;
  const std::string content = PatternBytes(static_cast<std::size_t>(size), 5);
  area.Put("limitado.zip", content);
  TempFolder local;
  int n = 0;
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.settings.maxBytesPerSecond = cap;
    FtpClient ftp;
    ftp.Configure(c.settings, c.tls);
    FtpRetryPolicy quick;
    quick.pauses = {0ms};
    ftp.SetRetryPolicy(quick);
    ftp.Connect();
    const fs::path target = local.path() / ("limitado" + std::to_string(++n) + ".zip");
    int retries = 0;
    const auto start = std::chrono::steady_clock::now();
    ftp.Download(area.Folder() + "/limitado.zip", target, {}, [&](const FtpRetry&) { ++retries; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_GE(seconds, ShortestSeconds(size, cap));
    EXPECT_EQ(retries, c.retries);
    EXPECT_TRUE(ReadFile(target) == content) << "the downloaded bytes differ";
  }
}

// libcurl reads what the socket holds, many buffers in a row, before it calls the
// progress callback again; under a low cap those reads take seconds. The waits of
// the cap call it too, so that the window stays alive and a Stop ends the
// download at once.
TEST(FtpCap, TheProgressIsHeardDuringTheCapsWaits) {
  FtpTestArea area;
  if (!area.Available()) GTEST_SKIP() << "no FTP_* variables: scripts/services/ftp.sh";
  area.Put("lento.zip", PatternBytes(2 * 1024 * 1024, 6));
  FtpSettings settings{area.Server(), area.User(), area.Password(), true};
  settings.maxBytesPerSecond = 20'000;
  FtpClient ftp;
  ftp.Configure(settings, {FtpTlsMode::kOff, "", "", {}});
  TempFolder local;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Gaps from the first call on: the login before it is no wait of the cap.
  std::optional<Clock::time_point> last;
  Clock::time_point stopped{};
  Clock::duration longestGap{};
  try {
    ftp.Download(area.Folder() + "/lento.zip", local.path() / "lento.zip",
                 [&](std::int64_t, std::int64_t) {
                   const auto now = Clock::now();
                   if (last) longestGap = std::max(longestGap, now - *last);
                   last = now;
                   if (now - start < 1500ms) return true;
                   stopped = now;
                   return false;
                 });
    ADD_FAILURE() << "not stopped";
  } catch (const FtpTransferCanceled&) {
    EXPECT_LT(Clock::now() - stopped, 1000ms) << "the Stop took effect late";
  }
  // 50 ms, and room for a busy machine: a cap that holds the window waits for
  // seconds.
  EXPECT_LE(longestGap, 1000ms);
}

}  // namespace
