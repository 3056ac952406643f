#pragma once
// An attachment to the Firebird server's service manager, for the Firebird
// layer's services (restore, validation). Not thread-safe.

#include <ibase.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/firebird/fb_error.h"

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
class ServiceAttachment {
 public:
  /// Attaches to `name` ("host/port:service_mgr"); throws FirebirdError.
  ServiceAttachment(const std::string& name, const std::string& spb);
  ~ServiceAttachment();
  ServiceAttachment(const ServiceAttachment&) = delete;
  ServiceAttachment& operator=(const ServiceAttachment&) = delete;

  /// Starts the service `request`; throws FirebirdError.
  void Start(const std::string& request);

  /// The service's next line of output, or nothing once it has finished. Errors
  /// of the service and of the connection throw FirebirdError.
  std::optional<std::string> NextLine();

  /// Reads the output to the service's end: calls `onWaiting` once, then
  /// `perLine` for each line. A failure of the service or the connection ends the
  /// wait; exceptions of the callbacks are dropped, because the wait must not end
  /// before the server does.
  void WaitForEnd(const std::function<void()>& onWaiting,
                  const std::function<void()>& perLine) noexcept;

 private:
  isc_svc_handle handle_ = 0;
  char reply_[16384];
};

}  // namespace fb
