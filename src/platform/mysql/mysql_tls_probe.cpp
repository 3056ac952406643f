#include "platform/mysql/mysql_tls_probe.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

using Clock = std::chrono::steady_clock;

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

// One probe's conversation: a non-blocking socket and a deadline over the whole
// of it, so that a server that answers a byte at a time cannot stretch it.
class Conversation {
 public:
  explicit Conversation(Clock::time_point deadline) : deadline_(deadline) {}

  int fd() const { return socket_ ? socket_->get() : -1; }
  const std::string& failure() const { return failure_; }

  // False, with the reason kept, when it fails.
  bool Fail(std::string reason) {
    if (failure_.empty()) failure_ = std::move(reason);
    return false;
  }

  // Waits until the socket is ready for `events`; false once the deadline passed.
  bool WaitFor(short events) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return Fail("sem resposta no tempo limite");
      pollfd ready{fd(), events, 0};
      const int n = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (n > 0) return true;  // an error or hang-up shows in the next call
      if (n < 0 && errno != EINTR) return Fail("falha ao esperar pelo servidor");
    }
  }

  // A TCP connection to host:port, trying each address within the deadline.
  bool Connect(const std::string& host, unsigned int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      return Fail("nome não encontrado");
    }
    const std::unique_ptr<addrinfo, AddrInfoFreer> list(found);
    for (addrinfo* a = list.get(); a; a = a->ai_next) {
      socket_ = std::make_unique<Socket>(
          socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (fd() < 0) continue;
      if (connect(fd(), a->ai_addr, a->ai_addrlen) == 0) return true;
      if (errno != EINPROGRESS || !WaitFor(POLLOUT)) continue;
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
    }
    socket_.reset();
    return Fail("conexão não aceita");
  }

  bool ReadExactly(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t got = recv(fd(), data, size, 0);
      if (got == 0) return Fail("conexão encerrada pelo servidor");
      if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return Fail("falha ao ler do servidor");
        }
        if (!WaitFor(POLLIN)) return false;
        continue;
      }
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd(), data, size, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return Fail("falha ao escrever para o servidor");
        }
        if (!WaitFor(POLLOUT)) return false;
        continue;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

 private:
  Clock::time_point deadline_;
  std::unique_ptr<Socket> socket_;
  std::string failure_;
};

// A BIO over the probe's socket. OpenSSL's own socket BIO writes with write(),
// which raises SIGPIPE on a connection the server has closed; this one sends with
// MSG_NOSIGNAL, so the probe does not rely on the process ignoring SIGPIPE.
int BioFd(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool Retriable() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = send(BioFd(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && Retriable()) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = recv(BioFd(bio), data, static_cast<std::size_t>(size), 0);
  if (got < 0 && Retriable()) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* ProbeBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mysql probe socket");
    if (m && (BIO_meth_set_write(m, BioWrite) != 1 || BIO_meth_set_read(m, BioRead) != 1 ||
              BIO_meth_set_ctrl(m, BioCtrl) != 1 || BIO_meth_set_create(m, BioCreate) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// The payload of the server's first packet; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> ReadGreeting(Conversation& talk) {
  std::array<std::uint8_t, 4> header{};
  if (!talk.ReadExactly(header.data(), header.size())) return std::nullopt;
  const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  if (length == 0 || length > kLongestGreeting || header[3] != 0) {
    talk.Fail("resposta inicial do servidor não reconhecida");
    return std::nullopt;
  }
  std::vector<std::uint8_t> payload(length);
  if (!talk.ReadExactly(payload.data(), length)) return std::nullopt;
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

bool AskForTls(Conversation& talk) {
  std::array<std::uint8_t, 4 + 32> packet{};
  packet[0] = 32;  // payload length, then sequence number 1
  packet[3] = 1;
  const std::uint32_t flags =
      kClientLongPassword | kClientProtocol41 | kClientSsl | kClientSecureConnection;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  packet[4 + 4 + 3] = 1;  // largest packet: 16 MiB
  packet[4 + 8] = kUtf8mb4GeneralCi;
  return talk.WriteAll(packet.data(), packet.size());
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

// Completes the handshake and fills the certificate part of `probe`; false when
// the handshake fails or the server shows no certificate.
bool ReadCertificate(Conversation& talk, const std::string& host, const std::string& caFile,
                     MySqlTlsProbe& probe) {
  const std::unique_ptr<SSL_CTX, SslCtxFreer> ctx(SSL_CTX_new(TLS_client_method()));
  const BIO_METHOD* method = ProbeBioMethod();
  if (!ctx || !method) return talk.Fail("falha ao iniciar o TLS");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // The same roots the client library is given for the connection itself.
  const std::string dir = SystemCaDirectory();
  // A file that cannot be loaded leaves the certificate unverified.
  SSL_CTX_load_verify_locations(ctx.get(), caFile.empty() ? nullptr : caFile.c_str(), dir.c_str());
  ERR_clear_error();
  // The handshake goes on whatever the verdict: the verdict is read afterwards.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  const std::unique_ptr<SSL, SslFreer> ssl(SSL_new(ctx.get()));
  if (!ssl) return talk.Fail("falha ao iniciar o TLS");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // An address is matched as one; anything else as a host name. A name that
  // cannot be set leaves the certificate unverified rather than unchecked.
  bool nameSet = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!nameSet) {
    nameSet = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  BIO* bio = BIO_new(method);
  if (!bio) return talk.Fail("falha ao iniciar o TLS");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(talk.fd())));
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns it from here
  for (;;) {
    const int result = SSL_connect(ssl.get());
    if (result == 1) break;
    const int error = SSL_get_error(ssl.get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
      if (!talk.WaitFor(POLLIN)) return false;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!talk.WaitFor(POLLOUT)) return false;
    } else {
      return talk.Fail("a negociação TLS falhou");
    }
  }
  const std::unique_ptr<X509, X509Freer> cert(SSL_get1_peer_certificate(ssl.get()));
  if (!cert) return talk.Fail("o servidor não mostrou um certificado");
  probe.sha256 = Fingerprint(cert.get(), EVP_sha256());
  probe.sha1 = Fingerprint(cert.get(), EVP_sha1());
  const long verdict = SSL_get_verify_result(ssl.get());
  probe.verified = nameSet && verdict == X509_V_OK;
  if (!nameSet) {
    probe.verifyError = "o nome do servidor não pôde ser conferido no certificado";
  } else if (verdict != X509_V_OK) {
    probe.verifyError = X509_verify_cert_error_string(verdict);
  }
  SSL_shutdown(ssl.get());  // once, without waiting for the server's answer
  ERR_clear_error();
  if (probe.sha256.empty() || probe.sha1.empty()) {
    return talk.Fail("falha ao calcular a impressão digital do certificado");
  }
  return true;
}

}  // namespace

std::string SystemCaDirectory() { return X509_get_default_cert_dir(); }

std::optional<MySqlTlsProbe> ProbeMySqlTls(const std::string& host, unsigned int port,
                                           const std::string& caFile,
                                           std::chrono::milliseconds timeout, std::string* whyNot) {
  Conversation talk(Clock::now() + timeout);
  const auto result = [&]() -> std::optional<MySqlTlsProbe> {
    if (!talk.Connect(host, port)) return std::nullopt;
    const auto greeting = ReadGreeting(talk);
    if (!greeting) return std::nullopt;
    const auto flags = Capabilities(*greeting);
    if (!flags) {
      talk.Fail("resposta inicial do servidor não reconhecida");
      return std::nullopt;
    }
    MySqlTlsProbe probe;
    probe.offersTls = (*flags & kClientSsl) != 0;
    if (!probe.offersTls) return probe;
    if (!AskForTls(talk) || !ReadCertificate(talk, host, caFile, probe)) return std::nullopt;
    return probe;
  }();
  if (!result && whyNot) *whyNot = talk.failure();
  return result;
}
