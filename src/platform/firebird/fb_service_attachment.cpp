/*
 * Encodes service parameter blocks, attaches to the server's service manager, starts a service and
 * reads its output as text lines. The order is attach, Start, then NextLine until it returns
 * nothing; WaitForEnd runs that same loop and discards the text. Start, NextLine and the first
 * detach go through Watched, which can shut down the sockets recorded in the constructor when the
 * server stays silent. Errors in the status vector become FirebirdError.
 */
#include "platform/firebird/fb_service_attachment.h"

#include <string_view>

#include "common/text_encoding.h"
#include "platform/firebird/fb_status.h"

namespace fb {

namespace {
constexpr const char* kUnexpectedReply = "Resposta inesperada do serviço do Firebird";
// How long the server may hold one question for output before it answers that
// there is none yet.
constexpr unsigned char kServiceTimeoutSeconds = 1;
}  // namespace

// The length goes low byte first, so 300 bytes (0x012C) are written as 2C 01. Two bytes can count
// no more than 65535, hence the check before anything is appended.
void AddLongText(std::string& spb, char tag, const std::string& value) {
  if (value.size() > 65535) throw FirebirdError("Caminho longo demais: " + value);
  spb += tag;
  spb += static_cast<char>(value.size() & 0xFF);
  spb += static_cast<char>((value.size() >> 8) & 0xFF);
  spb += value;
}

// Low byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void AddNumber(std::string& spb, char tag, unsigned int value) {
  spb += tag;
  for (int shift = 0; shift < 32; shift += 8) spb += static_cast<char>((value >> shift) & 0xFF);
}

std::string ServiceAttachSpb(const std::string& userName, const std::string& password) {
  std::string spb;
  spb += static_cast<char>(isc_spb_version);
  spb += static_cast<char>(isc_spb_current_version);
  AddShortText(spb, isc_spb_user_name, userName);
  AddShortText(spb, isc_spb_password, password);
  // The flag belongs to the attachment (a tag with an empty value); in the
  // request the server refuses it.
  AddShortText(spb, isc_spb_utf8_filename, "");
  return spb;
}

ServiceAttachment::ServiceAttachment(const std::string& address, const std::string& spb,
                                     std::chrono::milliseconds silenceLimit)
    : watchdog_(silenceLimit) {
  const std::string name = address + ":service_mgr";
  // Made before the attach, because New() compares against the sockets that exist now. Its lock
  // lasts until the constructor ends.
  const AttachSockets attaching(PortOfAddress(address));
  ISC_STATUS_ARRAY status;
  try {
    watchdog_.Run(
        [&] {
          isc_service_attach(status, 0, name.c_str(), &handle_,
                             static_cast<unsigned short>(spb.size()), spb.data());
        },
        [&attaching] { ShutDownSockets(attaching.New()); });
  } catch (...) {
    // The attach may have succeeded just as the limit passed. The destructor does not run for a
    // constructor that throws, so the handle is released here.
    if (handle_) isc_service_detach(status, &handle_);
    throw;
  }
  if (Failed(status)) {
    handle_ = 0;
    throw FirebirdError(StatusText(status));
  }
  sockets_ = attaching.New();
}

ServiceAttachment::~ServiceAttachment() {
  if (!handle_) return;
  ISC_STATUS_ARRAY status;
  try {
    // Once the watchdog has fired, Watched throws without making the call, so the handle stays set
    // and the second detach below frees it.
    Watched([&] { isc_service_detach(status, &handle_); });
  } catch (...) {
  }
  // After a silence the connection is shut down: the detach only frees the handle.
  if (handle_) isc_service_detach(status, &handle_);
}

void ServiceAttachment::Watched(const std::function<void()>& call) {
  watchdog_.Run(call, [this] { ShutDownSockets(sockets_); });
}

void ServiceAttachment::Start(const std::string& request) {
  ISC_STATUS_ARRAY status;
  Watched([&] {
    isc_service_start(status, &handle_, nullptr, static_cast<unsigned short>(request.size()),
                      request.data());
  });
  Check(status);
}

std::optional<std::string> ServiceAttachment::NextLine() {
  // One item: the tag, a two-byte length of 4, then the seconds as a four-byte number, both low
  // byte first.
  const char send[] = {
      isc_info_svc_timeout, 4, 0, static_cast<char>(kServiceTimeoutSeconds), 0, 0, 0};
  const char items[] = {isc_info_svc_line};
  for (;;) {
    ISC_STATUS_ARRAY status;
    Watched([&] {
      isc_service_query(status, &handle_, nullptr, sizeof send, send, sizeof items, items,
                        sizeof reply_, reply_);
    });
    Check(status);
    if (reply_[0] != isc_info_svc_line) throw FirebirdError(kUnexpectedReply);
    // The reply holds the item tag, a two-byte length, the text and then the next item. For "abc"
    // the length bytes are 3 and 0, the text is at 3 to 5 and the next item at 6.
    const auto length = static_cast<unsigned short>(isc_vax_integer(reply_ + 1, 2));
    // Four bytes go to the tag, the length and the item after the text, which leaves at most 16380
    // for the line.
    if (length > sizeof reply_ - 4) throw FirebirdError(kUnexpectedReply);
    if (length > 0) return text::DecodeUtf8OrCp1252(std::string_view(reply_ + 3, length));
    // No line: the service has finished, unless the server says that the time-out
    // passed (or the output is not ready) while it still works.
    const char next = reply_[3];
    if (next != isc_info_svc_timeout && next != isc_info_data_not_ready) return std::nullopt;
    if (!onQuiet) continue;
    try {
      onQuiet();
    } catch (...) {
    }
  }
}

void ServiceAttachment::WaitForEnd(const std::function<void()>& onWaiting,
                                   const std::function<void()>& perLine) noexcept {
  if (onWaiting) {
    try {
      onWaiting();
    } catch (...) {
    }
  }
  for (;;) {
    try {
      if (!NextLine()) return;
    } catch (...) {
      return;
    }
    if (!perLine) continue;
    try {
      perLine();
    } catch (...) {
    }
  }
}

}  // namespace fb
