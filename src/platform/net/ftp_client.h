#pragma once
// The FTP client of the run (libcurl). One object lives with the core between
// runs; the download step connects it and the close-out disconnects it.
//
// A "connection" is one libcurl easy handle: it keeps the control connection (and
// the login) open from one request to the next, so the size test and the download
// of a file, and the files of one run, share it. When the server drops it, the next
// request connects and logs in again on its own. Transfers are binary, over IPv4,
// with SIZE and RETR given the whole remote path (no CWD). Connecting gives up after
// 30 s, a server that leaves a command unanswered for 120 s fails the request, and
// so does a size request or login that stalls (below one byte a second) for 120 s.
// A download whose data stops or breaks goes on from where it stopped (see
// Download), and one cut in an earlier run may be continued (FtpDownloadStart).
// Not thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/ftp_tls.h"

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
  /// No reply, and no byte of a listing or a download, for the shorter of this and
  /// the client's own limits (120 s; a download's stall time-out) ends the wait.
  std::chrono::milliseconds silenceLimit{std::chrono::seconds(120)};
  /// Above zero: downloads receive at most this many bytes a second, averaged
  /// over any 10 s (the download's first read may come faster).
  std::int64_t maxBytesPerSecond = 0;
};

/// The server's size and modification time (seconds since the epoch) of a file;
/// -1 where the server did not tell.
struct FtpFileStamp {
  std::int64_t size = -1;
  std::int64_t modified = -1;

  bool Known() const { return size >= 0 && modified >= 0; }
  /// Both known and equal: as far as the server tells, the same file.
  bool SameAs(const FtpFileStamp& other) const {
    return Known() && size == other.size && modified == other.modified;
  }
};

/// How a download begins.
struct FtpDownloadStart {
  /// Above zero: the local file exists, a regular file of exactly this many bytes,
  /// the first bytes of the remote file as it was at `stamp`, which the caller has
  /// seen the server still has; the download goes on from there (REST).
  std::int64_t continueFrom = 0;
  FtpFileStamp stamp;
  /// Called whenever the local file is about to get its first byte from byte 0 (the
  /// first request, or again after the server's file changed or REST was refused),
  /// with the stamp of the file being fetched, before that byte is written. Must
  /// not throw: a throw fails the download as a local write error.
  std::function<void(const FtpFileStamp&)> beforeFirstByte;
};

/// One retry of a transfer whose data connection broke or stalled, reported just
/// before the transfer is asked again.
struct FtpRetry {
  int attempt = 0;             // 1, 2, 3 ...
  int attempts = 0;            // the most retries there will be
  std::int64_t offset = 0;     // bytes kept; the transfer goes on from here (0: from the start)
  bool fileChanged = false;    // the server's size or modification time changed: whole again
  std::string reason;          // libcurl's description of the break
  bool resumeRefused = false;  // the server refused REST: the file is fetched whole now
};

/// How broken transfers are retried; the defaults are the program's.
struct FtpRetryPolicy {
  std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(5), std::chrono::seconds(15),
                                                std::chrono::seconds(45)};
  std::chrono::seconds stallTimeout{60};  // no byte for this long breaks the transfer
};

class FtpClient {
 public:
  /// Bytes of the file received so far and its whole size (0 when unknown).
  /// Return false to stop the transfer.
  using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;
  /// Told about each retry of a download, right before the new request.
  using RetryNotice = std::function<void(const FtpRetry&)>;

  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  /// Takes the settings for the next connection and begins a new run of them:
  /// its plain-session warning is given again, and whether the server spoke TLS
  /// is learned afresh. A connection made with other settings is dropped.
  /// `tls`: TLS of the session and whom to trust (see ftp_tls.h).
  void Configure(const FtpSettings& settings, const FtpTlsSettings& tls = {});

  /// Lines for the run log since the last call (warnings: a server without TLS in
  /// Auto mode, once per Configure; a key trusted on first use).
  std::vector<std::string> TakeNotices();

  /// How Download retries a broken transfer. Kept across Configure and Connect.
  /// Only tests and benchmarks shorten it.
  void SetRetryPolicy(const FtpRetryPolicy& policy);

  /// Connects and logs in. Throws FtpError with the library's message (a refused
  /// login, a host that does not answer, a server text that is not a host) or
  /// with the user's text when TLS fails: a server without TLS in Required mode
  /// (before the password is sent), a certificate not trusted, a server that
  /// spoke TLS earlier in the run and no longer does. Once a connection of the
  /// run was TLS, every later one must be TLS too, both channels.
  void Connect();
  bool Connected() const;
  /// Drops the connection; harmless when not connected. Never throws.
  void Disconnect() noexcept;

  /// The size of a remote file (SIZE), or -1 when the server has no such file or
  /// does not answer SIZE with a size. Connects first when not connected. Throws
  /// FtpError when the request fails otherwise.
  std::int64_t Size(const std::string& remotePath);

  /// The size and modification time of a remote file (SIZE, MDTM), -1 for what
  /// the server does not tell (both for a missing file). Throws as Size does.
  FtpFileStamp Stamp(const std::string& remotePath);

  /// Downloads a remote file into `localFile`, which must not exist yet (unless
  /// `start` continues it); the file is written as the bytes arrive and created
  /// with the first of them. `progress`, when given, is called often during the
  /// transfer (also when no data flows, and at least every 100 ms while the cap
  /// makes it wait) and at least every 100 ms while waiting to retry, always with
  /// figures of the whole file. Connects first when not connected.
  ///
  /// When the link breaks during the transfer (a connection cut, reset or refused,
  /// a server that stops answering, or no byte for the policy's stall time-out),
  /// the download waits the policy's next pause, connects and logs in afresh and
  /// goes on from the bytes already in the file (REST), as long as the server's
  /// size and modification time of the file are still those of the request that
  /// began the file; otherwise, or when they are unknown, it empties the file and
  /// fetches it whole again. A server that refuses REST gets the same whole fetch at
  /// once, told to `onRetry` again (resumeRefused, offset 0) with the same attempt.
  /// `onRetry` hears of each retry right before its request.
  /// Only the file this call created, or the one `start` names, is ever continued.
  /// The limit of FtpSettings::maxBytesPerSecond holds across the retries.
  ///
  /// Throws FtpTransferCanceled when `progress` returned false (also during a
  /// pause or a wait of the cap), what `progress` threw when it threw, and FtpError on any other
  /// failure: at once when the failure is not a broken link (a missing file, a refused login, a
  /// local write error), else once the retries are spent, with the message of the last failure. A
  /// partly written file stays.
  void Download(const std::string& remotePath, const std::filesystem::path& localFile,
                const Progress& progress = {}, const RetryNotice& onRetry = {},
                const FtpDownloadStart& start = {});

 private:
  struct Handle;
  // Makes a handle and logs in with it, TLS as the mode and the run so far say.
  // Null on failure, with libcurl's code in `code` and the user's text in
  // `message`.
  std::unique_ptr<Handle> LogInAfresh(int& code, std::string& message);
  // Notes, once per Configure, that the session runs without TLS (Auto mode).
  void WarnPlainSession();
  // Moves what the certificate check of the current handle noted into notices_.
  void TakeCheckNotices();
  // The message for a server that refused TLS after a connection of this run had it.
  std::string TlsRefusedAgain() const;

  FtpSettings settings_;
  FtpTlsSettings tls_;
  bool tlsSeen_ = false;      // a connection of this run was TLS: the rest must be
  bool plainWarned_ = false;  // the plain-session warning of this run was given
  std::vector<std::string> notices_;
  FtpRetryPolicy retryPolicy_;
  std::unique_ptr<Handle> handle_;  // present while connected
};
