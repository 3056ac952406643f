#pragma once
// A look at a MySQL/MariaDB server's TLS before logging in: whether it offers TLS
// and which certificate it shows. Connector/C has no call that gives the server's
// certificate, so the probe speaks the protocol's first steps itself: it reads the
// server's greeting, asks for TLS, completes the handshake, reads the
// certificate and hangs up. It sends no user name and no password.

#include <chrono>
#include <optional>
#include <string>

struct MySqlTlsProbe {
  bool offersTls = false;
  // The rest only when the server offers TLS.
  bool verified = false;    // chains to the trusted roots and names the host
  std::string verifyError;  // OpenSSL's reason when not verified
  std::string sha256;       // the certificate's SHA-256 fingerprint, "AB:CD:..."
  std::string sha1;         // its SHA-1 fingerprint, the form Connector/C checks
};

/// Probes the server at `host`:`port` (TCP). The certificate is verified against
/// the system's trusted roots and the PEM file `caFile` (when not empty), and must
/// name `host` (a name or an IP address). Gives up once `timeout` has passed
/// since the start, whatever step it is at. Returns nothing when the server cannot
/// be reached, does not speak the protocol or does not complete the handshake in
/// time, and then puts the reason (the user's text) in `whyNot` when given;
/// raises nothing.
std::optional<MySqlTlsProbe> ProbeMySqlTls(const std::string& host, unsigned int port,
                                           const std::string& caFile,
                                           std::chrono::milliseconds timeout,
                                           std::string* whyNot = nullptr);

/// The directory of the system's trusted roots (one certificate per hashed name).
std::string SystemCaDirectory();
