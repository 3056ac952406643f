#include "app/run_headless.h"

#include <csignal>
#include <iostream>
#include <thread>

#include "app/console_view.h"
#include "app/exit_codes.h"
#include "platform/os/instance_lock.h"
#include "sync/sincronizador.h"

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int) { g_stopSignal = 1; }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Sleeps until just past the next whole second, so each tick falls in its own
// second and the start second is never skipped.
void SleepToNextSecond() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto next = ceil<seconds>(now) + milliseconds(5);
  std::this_thread::sleep_until(next);
}

}  // namespace

int RunHeadless(const CommandLine& cl, const std::filesystem::path& home) {
  const InstanceLock guard = InstanceLock::TryAcquire(kInstanceGuardName);
  if (IsRefusedStart(guard, cl.reset)) {
    std::cerr << kAlreadyRunningText << '\n';
    return kExitAlreadyRunning;
  }
  InstallStopSignals();

  ConsoleView view(std::cout, std::cerr);
  Sincronizador core(view, home);
  // Where the window would process its messages: a signal asks the run to stop.
  view.SetEventHook([&core] {
    if (g_stopSignal) core.btnPararClick();
  });

  try {
    core.Inicializar();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kExitStartupFailed;
  }

  if (cl.mode == RunMode::Once) {
    core.btnIniciarClick();
    core.FormClose();
    return core.LastRunFailed() ? kExitRunFailed : kExitOk;
  }

  while (!g_stopSignal) {
    SleepToNextSecond();
    if (g_stopSignal) break;
    if (core.SchedulerOn()) core.TimerTimer();
  }
  core.FormClose();
  return kExitOk;
}
