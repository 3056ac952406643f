#pragma once
// One libcurl transfer handle, set up the way every client of the program (HTTP,
// FTP, SMTP) wants it; each client then adds the options of its protocol.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/net/curl_handles.h"

/// The shorter of `longest` and `silence`, rounded up to whole seconds (libcurl's
/// unit), at least one.
long StallSeconds(std::chrono::seconds longest, std::chrono::milliseconds silence);

/// A transfer handle with what the clients share: libcurl initialised once per
/// process, connecting given up after 30 s, and the library's own description of a
/// failure kept for the error message. Failures throw through the client's
/// `Thrower`, so that each client raises its own error type. Neither copyable nor
/// movable (libcurl keeps the address of the error buffer). Not thread-safe.
class CurlTransfer {
 public:
  /// Throws the client's error with `message`; must not return.
  using Thrower = void (*)(const std::string& message);

  /// Throws through `fail` with libcurl's text when libcurl cannot be initialised,
  /// with `initFailure` when it gives no handle.
  CurlTransfer(Thrower fail, const std::string& initFailure);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* get() const { return curl_.get(); }

  /// Sets an option; a refused one throws through the Thrower.
  template <typename T>
  void Set(CURLoption option, T value) {
    Check(curl_easy_setopt(curl_.get(), option, value));
  }
  /// Throws through the Thrower with libcurl's text unless `rc` is CURLE_OK.
  void Check(CURLcode rc) const;
  /// Throws through the Thrower with `message`.
  [[noreturn]] void Fail(const std::string& message) const;

  /// Trusts the CA certificates of `caFile` (PEM) besides the system's roots;
  /// nothing changes when it is empty. An unreadable file throws through the
  /// Thrower with a message that names it.
  void TrustCaFile(const std::string& caFile);

  /// A transfer that moves less than one byte a second for `seconds` fails.
  void GiveUpWhenStalled(long seconds);
  /// The same for the shorter of `longest` and `silence`, in whole seconds.
  void GiveUpWhenStalled(std::chrono::seconds longest, std::chrono::milliseconds silence);

  /// From now on Perform drives the transfers itself and never waits more than
  /// `maxWait` for the library between two steps. libcurl 7.88 opens the data
  /// connection of a second FTP transfer on a reused control connection only at
  /// its next one-second wake-up; this loop makes that wait `maxWait`. The
  /// connection kept between transfers lives in this object's own loop.
  void DriveWithOwnLoop(std::chrono::milliseconds maxWait);

  /// Runs the transfer set up on the handle. Returns libcurl's code; `message`
  /// gets the description of a failure when it is not CURLE_OK. (libcurl may leave
  /// text in the error buffer on success, so the buffer is read only on failure.)
  CURLcode Perform(std::string& message);

 private:
  CURLcode PerformInOwnLoop(std::string& message);

  Thrower fail_;
  CurlMultiHandle multi_;  // outlives nothing of curl_: the handle leaves it after each transfer
  std::chrono::milliseconds maxWait_{0};
  CurlEasyHandle curl_;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
};
