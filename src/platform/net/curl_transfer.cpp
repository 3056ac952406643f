/*
 * Sets up one libcurl handle and runs transfers on it, reporting trouble in two ways. A refused
 * option or failed setup passes through Fail and leaves as the client's own exception, while a
 * failed transfer comes back from Perform as a code and a text. Perform uses libcurl's blocking
 * call until DriveWithOwnLoop has made a multi handle, and that loop afterwards. Options stay on
 * the handle from one transfer to the next.
 */
#include "platform/net/curl_transfer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The system's trusted roots, plus the extra CA file. libcurl takes a single CA
// bundle, so the two go to it together, in memory; the system's certificate
// folder, when libcurl has one, still counts too.
void CurlTransfer::TrustCaFile(const std::string& caFile) {
  if (caFile.empty()) return;  // the system's roots alone: libcurl's default
  const auto readWhole = [this](const std::string& path) -> std::string {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) Fail("Não foi possível ler o arquivo " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  std::string bundle;
  char* systemBundle = nullptr;
  std::error_code ec;
  // The path belongs to libcurl and is not freed here. With `ec`, a missing bundle yields false
  // instead of throwing, and `caFile` then goes in alone.
  if (curl_easy_getinfo(curl_.get(), CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle &&
      std::filesystem::is_regular_file(systemBundle, ec)) {
    // The newline keeps the last line of a bundle without a line end from running into the next
    // certificate's BEGIN line.
    bundle = readWhole(systemBundle) + "\n";
  }
  bundle += readWhole(caFile);
  // libcurl copies the bytes, since `bundle` dies on return.
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  Set(CURLOPT_CAINFO_BLOB, &blob);
}

void CurlTransfer::GiveUpWhenStalled(long seconds) {
  Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  Set(CURLOPT_LOW_SPEED_TIME, seconds);
}

void CurlTransfer::GiveUpWhenStalled(std::chrono::seconds longest,
                                     std::chrono::milliseconds silence) {
  GiveUpWhenStalled(StallSeconds(longest, silence));
}

// For 120 s and 1500 ms the shorter is 1500 ms, which rounds up to 2. Zero or less becomes 1,
// because a low-speed time of 0 turns libcurl's check off.
long StallSeconds(std::chrono::seconds longest, std::chrono::milliseconds silence) {
  const auto shorter = std::min<std::chrono::milliseconds>(longest, silence);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(shorter).count();
  return seconds < 1 ? 1L : static_cast<long>(seconds);
}

void CurlTransfer::DriveWithOwnLoop(std::chrono::milliseconds maxWait) {
  if (!multi_) {
    multi_.reset(curl_multi_init());
    if (!multi_) Fail("Out of memory");
  }
  maxWait_ = maxWait;
}

CURLcode CurlTransfer::Perform(std::string& message) {
  // Clears an earlier transfer's text; if the buffer stays empty, the code's generic text is used.
  errorBuffer_[0] = '\0';
  if (multi_) return PerformInOwnLoop(message);
  const CURLcode rc = curl_easy_perform(curl_.get());
  if (rc != CURLE_OK)
    message = errorBuffer_[0] != '\0' ? errorBuffer_.data() : curl_easy_strerror(rc);
  return rc;
}

CURLcode CurlTransfer::PerformInOwnLoop(std::string& message) {
  CURLMcode mc = curl_multi_add_handle(multi_.get(), curl_.get());
  if (mc != CURLM_OK) {
    message = curl_multi_strerror(mc);
    return CURLE_FAILED_INIT;
  }
  int running = 1;
  while (mc == CURLM_OK && running > 0) {
    mc = curl_multi_perform(multi_.get(), &running);
    if (mc == CURLM_OK && running > 0) {
      mc = curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(maxWait_.count()), nullptr);
    }
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // The result must be read before the handle is removed, which discards its pending message.
  while (const CURLMsg* done = curl_multi_info_read(multi_.get(), &left)) {
    if (done->msg == CURLMSG_DONE && done->easy_handle == curl_.get()) rc = done->data.result;
  }
  curl_multi_remove_handle(multi_.get(), curl_.get());
  if (mc != CURLM_OK) {  // the loop itself failed: nothing a new connection would mend
    message = curl_multi_strerror(mc);
    return CURLE_FAILED_INIT;
  }
  if (rc != CURLE_OK)
    message = errorBuffer_[0] != '\0' ? errorBuffer_.data() : curl_easy_strerror(rc);
  return rc;
}
