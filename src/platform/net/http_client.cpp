#include "platform/net/http_client.h"

#include <curl/curl.h>

#include "platform/net/curl_transfer.h"

namespace {

// A reply that sends less than one byte per second for this long is given up.
constexpr std::chrono::seconds kStallSeconds{120};

void ThrowHttpError(const std::string& message) { throw HttpError(message, 0); }

size_t AppendBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// Keeps the status line of the reply, e.g. "HTTP/1.1 401 Unauthorized". A new
// header block (after an interim 1xx reply) replaces the one before.
size_t KeepStatusLine(char* data, size_t size, size_t count, void* userdata) {
  const size_t length = size * count;
  std::string line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    *static_cast<std::string*>(userdata) = line;
  }
  return length;
}

}  // namespace

std::string HttpGet(const std::string& url, const BasicCredentials& credentials,
                    std::chrono::milliseconds silenceLimit, const std::string& caFile) {
  CurlTransfer curl(ThrowHttpError, "Não foi possível iniciar o cliente HTTP.");
  std::string body;
  std::string statusLine;

  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_HTTPGET, 1L);
  curl.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl.Set(CURLOPT_USERNAME, credentials.user.c_str());
  curl.Set(CURLOPT_PASSWORD, credentials.password.c_str());
  curl.Set(CURLOPT_FOLLOWLOCATION, 0L);
  curl.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  curl.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl's defaults, stated so that no build or environment can loosen them.
  curl.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  curl.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  curl.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl.TrustCaFile(caFile);
  curl.GiveUpWhenStalled(kStallSeconds, silenceLimit);
  curl.Set(CURLOPT_WRITEFUNCTION, AppendBody);
  curl.Set(CURLOPT_WRITEDATA, &body);
  curl.Set(CURLOPT_HEADERFUNCTION, KeepStatusLine);
  curl.Set(CURLOPT_HEADERDATA, &statusLine);

  std::string message;
  if (curl.Perform(message) != CURLE_OK) throw HttpError(message, 0);

  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    throw HttpError(statusLine.empty() ? "HTTP " + std::to_string(status) : statusLine, status);
  }
  return body;
}
