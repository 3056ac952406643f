/*
 * Opens a new IPv4 loopback connection for each control call, writes one HTTP/1.1 request by hand
 * and reads until the peer closes, so nothing is shared between calls. PostParentControl and
 * ParentQueryCount both go through Exchange, which splits the answer into status and body;
 * ClosedPort only binds and never connects. A failed connect or send raises std::runtime_error.
 */
#include "integration/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace {

// A socket that closes itself.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~Socket() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One request to the stand-in; the connection is closed by it after the reply.
ParentControlReply Exchange(int port, const std::string& method, const std::string& path,
                            const std::string& body) {
  Socket s;
  sockaddr_in address = Loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the parent-server stand-in");
  // Connection: close asks for the end of stream that stops the receive loop below.
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  if (::send(s.fd(), request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("send failed");
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(s.fd(), buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  const auto space = reply.find(' ');
  const auto bodyStart = reply.find("\r\n\r\n");
  if (space == std::string::npos || bodyStart == std::string::npos)
    throw std::runtime_error("no HTTP reply from the stand-in");
  // In "HTTP/1.1 200 OK" the first space is at index 8, so characters 9 to 11 give 200.
  return {std::stoi(reply.substr(space + 1, 3)), reply.substr(bodyStart + 4)};
}

}  // namespace

int ClosedPort() {
  Socket s;
  // Port 0 makes the kernel choose a free port, which getsockname then reads back.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

ParentControlReply PostParentControl(int port, const std::string& json) {
  return Exchange(port, "POST", "/_control", json);
}

int ParentQueryCount(int port) {
  // The stand-in answers {"queries": n}.
  const std::string body = Exchange(port, "GET", "/_stats", "").body;
  // From {"queries": 12}, stoi gets the text after the colon, skips the space and stops at the
  // brace: 12.
  return std::stoi(body.substr(body.find(':') + 1));
}
