#pragma once
// A folder of one test on the test FTP server (scripts/services/ftp.sh).
//
// The server comes from the environment: FTP_HOST, FTP_PORT, FTP_NOSIZE_PORT,
// FTP_SLOW_PORT, FTP_USER, FTP_PASSWORD, FTP_ROOT (its home folder, which tests
// fill directly) and FTP_LOG, as printed by scripts/services/ftp.sh env. Each
// FtpTestArea makes its own folder under the home, named t<pid>_<n>, and removes it
// when it goes away. Without the variables it marks the current test skipped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class FtpTestArea {
 public:
  FtpTestArea();
  ~FtpTestArea();
  FtpTestArea(const FtpTestArea&) = delete;
  FtpTestArea& operator=(const FtpTestArea&) = delete;

  bool Available() const { return !folder_.empty(); }
  /// The area's folder relative to the login folder, e.g. "t1234_1".
  const std::string& Folder() const { return folder_; }
  /// Where a remote path relative to the login folder lies on disk.
  std::filesystem::path OnDisk(const std::string& remotePath) const;

  /// Writes `content` to the remote path `Folder() + "/" + name`, making folders.
  void Put(const std::string& name, const std::string& content) const;
  /// A sparse file of `size` bytes at `Folder() + "/" + name`, without writing them.
  void PutSparse(const std::string& name, std::int64_t size) const;

  /// "host:port" of the plain server, the one without SIZE, and the slow one.
  std::string Server() const { return host_ + ":" + port_; }
  std::string NoSizeServer() const { return host_ + ":" + noSizePort_; }
  std::string SlowServer() const { return host_ + ":" + slowPort_; }
  /// A server that closes the data connection once, halfway through a transfer
  /// that starts at the file's first byte.
  std::string CutServer() const { return host_ + ":" + cutPort_; }
  /// A server that stops sending halfway through such a transfer and keeps the
  /// data connection open.
  std::string StallServer() const { return host_ + ":" + stallPort_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

  /// What the server logged since this area was made.
  std::string LogSinceStart() const;
  /// How many logins the server logged since this area was made.
  int LoginsSinceStart() const;
  /// The bytes the server sent of the remote path `remotePath` since this area was
  /// made, read from its log once it logged `transfers` transfers of it (a transfer
  /// is logged when it ends; one the client left, when the server notices). Fails
  /// the current test when, after 5 s, it logged another number of them.
  std::int64_t BytesSent(const std::string& remotePath, std::size_t transfers) const;

 private:
  std::string host_, port_, noSizePort_, slowPort_, cutPort_, stallPort_, user_, password_;
  std::filesystem::path root_;
  std::filesystem::path logFile_;
  std::uintmax_t logStart_ = 0;
  std::string folder_;
};

/// `size` bytes that differ from one position to the next, the same for a seed.
std::string PatternBytes(std::size_t size, unsigned seed = 1);
/// The whole content of a local file.
std::string ReadFile(const std::filesystem::path& file);
