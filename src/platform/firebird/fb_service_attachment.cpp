#include "platform/firebird/fb_service_attachment.h"

#include <algorithm>
#include <string>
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

std::string_view ServiceAttachment::Query(const std::string& send, const std::string& items) {
  ISC_STATUS_ARRAY status;
  Watched([&] {
    isc_service_query(status, &handle_, nullptr, static_cast<unsigned short>(send.size()),
                      send.data(), static_cast<unsigned short>(items.size()), items.data(),
                      sizeof reply_, reply_);
  });
  Check(status);
  return {reply_, sizeof reply_};
}

namespace {

/// What one answer of the server says; read with every length checked, as
/// nothing the server sends may take the reading outside the answer.
struct ServiceAnswer {
  std::string line;
  bool stillWorking = false;  // the service time-out passed, or the output is not ready
  std::size_t inputWanted = 0;
};

ServiceAnswer ReadAnswer(std::string_view reply) {
  ServiceAnswer answer;
  std::size_t at = 0;
  const auto need = [&](std::size_t bytes) {
    if (reply.size() - at < bytes) throw FirebirdError(kUnexpectedReply);
  };
  for (;;) {
    need(1);
    const char tag = reply[at++];
    switch (tag) {
      case isc_info_end:
        return answer;
      case isc_info_svc_line: {
        need(2);
        const auto length = static_cast<std::size_t>(
            static_cast<unsigned short>(isc_vax_integer(reply.data() + at, 2)));
        at += 2;
        need(length);
        answer.line = text::DecodeUtf8OrCp1252(reply.substr(at, length));
        at += length;
        break;
      }
      case isc_info_svc_stdin:
        need(4);
        answer.inputWanted = static_cast<std::size_t>(
            static_cast<unsigned int>(isc_vax_integer(reply.data() + at, 4)));
        at += 4;
        break;
      case isc_info_svc_timeout:
      case isc_info_data_not_ready:
        answer.stillWorking = true;
        break;
      default:
        throw FirebirdError(kUnexpectedReply);
    }
  }
}

// A question carries at most this much input: its send block has a two-byte
// length, and the time-out item goes with it.
constexpr std::size_t kMostInputPerQuestion = 65000;

}  // namespace

std::optional<std::string> ServiceAttachment::NextLine() {
  std::string items(1, static_cast<char>(isc_info_svc_line));
  if (stdinSource) items += static_cast<char>(isc_info_svc_stdin);
  for (;;) {
    std::string send = {static_cast<char>(isc_info_svc_timeout),
                        4,
                        0,
                        static_cast<char>(kServiceTimeoutSeconds),
                        0,
                        0,
                        0};
    if (stdinSource && stdinWanted_ > 0) {
      // The input the server asked for; an empty piece ends it.
      std::string piece(std::min(stdinWanted_, kMostInputPerQuestion), '\0');
      const std::size_t got = stdinEnded_ ? 0 : stdinSource(piece.data(), piece.size());
      if (got == 0) stdinEnded_ = true;
      piece.resize(std::min(got, piece.size()));
      send += static_cast<char>(isc_info_svc_line);
      send += static_cast<char>(piece.size() & 0xFF);
      send += static_cast<char>((piece.size() >> 8) & 0xFF);
      send += piece;
    }
    const ServiceAnswer answer = ReadAnswer(Query(send, items));
    stdinWanted_ = answer.inputWanted;
    if (!answer.line.empty()) return answer.line;
    // No line: the service has finished, unless it wants input or the server
    // says that the time-out passed (or the output is not ready) while it works.
    if (stdinWanted_ > 0) continue;
    if (!answer.stillWorking) return std::nullopt;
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
