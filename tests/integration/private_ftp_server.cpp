/*
 * Runs a Python FTP server as a child process over a temporary folder and gives tests direct
 * access to both ends of it. The constructor picks the ports, launches the script and blocks until
 * its ready line appears. After that, Put writes straight to the served folder on disk, without an
 * FTP transfer, and Log reads the server's log file back from the same temporary folder.
 */
#include "integration/private_ftp_server.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "integration/loopback.h"

namespace fs = std::filesystem;

PrivateFtpServer::PrivateFtpServer() {
  const fs::path root = folder_.Make("root");
  const auto port = [] { return std::to_string(ClosedPort()); };
  // These four are kept because each goes into both an address and the arguments; the ports
  // requested inline below are exposed by no accessor.
  const std::string plainPort = port(), noRestPort = port(), shortPort = port(),
                    noMdtmPort = port();
  plain_ = "127.0.0.1:" + plainPort;
  noRest_ = "127.0.0.1:" + noRestPort;
  short_ = "127.0.0.1:" + shortPort;
  noMdtm_ = "127.0.0.1:" + noMdtmPort;
  // The shared server's passive ports are 30000-30099; this one takes one of its own.
  const std::vector<std::string> args = {FTP_SERVER_SCRIPT,
                                         "--root",
                                         root.string(),
                                         "--user",
                                         user_,
                                         "--port",
                                         plainPort,
                                         "--nosize-port",
                                         port(),
                                         "--slow-port",
                                         port(),
                                         "--norest-port",
                                         noRestPort,
                                         "--short-port",
                                         shortPort,
                                         "--nomdtm-port",
                                         noMdtmPort,
                                         "--passive-ports",
                                         port(),
                                         "--log",
                                         (folder_.path() / "ftp.log").string()};
  // The password travels in the environment, so it does not appear among the command-line
  // arguments.
  process_ = std::make_unique<ChildProcess>(
      "/usr/bin/python3", args, std::map<std::string, std::string>{{"FTP_PASSWORD", password_}},
      folder_.path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (process_->Stdout().find("ftp-server ready") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the private FTP server did not start: " + process_->Stdout() +
                               process_->Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Members are destroyed in reverse order, so folder_, declared before process_, outlives the
// process that uses it.
PrivateFtpServer::~PrivateFtpServer() {
  process_->Terminate();
  process_->Wait(std::chrono::seconds(5));
}

void PrivateFtpServer::Put(const std::string& name, const std::string& content) const {
  // The name must be relative: with an absolute one, operator/ would discard the folder prefix.
  const fs::path file = folder_.path() / "root" / name;
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before Put
  // returns; an existing file is overwritten.
  std::ofstream(file, std::ios::binary) << content;
}

std::string PrivateFtpServer::Log() const {
  std::ifstream in(folder_.path() / "ftp.log", std::ios::binary);
  // A log that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
