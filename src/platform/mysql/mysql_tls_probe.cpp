#include "platform/mysql/mysql_tls_probe.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Capability bits of the protocol's greeting and of the client's answer.
constexpr std::uint32_t kClientLongPassword = 0x00000001;
constexpr std::uint32_t kClientProtocol41 = 0x00000200;
constexpr std::uint32_t kClientSsl = 0x00000800;
constexpr std::uint32_t kClientSecureConnection = 0x00008000;
constexpr std::uint8_t kUtf8mb4GeneralCi = 45;
// A greeting is a few dozen bytes; anything much longer is not a MySQL server.
constexpr std::size_t kLongestGreeting = 4096;

struct AddrInfoFreer {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
struct SslCtxFreer {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFreer {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct X509Freer {
  void operator()(X509* x) const { X509_free(x); }
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A TCP connection to host:port, each send and receive (and on Linux the connect
// itself) given up after `timeout`; -1 when none could be made.
int Connect(const std::string& host, unsigned int port, std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, AddrInfoFreer> list(found);
  timeval limit{static_cast<time_t>(timeout.count()), 0};
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    close(fd);
  }
  return -1;
}

bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The payload of the server's first packet; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> ReadGreeting(int fd) {
  std::array<std::uint8_t, 4> header{};
  if (!ReadExactly(fd, header.data(), header.size())) return std::nullopt;
  const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  if (length == 0 || length > kLongestGreeting || header[3] != 0) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!ReadExactly(fd, payload.data(), length)) return std::nullopt;
  return payload;
}

// The capability flags of a greeting (protocol 10); nothing when it is an error
// packet or of another form.
std::optional<std::uint32_t> Capabilities(const std::vector<std::uint8_t>& greeting) {
  if (greeting.empty() || greeting[0] != 10) return std::nullopt;
  std::size_t at = 1;
  while (at < greeting.size() && greeting[at] != 0) ++at;  // server version text
  at += 1 + 4 + 8 + 1;                                     // its end, thread id, salt, filler
  if (at + 2 > greeting.size()) return std::nullopt;
  std::uint32_t flags = greeting[at] | (greeting[at + 1] << 8);
  at += 2 + 1 + 2;  // character set, status
  if (at + 2 <= greeting.size()) flags |= (greeting[at] | (greeting[at + 1] << 8)) << 16;
  return flags;
}

bool AskForTls(int fd) {
  std::array<std::uint8_t, 4 + 32> packet{};
  packet[0] = 32;  // payload length, then sequence number 1
  packet[3] = 1;
  const std::uint32_t flags =
      kClientLongPassword | kClientProtocol41 | kClientSsl | kClientSecureConnection;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  packet[4 + 4 + 3] = 1;  // largest packet: 16 MiB
  packet[4 + 8] = kUtf8mb4GeneralCi;
  return WriteAll(fd, packet.data(), packet.size());
}

std::string Fingerprint(X509* cert, const EVP_MD* digest) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int size = 0;
  if (X509_digest(cert, digest, md.data(), &size) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i + 1 < size ? "%02X:" : "%02X", md[i]);
    text += hex;
  }
  return text;
}

// Completes the handshake on `fd` and fills the certificate part of `probe`;
// false when the handshake fails or the server shows no certificate.
bool ReadCertificate(int fd, const std::string& host, const std::string& caFile,
                     MySqlTlsProbe& probe) {
  const std::unique_ptr<SSL_CTX, SslCtxFreer> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // The same roots the client library is given for the connection itself.
  const std::string dir = SystemCaDirectory();
  // A file that cannot be loaded leaves the certificate unverified.
  SSL_CTX_load_verify_locations(ctx.get(), caFile.empty() ? nullptr : caFile.c_str(), dir.c_str());
  ERR_clear_error();
  // The handshake goes on whatever the verdict: the verdict is read afterwards.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  const std::unique_ptr<SSL, SslFreer> ssl(SSL_new(ctx.get()));
  if (!ssl) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  SSL_set_fd(ssl.get(), fd);
  const bool done = SSL_connect(ssl.get()) == 1;
  ERR_clear_error();
  if (!done) return false;
  const std::unique_ptr<X509, X509Freer> cert(SSL_get1_peer_certificate(ssl.get()));
  if (!cert) return false;
  probe.sha256 = Fingerprint(cert.get(), EVP_sha256());
  probe.sha1 = Fingerprint(cert.get(), EVP_sha1());
  const long verdict = SSL_get_verify_result(ssl.get());
  probe.verified = verdict == X509_V_OK;
  if (verdict != X509_V_OK) probe.verifyError = X509_verify_cert_error_string(verdict);
  SSL_shutdown(ssl.get());
  ERR_clear_error();
  return !probe.sha256.empty() && !probe.sha1.empty();
}

}  // namespace

std::string SystemCaDirectory() { return X509_get_default_cert_dir(); }

std::optional<MySqlTlsProbe> ProbeMySqlTls(const std::string& host, unsigned int port,
                                           const std::string& caFile,
                                           std::chrono::seconds timeout) {
  const Socket socket(Connect(host, port, timeout));
  if (socket.get() < 0) return std::nullopt;
  const auto greeting = ReadGreeting(socket.get());
  if (!greeting) return std::nullopt;
  const auto flags = Capabilities(*greeting);
  if (!flags) return std::nullopt;
  MySqlTlsProbe probe;
  probe.offersTls = (*flags & kClientSsl) != 0;
  if (!probe.offersTls) return probe;
  if (!AskForTls(socket.get()) || !ReadCertificate(socket.get(), host, caFile, probe))
    return std::nullopt;
  return probe;
}
