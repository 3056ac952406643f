#include "platform/firebird/fb_service_attachment.h"

#include <string_view>

#include "common/text_encoding.h"
#include "platform/firebird/fb_status.h"

namespace fb {

namespace {
constexpr const char* kUnexpectedReply = "Resposta inesperada do serviço do Firebird";
}  // namespace

void AddLongText(std::string& spb, char tag, const std::string& value) {
  if (value.size() > 65535) throw FirebirdError("Caminho longo demais: " + value);
  spb += tag;
  spb += static_cast<char>(value.size() & 0xFF);
  spb += static_cast<char>((value.size() >> 8) & 0xFF);
  spb += value;
}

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

ServiceAttachment::ServiceAttachment(const std::string& name, const std::string& spb) {
  ISC_STATUS_ARRAY status;
  isc_service_attach(status, 0, name.c_str(), &handle_, static_cast<unsigned short>(spb.size()),
                     spb.data());
  if (Failed(status)) {
    handle_ = 0;
    throw FirebirdError(StatusText(status));
  }
}

ServiceAttachment::~ServiceAttachment() {
  if (handle_) {
    ISC_STATUS_ARRAY status;
    isc_service_detach(status, &handle_);
  }
}

void ServiceAttachment::Start(const std::string& request) {
  ISC_STATUS_ARRAY status;
  isc_service_start(status, &handle_, nullptr, static_cast<unsigned short>(request.size()),
                    request.data());
  Check(status);
}

std::optional<std::string> ServiceAttachment::NextLine() {
  const char items[] = {isc_info_svc_line};
  ISC_STATUS_ARRAY status;
  isc_service_query(status, &handle_, nullptr, 0, nullptr, sizeof items, items, sizeof reply_,
                    reply_);
  Check(status);
  if (reply_[0] != isc_info_svc_line) throw FirebirdError(kUnexpectedReply);
  const auto length = static_cast<unsigned short>(isc_vax_integer(reply_ + 1, 2));
  if (length == 0) return std::nullopt;
  if (length > sizeof reply_ - 3) throw FirebirdError(kUnexpectedReply);
  return text::DecodeUtf8OrCp1252(std::string_view(reply_ + 3, length));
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
