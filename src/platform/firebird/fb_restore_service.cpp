#include "platform/firebird/fb_restore_service.h"

#include <ibase.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_encoding.h"
#include "platform/firebird/fb_status.h"
#include "platform/firebird/fb_utf8_scope.h"

namespace {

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

/// The attachment to the server's service manager. Detaching does not stop a
/// service that still works: the server finishes it on its own.
class ServiceAttachment {
 public:
  ServiceAttachment(const std::string& name, const std::string& spb) {
    ISC_STATUS_ARRAY status;
    isc_service_attach(status, 0, name.c_str(), &handle_, static_cast<unsigned short>(spb.size()),
                       spb.data());
    if (fb::Failed(status)) {
      handle_ = 0;
      throw FirebirdError(fb::StatusText(status));
    }
  }
  ~ServiceAttachment() {
    if (handle_) {
      ISC_STATUS_ARRAY status;
      isc_service_detach(status, &handle_);
    }
  }
  ServiceAttachment(const ServiceAttachment&) = delete;
  ServiceAttachment& operator=(const ServiceAttachment&) = delete;

  void Start(const std::string& request) {
    ISC_STATUS_ARRAY status;
    isc_service_start(status, &handle_, nullptr, static_cast<unsigned short>(request.size()),
                      request.data());
    fb::Check(status);
  }

  /// The service's next line of output, or nothing once it has finished. Errors
  /// of the service and of the connection throw FirebirdError.
  std::optional<std::string> NextLine() {
    const char items[] = {isc_info_svc_line};
    ISC_STATUS_ARRAY status;
    isc_service_query(status, &handle_, nullptr, 0, nullptr, sizeof items, items, sizeof reply_,
                      reply_);
    fb::Check(status);
    if (reply_[0] != isc_info_svc_line) throw FirebirdError(kUnexpectedReply);
    const auto length = static_cast<unsigned short>(isc_vax_integer(reply_ + 1, 2));
    if (length == 0) return std::nullopt;
    if (length > sizeof reply_ - 3) throw FirebirdError(kUnexpectedReply);
    return text::DecodeUtf8OrCp1252(std::string_view(reply_ + 3, length));
  }

 private:
  static constexpr const char* kUnexpectedReply = "Resposta inesperada do serviço do Firebird";
  isc_svc_handle handle_ = 0;
  char reply_[16384];
};

/// Failures of the server or the connection go through the error event first.
[[noreturn]] void Fail(const std::function<void(const std::string&)>& onError,
                       const std::string& message) {
  if (onError) onError(message);
  throw FirebirdError(message);
}

/// Calls an event of the wait. Its exception is dropped: the wait must not end
/// before the server does, because the caller then deletes the database file.
void CallDuringWait(const std::function<void()>& event) noexcept {
  if (!event) return;
  try {
    event();
  } catch (...) {
  }
}

}  // namespace

void FbRestoreService::Restore() {
  if (onBeforeExecute) onBeforeExecute();

  std::string attachSpb;
  attachSpb += static_cast<char>(isc_spb_version);
  attachSpb += static_cast<char>(isc_spb_current_version);
  fb::AddShortText(attachSpb, isc_spb_user_name, userName);
  fb::AddShortText(attachSpb, isc_spb_password, password);
  // The file names of the request are UTF-8, whatever the process locale says.
  // The flag belongs to the attachment (a tag with an empty value); in the
  // request the server refuses it.
  fb::AddShortText(attachSpb, isc_spb_utf8_filename, "");

  std::string request(1, static_cast<char>(isc_action_svc_restore));
  for (const auto& file : backupFiles) AddLongText(request, isc_spb_bkp_file, file);
  AddLongText(request, isc_spb_dbname, database);
  if (verbose) request += static_cast<char>(isc_spb_verbose);
  AddNumber(request, isc_spb_options, isc_spb_res_create);

  std::unique_ptr<ServiceAttachment> service;
  std::optional<std::string> failure;
  {
    const fb::Utf8FileNameScope utf8Names;
    try {
      service = std::make_unique<ServiceAttachment>(address + ":service_mgr", attachSpb);
      service->Start(request);
    } catch (const FirebirdError& e) {
      failure = e.what();
    }
  }
  if (failure) Fail(onError, *failure);

  // One line of the service's output per question, until it has finished.
  // Errors of the restore come back in the status vector.
  std::exception_ptr stopped;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = service->NextLine();
    } catch (const FirebirdError& e) {
      Fail(onError, e.what());
    }
    if (!line) break;
    if (!onProgress) continue;
    try {
      onProgress(*line);
    } catch (...) {
      stopped = std::current_exception();
      break;
    }
  }

  if (stopped) {
    // The server cannot cancel a restore and would go on writing the database
    // after its client has gone: wait for its end. A failure of the service or
    // of the connection ends the wait; either way the caller's exception passes on.
    CallDuringWait(onWaitingForEnd);
    for (;;) {
      try {
        if (!service->NextLine()) break;
      } catch (const FirebirdError&) {
        break;
      }
      CallDuringWait(onWaitingReply);
    }
    service.reset();
    std::rethrow_exception(stopped);
  }
  service.reset();

  if (onAfterExecute) onAfterExecute();
}
