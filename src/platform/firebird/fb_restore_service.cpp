#include "platform/firebird/fb_restore_service.h"

#include <ibase.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/text_encoding.h"
#include "platform/firebird/fb_status.h"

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

/// The attachment to the server's service manager. Detaching while the service
/// still works makes the server stop it.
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
  isc_svc_handle* get() { return &handle_; }

 private:
  isc_svc_handle handle_ = 0;
};

/// Failures of the server or the connection go through the error event first.
[[noreturn]] void Fail(const std::function<void(const std::string&)>& onError,
                       const std::string& message) {
  if (onError) onError(message);
  throw FirebirdError(message);
}

}  // namespace

void FbRestoreService::Restore() {
  if (onBeforeExecute) onBeforeExecute();

  std::string attachSpb;
  attachSpb += static_cast<char>(isc_spb_version);
  attachSpb += static_cast<char>(isc_spb_current_version);
  fb::AddShortText(attachSpb, isc_spb_user_name, userName);
  fb::AddShortText(attachSpb, isc_spb_password, password);

  std::string request(1, static_cast<char>(isc_action_svc_restore));
  for (const auto& file : backupFiles) AddLongText(request, isc_spb_bkp_file, file);
  AddLongText(request, isc_spb_dbname, database);
  if (verbose) request += static_cast<char>(isc_spb_verbose);
  AddNumber(request, isc_spb_options, isc_spb_res_create);

  std::unique_ptr<ServiceAttachment> service;
  try {
    service = std::make_unique<ServiceAttachment>(address + ":service_mgr", attachSpb);
  } catch (const FirebirdError& e) {
    Fail(onError, e.what());
  }

  ISC_STATUS_ARRAY status;
  isc_service_start(status, service->get(), nullptr, static_cast<unsigned short>(request.size()),
                    request.data());
  if (fb::Failed(status)) Fail(onError, fb::StatusText(status));

  // One line of the service's output per question; an empty line means the
  // service has finished. Errors of the restore come back in the status vector.
  const char items[] = {isc_info_svc_line};
  char reply[16384];
  for (;;) {
    isc_service_query(status, service->get(), nullptr, 0, nullptr, sizeof items, items,
                      sizeof reply, reply);
    if (fb::Failed(status)) Fail(onError, fb::StatusText(status));
    if (reply[0] != isc_info_svc_line) Fail(onError, "Resposta inesperada do serviço do Firebird");
    const auto length = static_cast<unsigned short>(isc_vax_integer(reply + 1, 2));
    if (length == 0) break;
    if (length > sizeof reply - 3) Fail(onError, "Resposta inesperada do serviço do Firebird");
    if (onProgress) onProgress(text::DecodeUtf8OrCp1252(std::string_view(reply + 3, length)));
  }
  service.reset();

  if (onAfterExecute) onAfterExecute();
}
