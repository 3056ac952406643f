#pragma once
// TLS of the FTP client (explicit: AUTH TLS on the control connection, PROT P on
// the data connections, TLS 1.2 or newer) and the decision whom to trust.
//
// A server's certificate is trusted when it chains to the system's trusted roots
// (or to the CA file) and names the host the client asked for. One that does not
// is trusted only by its key: the pinned key, or the key remembered for the server
// in the known-servers file, or, in Auto mode without either, the key it shows now,
// which is then remembered ("trust on first use"). The decision is taken during the
// handshake of each connection, before the password or any file crosses it.

#include <filesystem>
#include <string>
#include <vector>

enum class FtpTlsMode {
  kAuto,      // TLS when the server offers it; the plain session of old when it does not
  kRequired,  // no TLS, no login
  kOff,       // the plain session, TLS never asked for
};

/// FTP_TLS of config.ini: "Auto", "Required" or "Off" in any case, blanks around
/// ignored. Anything else (a typo) reads as Auto, so that a slip never turns TLS
/// off; `known`, when given, tells whether the text was one of the three.
FtpTlsMode ParseFtpTlsMode(const std::string& text, bool* known = nullptr);

struct FtpTlsSettings {
  FtpTlsMode mode = FtpTlsMode::kAuto;
  /// curl's form "sha256//BASE64", several joined by ";": when given, only these
  /// keys are accepted, whoever signed the certificate.
  std::string pin;
  /// A file of PEM CA certificates trusted besides the system's roots.
  std::string caFile;
  /// Where keys trusted on first use are kept; empty: nothing is trusted on
  /// first use.
  std::filesystem::path knownServersFile;

  bool operator==(const FtpTlsSettings&) const = default;
};

/// "sha256//" and the base64 of the SHA-256 of a DER SubjectPublicKeyInfo.
std::string PublicKeyPin(const unsigned char* der, std::size_t length);

/// The trust decision for one connection of one server; it lives as long as the
/// transfer handle it is installed on. Not thread-safe (one handle, one thread).
class FtpPeerCheck {
 public:
  /// `host` and `port`: of the server's address, as the client connects to it;
  /// `shownName`: the server as the messages name it.
  FtpPeerCheck(FtpTlsSettings settings, std::string host, std::string port, std::string shownName);

  /// Called by the TLS set-up of each connection (a void* SSL_CTX of OpenSSL):
  /// loads the trusted roots, sets TLS 1.2 as the floor and puts this check in
  /// charge of the peer's certificate. False when the CA file cannot be loaded.
  bool SetUpContext(void* sslContext);

  /// The decision on a peer whose certificate chain verified (`verified`) or not
  /// (`reason`), with public key `key`. True: go on. False: `Failure()` says why.
  bool Decide(bool verified, const std::string& reason, const std::string& key);

  /// The host name or address the certificate must name.
  const std::string& Host() const { return host_; }

  /// True once a TLS handshake began on a connection of this handle.
  bool TlsStarted() const { return tlsStarted_; }
  /// Why the last connection was refused (the user's text); empty when it was not.
  const std::string& Failure() const { return failure_; }
  /// Lines for the run log that the checks produced (a key trusted on first use);
  /// taken out by the call.
  std::vector<std::string> TakeNotices();

 private:
  FtpTlsSettings settings_;
  std::string host_, port_, shownName_;
  bool tlsStarted_ = false;
  std::string failure_;
  std::vector<std::string> notices_;
};
