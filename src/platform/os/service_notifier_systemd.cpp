#include <systemd/sd-daemon.h>

#include <cstdint>

#include "platform/os/service_notifier.h"

ServiceNotifier::ServiceNotifier() {
  std::uint64_t usec = 0;
  // > 0 only when WATCHDOG_USEC is set (and WATCHDOG_PID, when set, is this process).
  if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

// A failure to tell the manager is not the program's failure: the manager then
// judges by what it does hear (or, with a watchdog, ends the service).
void ServiceNotifier::Ready() { sd_notify(0, "READY=1"); }

void ServiceNotifier::Alive() {
  if (watchdog_.count() == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (aliveSent_ && now - lastAlive_ < watchdog_ / 4) return;
  sd_notify(0, "WATCHDOG=1");
  lastAlive_ = now;
  aliveSent_ = true;
}

void ServiceNotifier::Stopping() {
  if (stoppingSent_) return;
  sd_notify(0, "STOPPING=1");
  stoppingSent_ = true;
}
