#pragma once
// An attachment to the Firebird server's service manager, for the Firebird
// layer's services (restore, validation). Not thread-safe.

#include <ibase.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird/fb_error.h"
#include "platform/firebird/fb_silence.h"

namespace fb {

/// Appends a text item with a two-byte length (file names of a service request).
void AddLongText(std::string& spb, char tag, const std::string& value);
/// Appends a four-byte number item of a service request.
void AddNumber(std::string& spb, char tag, unsigned int value);

/// The attachment's parameter block: the account, and file names sent as UTF-8
/// whatever the process locale says.
std::string ServiceAttachSpb(const std::string& userName, const std::string& password);

/// Owns one service manager attachment. Detaching does not stop a service that
/// still works: the server finishes it on its own.
///
/// Every call to the server is watched: a server that answers nothing within
/// `silenceLimit` has the attachment's connection shut down, and the call throws
/// fb::SilenceError. The output is asked for with a short service time-out, so a
/// live server answers each question even while a service writes nothing.
class ServiceAttachment {
 public:
  /// Attaches to `address` ("host/port") + ":service_mgr"; throws FirebirdError.
  ServiceAttachment(const std::string& address, const std::string& spb,
                    std::chrono::milliseconds silenceLimit);
  ~ServiceAttachment();
  ServiceAttachment(const ServiceAttachment&) = delete;
  ServiceAttachment& operator=(const ServiceAttachment&) = delete;

  /// Called at each answer without a line while the service still works (about
  /// once a second, also in WaitForEnd): the server is alive though it writes
  /// nothing. Optional; its exceptions are dropped.
  std::function<void()> onQuiet;

  /// The service's standard input, for a service that reads its data from the
  /// client (a restore whose backup file is "stdin"): fills `buffer` with up to
  /// `most` bytes and returns how many; 0 ends the input. Asked only when the
  /// server asks for input. It must not throw: at a failure of its own it ends
  /// the input, and the service then fails on what it got.
  std::function<std::size_t(char* buffer, std::size_t most)> stdinSource;

  /// Starts the service `request`; throws FirebirdError.
  void Start(const std::string& request);

  /// The service's next line of output, or nothing once it has finished. Errors
  /// of the service and of the connection throw FirebirdError, a silent server
  /// fb::SilenceError.
  std::optional<std::string> NextLine();

  /// Reads the output to the service's end: calls `onWaiting` once, then
  /// `perLine` for each line. A failure of the service or the connection ends the
  /// wait, and so does a silent server (its connection is shut down); exceptions
  /// of the callbacks are dropped, because the wait must not end before the server
  /// does.
  void WaitForEnd(const std::function<void()>& onWaiting,
                  const std::function<void()>& perLine) noexcept;

 private:
  /// Runs one call of the client library under the watchdog.
  void Watched(const std::function<void()>& call);

  /// One question to the server: sends `send`, asks for `items`, and reads the
  /// answer into reply_; returns the answer's bytes.
  std::string_view Query(const std::string& send, const std::string& items);

  SilenceWatchdog watchdog_;
  std::vector<SocketRef> sockets_;  // the connection this attachment opened
  isc_svc_handle handle_ = 0;
  char reply_[16384];
  std::size_t stdinWanted_ = 0;  // bytes of input the server asked for last
  bool stdinEnded_ = false;
};

}  // namespace fb
