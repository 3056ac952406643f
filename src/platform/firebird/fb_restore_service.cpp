#include "platform/firebird/fb_restore_service.h"

#include <ibase.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/firebird/fb_service_attachment.h"
#include "platform/firebird/fb_utf8_scope.h"

namespace {

using fb::ServiceAttachment;

/// Failures of the server or the connection go through the error event first.
[[noreturn]] void Fail(const std::function<void(const std::string&)>& error,
                       const std::string& message) {
  if (error) error(message);
  throw FirebirdError(message);
}

}  // namespace

void FbRestoreService::Restore(const RestoreEvents& events) {
  if (events.beforeExecute) events.beforeExecute();

  // The file names of the request are UTF-8, whatever the process locale says.
  const std::string attachSpb = fb::ServiceAttachSpb(userName, password);

  std::string request(1, static_cast<char>(isc_action_svc_restore));
  if (backupSource) {
    // The name the server takes for the client's standard input.
    fb::AddLongText(request, isc_spb_bkp_file, "stdin");
  } else {
    for (const auto& file : backupFiles) fb::AddLongText(request, isc_spb_bkp_file, file);
  }
  fb::AddLongText(request, isc_spb_dbname, database);
  if (verbose) request += static_cast<char>(isc_spb_verbose);
  fb::AddNumber(request, isc_spb_options, isc_spb_res_create);

  // A silent server is not a failure of the restore: it passes on as it is.
  std::unique_ptr<ServiceAttachment> service;
  std::optional<std::string> failure;
  {
    const fb::Utf8FileNameScope utf8Names;
    try {
      service = std::make_unique<ServiceAttachment>(address, attachSpb, silenceLimit);
      service->onQuiet = events.quiet;
      service->stdinSource = backupSource;
      service->Start(request);
    } catch (const fb::SilenceError&) {
      throw;
    } catch (const FirebirdError& e) {
      failure = e.what();
    }
  }
  if (failure) Fail(events.error, *failure);

  // One line of the service's output per question, until it has finished.
  // Errors of the restore come back in the status vector.
  std::exception_ptr stopped;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = service->NextLine();
    } catch (const fb::SilenceError&) {
      throw;
    } catch (const FirebirdError& e) {
      Fail(events.error, e.what());
    }
    if (!line) break;
    if (!events.progress) continue;
    try {
      events.progress(*line);
    } catch (...) {
      stopped = std::current_exception();
      break;
    }
  }

  if (stopped) {
    // The server cannot cancel a restore and would go on writing the database
    // after its client has gone: wait for its end. A failure of the service or
    // of the connection ends the wait; either way the caller's exception passes on.
    service->WaitForEnd(events.waitingForEnd, events.waitingReply);
    service.reset();
    std::rethrow_exception(stopped);
  }
  service.reset();

  if (events.afterExecute) events.afterExecute();
}
