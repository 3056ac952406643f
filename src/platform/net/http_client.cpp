#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <memory>

#include "common/curl_handles.h"

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A reply that sends less than one byte per second for this long is given up.
constexpr long kStallSeconds = 120;

void EnsureCurlInitialised() {
  const CURLcode rc = CurlGlobalInit();
  if (rc != CURLE_OK) throw HttpError(curl_easy_strerror(rc), 0);
}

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

template <typename T>
void Set(CURL* curl, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK) throw HttpError(curl_easy_strerror(rc), 0);
}

}  // namespace

std::string HttpGet(const std::string& url, const BasicCredentials& credentials) {
  EnsureCurlInitialised();
  CurlEasyHandle curl(curl_easy_init());
  if (!curl) throw HttpError("Não foi possível iniciar o cliente HTTP.", 0);

  std::string body;
  std::string statusLine;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

  Set(curl.get(), CURLOPT_URL, url.c_str());
  Set(curl.get(), CURLOPT_HTTPGET, 1L);
  Set(curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  Set(curl.get(), CURLOPT_USERNAME, credentials.user.c_str());
  Set(curl.get(), CURLOPT_PASSWORD, credentials.password.c_str());
  Set(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  Set(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  Set(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  Set(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  Set(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  Set(curl.get(), CURLOPT_WRITEDATA, &body);
  Set(curl.get(), CURLOPT_HEADERFUNCTION, KeepStatusLine);
  Set(curl.get(), CURLOPT_HEADERDATA, &statusLine);
  Set(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer.data());

  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    const bool described = errorBuffer[0] != '\0';
    throw HttpError(described ? errorBuffer.data() : curl_easy_strerror(rc), 0);
  }

  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    throw HttpError(statusLine.empty() ? "HTTP " + std::to_string(status) : statusLine, status);
  }
  return body;
}
