#pragma once
// An HTTP or HTTPS GET over libcurl, for the request to the parent server.

#include <chrono>
#include <stdexcept>
#include <string>

/// A failed HTTP request. what() is the user's text: the reply's status line
/// (e.g. "HTTP/1.1 401 Unauthorized") when the server answered with a status
/// other than 2xx, otherwise the transport's own description of the failure.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, long status)
      : std::runtime_error(message), status_(status) {}
  /// The reply's status code, or 0 when no reply arrived.
  long status() const { return status_; }

 private:
  long status_;
};

struct BasicCredentials {
  std::string user;
  std::string password;  // sent, never logged
};

/// Sends a GET for `url` (http:// or https://, no other protocol) with Basic
/// authentication sent with the first request (no wait for a challenge) and
/// returns the whole reply body. Redirects are not followed. Over HTTPS (TLS 1.2
/// at least) the server's certificate must chain to the system's roots or to a
/// certificate of the PEM file `caFile` (when not empty) and name the host; there
/// is no other way to trust it. Gives up when the connection takes more than 30 s or the reply
/// stalls for the shorter of 120 s and `silenceLimit`. Throws HttpError on any
/// failure and on a status other than 2xx. Each call uses its own connection; safe
/// to call from several threads.
std::string HttpGet(const std::string& url, const BasicCredentials& credentials,
                    std::chrono::milliseconds silenceLimit = std::chrono::seconds(120),
                    const std::string& caFile = "");
