#include "platform/net/curl_transfer.h"

#include <stdexcept>

namespace {

constexpr long kConnectTimeoutSeconds = 30;

}  // namespace

CurlTransfer::CurlTransfer(Thrower fail, const std::string& initFailure) : fail_(fail) {
  const CURLcode rc = CurlGlobalInit();
  if (rc != CURLE_OK) Fail(curl_easy_strerror(rc));
  curl_.reset(curl_easy_init());
  if (!curl_) Fail(initFailure);
  Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  Set(CURLOPT_ERRORBUFFER, errorBuffer_.data());
}

void CurlTransfer::Check(CURLcode rc) const {
  if (rc != CURLE_OK) Fail(curl_easy_strerror(rc));
}

void CurlTransfer::Fail(const std::string& message) const {
  fail_(message);
  throw std::runtime_error(message);  // a Thrower that returned
}

void CurlTransfer::GiveUpWhenStalled(long seconds) {
  Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  Set(CURLOPT_LOW_SPEED_TIME, seconds);
}

CURLcode CurlTransfer::Perform(std::string& message) {
  errorBuffer_[0] = '\0';
  const CURLcode rc = curl_easy_perform(curl_.get());
  if (rc != CURLE_OK)
    message = errorBuffer_[0] != '\0' ? errorBuffer_.data() : curl_easy_strerror(rc);
  return rc;
}
