#pragma once
// What the service manager (systemd, for a unit of Type=notify) is told about the
// service: ready once its start-up is done, alive while it ticks and works, and
// stopping on its way out. A manager that watches the service (WatchdogSec=) and
// hears nothing for that long ends it; the next start heals what it left.
//
// Nothing is sent when no manager listens (no NOTIFY_SOCKET in the environment),
// and "alive" only when the manager watches: then at most once every quarter of
// its limit, so a caller may call Alive() as often as it likes. Not thread-safe:
// one thread calls it.

#include <chrono>

class ServiceNotifier {
 public:
  /// Reads the manager's watchdog limit from the environment.
  ServiceNotifier();

  /// READY=1: the start-up is done.
  void Ready();
  /// WATCHDOG=1, at most once every quarter of the watchdog limit.
  void Alive();
  /// STOPPING=1, once: the service is on its way out.
  void Stopping();

 private:
  std::chrono::microseconds watchdog_{0};  // 0: the manager does not watch
  std::chrono::steady_clock::time_point lastAlive_{};
  bool aliveSent_ = false;
  bool stoppingSent_ = false;
};
