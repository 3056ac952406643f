/*
 * Gives one test its own folder under the home folder of a running FTP server and reads that
 * server's log for what the test caused. The constructor takes everything from the environment and
 * notes the log's current size, so the log readers see only what was appended later. Files are put
 * straight on disk rather than uploaded, so preparing a test leaves no transfers in the log.
 */
#include "integration/ftp_test_area.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "fixtures/scoped_env.h"

namespace fs = std::filesystem;

namespace {

// GTEST_SKIP returns from the function it stands in, and a constructor cannot hold that return.
// The constructor must therefore return by itself after this call.
void MarkSkipped() {
  GTEST_SKIP() << "No test FTP server: FTP_HOST and the other FTP_* variables are not set "
                  "(start it with scripts/services/ftp.sh start and export the output of "
                  "scripts/services/ftp.sh env)";
}

std::string NextFolderName() {
  static int counter = 0;
  return "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

FtpTestArea::FtpTestArea() {
  host_ = EnvOrEmpty("FTP_HOST");
  if (host_.empty() || EnvOrEmpty("FTP_ROOT").empty()) {
    MarkSkipped();
    return;
  }
  port_ = EnvOrEmpty("FTP_PORT");
  noSizePort_ = EnvOrEmpty("FTP_NOSIZE_PORT");
  slowPort_ = EnvOrEmpty("FTP_SLOW_PORT");
  cutPort_ = EnvOrEmpty("FTP_CUT_PORT");
  stallPort_ = EnvOrEmpty("FTP_STALL_PORT");
  user_ = EnvOrEmpty("FTP_USER");
  password_ = EnvOrEmpty("FTP_PASSWORD");
  root_ = EnvOrEmpty("FTP_ROOT");
  logFile_ = EnvOrEmpty("FTP_LOG");
  std::error_code error;
  logStart_ = fs::file_size(logFile_, error);
  // On an error file_size yields the largest uintmax_t, not 0; a log that does not exist yet is
  // read from its start.
  if (error) logStart_ = 0;
  folder_ = NextFolderName();
  fs::create_directories(root_ / folder_);
}

FtpTestArea::~FtpTestArea() {
  // With an empty name the path below would be the root itself, and remove_all would empty it.
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_ / folder_, ignored);
}

fs::path FtpTestArea::OnDisk(const std::string& remotePath) const {
  // Appending an absolute path would replace root_, so "/t12_1/a" becomes "t12_1/a" first.
  const std::string relative = remotePath.rfind('/', 0) == 0 ? remotePath.substr(1) : remotePath;
  return root_ / relative;
}

void FtpTestArea::Put(const std::string& name, const std::string& content) const {
  const fs::path file = root_ / folder_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void FtpTestArea::PutSparse(const std::string& name, std::int64_t size) const {
  const fs::path file = root_ / folder_ / name;
  fs::create_directories(file.parent_path());
  { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, hence the empty one created just above.
  fs::resize_file(file, static_cast<std::uintmax_t>(size));
}

std::string FtpTestArea::LogSinceStart() const {
  std::ifstream in(logFile_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(logStart_));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int FtpTestArea::LoginsSinceStart() const {
  const std::string log = LogSinceStart();
  const std::string mark = "USER '" + user_ + "' logged in.";
  int count = 0;
  for (auto pos = log.find(mark); pos != std::string::npos; pos = log.find(mark, pos + 1)) ++count;
  return count;
}

std::int64_t FtpTestArea::BytesSent(const std::string& remotePath, std::size_t transfers) const {
  // Ending the mark with " completed=" keeps "a.zip" from also counting "a.zip.old".
  const std::string mark = "RETR " + OnDisk(remotePath).string() + " completed=";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::string log = LogSinceStart();
    std::int64_t bytes = 0;
    std::size_t found = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      const auto count = log.find("bytes=", at);
      if (count == std::string::npos) break;
      // Skips the 6 characters of "bytes="; stoll stops at the first non-digit, so "bytes=512 x"
      // adds 512.
      bytes += std::stoll(log.substr(count + 6, 20));
      ++found;
    }
    // Too many transfers also end the wait, and fail the check below.
    if (found >= transfers || std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(found, transfers) << log;
      return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string PatternBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
