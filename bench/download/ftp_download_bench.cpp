// Downloads one file from the test FTP server with the program's download code
// (FtpClient with the run's progress callback) and with the curl command line, the
// same number of times each, in turns, and reports the median times, their ratio and
// the peak memory of each side. Each download runs in a child process of its own,
// so the peak memory is that of one download.
//
//   ftp_download_bench RUNS REMOTE_PATH OUTPUT_DIR
//   ftp_download_bench --resume RUNS REMOTE_PATH OUTPUT_DIR
//   ftp_download_bench --tls RUNS REMOTE_PATH OUTPUT_DIR
//   ftp_download_bench --cap RUNS REMOTE_PATH OUTPUT_DIR KBPS
//
// With --resume both sides are the program's: a download from the plain server
// against one from the cut server (FTP_CUT_PORT), which breaks the transfer after
// half of the file, so that the download resumes once (with no pause before the
// retry). It reports the median times, their ratio and the bytes the server sent for
// a cut download against the file's size, read from the server's log (FTP_ROOT,
// FTP_LOG).
//
// With --tls three sides take turns against the vsftpd of scripts/services/ftps.sh
// that offers TLS without requiring it (FTPS_VSFTPD_OPTIONAL_PORT, anonymous login,
// its certificate from the test CA of TEST_CA_FILE): the program over TLS
// (FTP_TLS=Required, the CA file trusted), curl --ssl-reqd with the same CA file,
// and the program without TLS (FTP_TLS=Off). It reports the medians, the ratio
// program/curl over TLS and the program's TLS/plain ratio.
//
// With --cap the program downloads from the plain server, and over TLS from the
// vsftpd of --tls, under a cap of KBPS (KB of 1000 bytes, as MAX_DOWNLOAD_KBPS),
// in turns. It reports each download's time against the time the cap implies, and
// the highest average rate over any 10 s of it (from the progress figures) against
// the cap.
//
// The server and the account come from FTP_HOST, FTP_PORT, FTP_USER and
// FTP_PASSWORD (scripts/services/ftp.sh env). REMOTE_PATH is relative to the login
// folder. Downloads are written into OUTPUT_DIR and deleted after each run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/silent_run_view.h"
#include "platform/net/ftp_client.h"
#include "sync/download/download_progress.h"

namespace fs = std::filesystem;

namespace {

// A window that does nothing: the download pays for its progress calls as in a run.
using IdleView = SilentRunView;

struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    std::fprintf(stderr, "%s is not set (export the output of scripts/services/ftp.sh env)\n",
                 name);
    std::exit(2);
  }
  return value;
}

// Runs `child` in a child process and measures its wall time and peak memory.
Measure InChild(const std::function<int()>& child) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) _exit(child());
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Exit status of a download by the program that retried another number of times
// than `retries`.
constexpr int kOtherRetries = 3;

// Who logs in, and with which TLS; the plain server's account unless given.
struct Login {
  std::string user, password;
  FtpTlsSettings tls;
};

int DownloadWithProgram(const std::string& server, const std::string& remotePath,
                        const fs::path& target, int retries = 0,
                        const std::optional<Login>& login = std::nullopt) {
  try {
    FtpClient ftp;
    if (login) {
      ftp.Configure({server, login->user, login->password, true}, login->tls);
    } else {
      ftp.Configure({server, Env("FTP_USER"), Env("FTP_PASSWORD"), true});
    }
    FtpRetryPolicy policy;
    policy.pauses.assign(policy.pauses.size(), std::chrono::milliseconds(0));
    ftp.SetRetryPolicy(policy);
    ftp.Connect();
    IdleView view;
    DownloadProgress progress(
        view, [&view] { view.ProcessEvents(); }, [] { return false; }, target.filename().string(),
        ftp.Size(remotePath));
    int retried = 0;
    ftp.Download(remotePath, target, std::ref(progress), [&](const FtpRetry&) { ++retried; });
    ftp.Disconnect();
    if (retried != retries) {
      std::fprintf(stderr, "program: %d retries instead of %d\n", retried, retries);
      return kOtherRetries;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "program: %s\n", error.what());
    return 1;
  }
}

int DownloadWithCurl(const std::string& server, const std::string& remotePath,
                     const fs::path& target) {
  const std::string url = "ftp://" + server + "/" + remotePath;
  const std::string account = Env("FTP_USER") + ":" + Env("FTP_PASSWORD");
  execlp("curl", "curl", "--silent", "--show-error", "--ftp-method", "nocwd", "--user",
         account.c_str(), "--output", target.c_str(), url.c_str(), static_cast<char*>(nullptr));
  std::perror("curl");
  return 127;
}

int DownloadWithCurlOverTls(const std::string& server, const std::string& remotePath,
                            const fs::path& target) {
  const std::string url = "ftp://" + server + "/" + remotePath;
  const std::string account = Env("FTPS_VSFTPD_USER") + ":" + Env("FTPS_VSFTPD_PASSWORD");
  const std::string caFile = Env("TEST_CA_FILE");
  execlp("curl", "curl", "--silent", "--show-error", "--ssl-reqd", "--tlsv1.2", "--cacert",
         caFile.c_str(), "--ftp-method", "nocwd", "--user", account.c_str(), "--output",
         target.c_str(), url.c_str(), static_cast<char*>(nullptr));
  std::perror("curl");
  return 127;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bytes the server logged as sent for the file at `onDisk` since `logStart`.
std::int64_t BytesSent(const fs::path& log, std::uintmax_t logStart, const fs::path& onDisk) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(logStart));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string mark = "RETR " + onDisk.string() + " completed=";
  std::int64_t bytes = 0;
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const auto count = text.find("bytes=", at);
    if (count != std::string::npos) bytes += std::stoll(text.substr(count + 6, 20));
  }
  return bytes;
}

// Uncut downloads against cut ones, both by the program.
int ResumeBench(int runs, const std::string& remotePath, const fs::path& outputDir) {
  const std::string plain = Env("FTP_HOST") + ":" + Env("FTP_PORT");
  const std::string cut = Env("FTP_HOST") + ":" + Env("FTP_CUT_PORT");
  const fs::path log = Env("FTP_LOG");
  const fs::path onDisk = fs::path(Env("FTP_ROOT")) / remotePath;
  const std::uintmax_t size = fs::file_size(onDisk);
  const fs::path target = outputDir / "program.bin";

  std::vector<double> uncutTimes, cutTimes;
  double sentRatio = 0;
  for (int run = 0; run < runs; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool isCut = (run + turn) % 2 == 1;
      fs::remove(target);
      std::error_code error;
      const std::uintmax_t logStart = fs::file_size(log, error);
      const Measure m = InChild([&] {
        return DownloadWithProgram(isCut ? cut : plain, remotePath, target, isCut ? 1 : 0);
      });
      if (!m.ok || !fs::exists(target) || fs::file_size(target) != size) {
        std::fprintf(stderr, "%s download failed\n", isCut ? "cut" : "uncut");
        return 1;
      }
      fs::remove(target);
      (isCut ? cutTimes : uncutTimes).push_back(m.seconds);
      const double ratio = static_cast<double>(BytesSent(log, error ? 0 : logStart, onDisk)) /
                           static_cast<double>(size);
      if (isCut) sentRatio = std::max(sentRatio, ratio);
      std::printf("run %d %-5s %7.3f s  server sent %.4f x the file\n", run + 1,
                  isCut ? "cut" : "uncut", m.seconds, ratio);
    }
  }
  const double uncutMedian = Median(uncutTimes);
  const double cutMedian = Median(cutTimes);
  std::printf("%s, %.0f MiB, %d runs each, cut after half, no pause before the retry\n",
              remotePath.c_str(), static_cast<double>(size) / (1024.0 * 1024.0), runs);
  std::printf("  uncut: median %.3f s\n", uncutMedian);
  std::printf("  cut:   median %.3f s, server sent at most %.4f x the file size\n", cutMedian,
              sentRatio);
  std::printf("  time ratio cut/uncut: %.3f\n", cutMedian / uncutMedian);
  return 0;
}

// What a capped download took, and its fastest 10 s.
struct CappedRun {
  double seconds = 0;
  double fastestWindow = 0;  // bytes a second, the highest average over any 10 s
  bool ok = false;
};

// The highest average over any `window` of the transfer, from (time, bytes) samples
// in order: for each sample, the bytes since the last sample at least `window`
// before it, over that span (the span is a little longer than `window`).
double FastestWindow(const std::vector<std::pair<double, std::int64_t>>& samples, double window) {
  double fastest = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    while (first + 1 < i && samples[i].first - samples[first + 1].first >= window) ++first;
    const double span = samples[i].first - samples[first].first;
    if (span < window) continue;
    fastest =
        std::max(fastest, static_cast<double>(samples[i].second - samples[first].second) / span);
  }
  return fastest;
}

// One capped download in this process (the samples stay here).
CappedRun DownloadCapped(const std::string& server, const Login& login,
                         const std::string& remotePath, const fs::path& target,
                         std::int64_t bytesPerSecond) {
  CappedRun run;
  try {
    FtpClient ftp;
    FtpSettings settings{server, login.user, login.password, true};
    settings.maxBytesPerSecond = bytesPerSecond;
    ftp.Configure(settings, login.tls);
    ftp.Connect();
    std::vector<std::pair<double, std::int64_t>> samples;
    const auto start = std::chrono::steady_clock::now();
    ftp.Download(remotePath, target, [&](std::int64_t done, std::int64_t) {
      const double at =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (samples.empty() || samples.back().second != done) samples.emplace_back(at, done);
      return true;
    });
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.fastestWindow = FastestWindow(samples, 10.0);
    run.ok = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "program: %s\n", error.what());
  }
  return run;
}

// Capped downloads, plain and over TLS, in turns.
int CapBench(int runs, const std::string& remotePath, const fs::path& outputDir,
             std::int64_t kbps) {
  const std::int64_t cap = kbps * 1000;
  const std::string plainServer = Env("FTP_HOST") + ":" + Env("FTP_PORT");
  const Login plain{Env("FTP_USER"), Env("FTP_PASSWORD"), {FtpTlsMode::kOff, "", "", {}}};
  const std::string tlsServer = Env("FTPS_HOST") + ":" + Env("FTPS_VSFTPD_OPTIONAL_PORT");
  const Login tls{Env("FTPS_VSFTPD_USER"), Env("FTPS_VSFTPD_PASSWORD"),
                  FtpTlsSettings{FtpTlsMode::kRequired, "", Env("TEST_CA_FILE"), {}}};
  const std::uintmax_t size = fs::file_size(fs::path(Env("FTP_ROOT")) / remotePath);
  const double implied = static_cast<double>(size) / static_cast<double>(cap);
  const fs::path target = outputDir / "capped.bin";
  double fastest = 0;
  std::vector<double> times[2];
  for (int run = 0; run < runs; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool overTls = (run + turn) % 2 == 1;
      fs::remove(target);
      const CappedRun r = DownloadCapped(overTls ? tlsServer : plainServer, overTls ? tls : plain,
                                         remotePath, target, cap);
      if (!r.ok || fs::file_size(target) != size) {
        std::fprintf(stderr, "%s capped download failed\n", overTls ? "TLS" : "plain");
        return 1;
      }
      fs::remove(target);
      times[overTls ? 1 : 0].push_back(r.seconds);
      fastest = std::max(fastest, r.fastestWindow);
      std::printf("run %d %-5s %7.3f s  fastest 10 s: %.4f x the cap\n", run + 1,
                  overTls ? "TLS" : "plain", r.seconds, r.fastestWindow / static_cast<double>(cap));
    }
  }
  std::printf("%s, %.0f MiB, cap %lld KB/s (%.2f s at the cap), %d runs each\n", remotePath.c_str(),
              static_cast<double>(size) / (1024.0 * 1024.0), static_cast<long long>(kbps), implied,
              runs);
  std::printf("  plain: median %.3f s\n", Median(times[0]));
  std::printf("  TLS:   median %.3f s\n", Median(times[1]));
  std::printf("  fastest 10 s of any download: %.4f x the cap\n",
              fastest / static_cast<double>(cap));
  return 0;
}

// The program over TLS against curl over TLS, and against itself without TLS.
int TlsBench(int runs, const std::string& remotePath, const fs::path& outputDir) {
  const std::string server = Env("FTPS_HOST") + ":" + Env("FTPS_VSFTPD_OPTIONAL_PORT");
  const Login tls{Env("FTPS_VSFTPD_USER"), Env("FTPS_VSFTPD_PASSWORD"),
                  FtpTlsSettings{FtpTlsMode::kRequired, "", Env("TEST_CA_FILE"), {}}};
  const Login plain{tls.user, tls.password, FtpTlsSettings{FtpTlsMode::kOff, "", "", {}}};
  const fs::path target = outputDir / "tls.bin";
  const char* names[] = {"program TLS", "curl TLS", "program plain"};
  std::vector<double> times[3];
  std::uintmax_t size = 0;
  for (int run = 0; run < runs; ++run) {
    for (int turn = 0; turn < 3; ++turn) {
      const int side = (run + turn) % 3;  // each side goes first in turn
      fs::remove(target);
      const Measure m = InChild([&] {
        switch (side) {
          case 0:
            return DownloadWithProgram(server, remotePath, target, 0, tls);
          case 1:
            return DownloadWithCurlOverTls(server, remotePath, target);
          default:
            return DownloadWithProgram(server, remotePath, target, 0, plain);
        }
      });
      if (!m.ok || !fs::exists(target) || (size != 0 && fs::file_size(target) != size)) {
        std::fprintf(stderr, "%s download failed\n", names[side]);
        return 1;
      }
      size = fs::file_size(target);
      fs::remove(target);
      times[side].push_back(m.seconds);
      std::printf("run %d %-13s %7.3f s  peak %6.1f MiB\n", run + 1, names[side], m.seconds,
                  m.peakKiB / 1024.0);
    }
  }
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("%s, %.0f MiB, %d runs each, vsftpd, TLS 1.2 or newer\n", remotePath.c_str(), mib,
              runs);
  for (int side = 0; side < 3; ++side) {
    const double median = Median(times[side]);
    std::printf("  %-13s median %.3f s (%.0f MiB/s)\n", names[side], median, mib / median);
  }
  std::printf("  time ratio program/curl over TLS: %.3f\n", Median(times[0]) / Median(times[1]));
  std::printf("  time ratio program TLS/plain:     %.3f\n", Median(times[0]) / Median(times[2]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--resume") {
    return ResumeBench(std::max(1, std::atoi(argv[2])), argv[3], argv[4]);
  }
  if (argc == 5 && std::string(argv[1]) == "--tls") {
    return TlsBench(std::max(1, std::atoi(argv[2])), argv[3], argv[4]);
  }
  if (argc == 6 && std::string(argv[1]) == "--cap") {
    return CapBench(std::max(1, std::atoi(argv[2])), argv[3], argv[4], std::atoll(argv[5]));
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--resume|--tls] RUNS REMOTE_PATH OUTPUT_DIR\n", argv[0]);
    std::fprintf(stderr, "       %s --cap RUNS REMOTE_PATH OUTPUT_DIR KBPS\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string remotePath = argv[2];
  const fs::path outputDir = argv[3];
  const std::string server = Env("FTP_HOST") + ":" + Env("FTP_PORT");
  const fs::path programFile = outputDir / "program.bin";
  const fs::path curlFile = outputDir / "curl.bin";

  std::vector<double> programTimes, curlTimes;
  long programPeak = 0, curlPeak = 0;
  std::uintmax_t size = 0;
  for (int run = 0; run < runs; ++run) {
    // Turns alternate who goes first, so neither always finds the caches warmer.
    for (int turn = 0; turn < 2; ++turn) {
      const bool program = (run + turn) % 2 == 0;
      const fs::path& target = program ? programFile : curlFile;
      fs::remove(target);
      const Measure m = InChild([&] {
        return program ? DownloadWithProgram(server, remotePath, target)
                       : DownloadWithCurl(server, remotePath, target);
      });
      if (!m.ok || !fs::exists(target)) {
        std::fprintf(stderr, "%s download failed\n", program ? "program" : "curl");
        return 1;
      }
      const std::uintmax_t got = fs::file_size(target);
      if (size != 0 && got != size) {
        std::fprintf(stderr, "sizes differ: %ju and %ju\n", size, got);
        return 1;
      }
      size = got;
      fs::remove(target);
      (program ? programTimes : curlTimes).push_back(m.seconds);
      long& peak = program ? programPeak : curlPeak;
      peak = std::max(peak, m.peakKiB);
      std::printf("run %d %-7s %7.3f s  peak %6.1f MiB\n", run + 1, program ? "program" : "curl",
                  m.seconds, m.peakKiB / 1024.0);
    }
  }
  const double programMedian = Median(programTimes);
  const double curlMedian = Median(curlTimes);
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("%s, %.0f MiB, %d runs each\n", remotePath.c_str(), mib, runs);
  std::printf("  program: median %.3f s (%.0f MiB/s), peak memory %.1f MiB\n", programMedian,
              mib / programMedian, programPeak / 1024.0);
  std::printf("  curl:    median %.3f s (%.0f MiB/s), peak memory %.1f MiB\n", curlMedian,
              mib / curlMedian, curlPeak / 1024.0);
  std::printf("  time ratio program/curl: %.3f\n", programMedian / curlMedian);
  return 0;
}
