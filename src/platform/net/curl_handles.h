#pragma once
// Owning handles of libcurl and its one global initialisation, shared by the
// program's HTTP, FTP and SMTP clients.

#include <curl/curl.h>

#include <memory>

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
/// A transfer handle.
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
/// A multi handle: the loop that drives transfers, and their connection cache.
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
/// A URL object.
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

/// libcurl wants one global initialisation before the first handle; the function
/// static makes it happen once per process, thread-safely. Returns its outcome,
/// CURLE_OK when libcurl is ready; each caller throws its own error otherwise.
inline CURLcode CurlGlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}
