/*
 * Runs an online validation on the server, collects its output and judges the text once the
 * service has ended. If the progress callback throws, the remaining output is drained and the
 * service detached before that exception continues to the caller.
 */
#include "platform/firebird/fb_validation_service.h"

#include <ibase.h>

#include <exception>
#include <memory>
#include <optional>

#include "platform/firebird/fb_service_attachment.h"
#include "platform/firebird/fb_utf8_scope.h"

FbValidationService::Result FbValidationService::Validate(const ValidationEvents& events) {
  std::string request(1, static_cast<char>(isc_action_svc_validate));
  fb::AddLongText(request, isc_spb_dbname, database);

  std::unique_ptr<fb::ServiceAttachment> service;
  {
    // Covers both the attach and the start, and ends before the output is read.
    const fb::Utf8FileNameScope utf8Names;
    service = std::make_unique<fb::ServiceAttachment>(
        address, fb::ServiceAttachSpb(userName, password), silenceLimit);
    service->onQuiet = events.quiet;
    service->Start(request);
  }

  Result result;
  while (std::optional<std::string> line = service->NextLine()) {
    result.lines.push_back(*line);
    if (!events.progress) continue;
    try {
      events.progress(*line);
    } catch (...) {
      // Held here so that the original exception survives the wait and the detach.
      const std::exception_ptr stopped = std::current_exception();
      service->WaitForEnd(events.waitingForEnd, events.waitingReply);
      service.reset();
      std::rethrow_exception(stopped);
    }
  }
  service.reset();
  result.verdict = JudgeValidationReport(result.lines);
  return result;
}
