#pragma once
// A private instance of the test FTP server (tests/fixtures/ftp_server.py) for one
// test, with its own home folder and free loopback ports, for the listeners that
// the shared server of scripts/services/ftp.sh does not start: one without REST, one
// whose files shrink between the size request and the download, and one without
// MDTM.

#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/temp_folder.h"
#include "integration/child_process.h"

class PrivateFtpServer {
 public:
  /// Starts the server and waits until it listens. Throws std::runtime_error with
  /// its output when it does not come up.
  PrivateFtpServer();
  ~PrivateFtpServer();
  PrivateFtpServer(const PrivateFtpServer&) = delete;
  PrivateFtpServer& operator=(const PrivateFtpServer&) = delete;

  /// "127.0.0.1:port" of the plain listener (a server like the shared one).
  const std::string& PlainServer() const { return plain_; }
  /// "127.0.0.1:port" of the listener without REST, and of the shrinking one.
  const std::string& NoRestServer() const { return noRest_; }
  const std::string& ShortServer() const { return short_; }
  /// "127.0.0.1:port" of the listener that gives no modification time (no MDTM).
  const std::string& NoMdtmServer() const { return noMdtm_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  /// Writes `content` to the remote path `name` (relative to the login folder).
  void Put(const std::string& name, const std::string& content) const;
  /// What the server logged so far.
  std::string Log() const;

 private:
  TempFolder folder_;
  std::string plain_, noRest_, short_, noMdtm_;
  std::string user_ = "teste", password_ = "senha-do-teste";
  std::unique_ptr<ChildProcess> process_;
};
