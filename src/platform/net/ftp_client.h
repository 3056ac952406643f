#pragma once
// The FTP client of the run (libcurl). One object lives with the core between
// runs; the download step connects it and the close-out disconnects it.
//
// A "connection" is one libcurl easy handle: it keeps the control connection (and
// the login) open from one request to the next, so the size test and the download
// of a file, and the files of one run, share it. When the server drops it, the next
// request connects and logs in again on its own. Transfers are binary, over IPv4,
// with SIZE and RETR given the whole remote path (no CWD). Connecting gives up after
// 30 s, and any request that stalls (below one byte a second) for 120 s fails.
// Not thread-safe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

/// A failed FTP request. what() is the library's description of the failure.
class FtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A download stopped because its progress callback asked for it.
class FtpTransferCanceled : public FtpError {
 public:
  using FtpError::FtpError;
};

/// Where and as whom to connect.
struct FtpSettings {
  std::string server;  // "host" or "host:port"; the port is 21 when not given
  std::string user;
  std::string password;  // sent to the server, never logged
  bool passive = true;   // false: active mode, the server connects back to us
};

class FtpClient {
 public:
  /// Bytes received so far and the size the server announced (0 when unknown).
  /// Return false to stop the transfer.
  using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  /// Takes the settings for the next connection. A connection made with other
  /// settings is dropped.
  void Configure(const FtpSettings& settings);

  /// Connects and logs in. Throws FtpError with the library's message (a refused
  /// login, a host that does not answer, a server text that is not a host).
  void Connect();
  bool Connected() const;
  /// Drops the connection; harmless when not connected. Never throws.
  void Disconnect() noexcept;

  /// The size of a remote file (SIZE), or -1 when the server has no such file or
  /// does not answer SIZE with a size. Connects first when not connected. Throws
  /// FtpError when the request fails otherwise.
  std::int64_t Size(const std::string& remotePath);

  /// Downloads a remote file into `localFile`, which must not exist yet; the file
  /// is written as the bytes arrive and created with the first of them. `progress`,
  /// when given, is called often during the transfer (also when no data flows).
  /// Connects first when not connected. Throws FtpTransferCanceled when `progress`
  /// returned false, what `progress` threw when it threw, FtpError on any other
  /// failure; a partly written file stays.
  void Download(const std::string& remotePath, const std::filesystem::path& localFile,
                const Progress& progress = {});

 private:
  struct Handle;
  FtpSettings settings_;
  std::unique_ptr<Handle> handle_;  // present while connected
};
