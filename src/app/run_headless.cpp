#include "app/run_headless.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <thread>

#include "app/console_view.h"
#include "app/exit_codes.h"
#include "app/journal_lines.h"
#include "platform/os/instance_lock.h"
#include "platform/os/journal_stream.h"
#include "platform/os/service_notifier.h"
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

// An error message on standard error; under the journal, with the error priority.
void PrintError(const std::string& text, bool journal) {
  if (journal) {
    std::cerr << JournalLines(text, JournalPriority::Error);
  } else {
    std::cerr << text << '\n';
  }
}

}  // namespace

int RunHeadless(const CommandLine& cl, const std::filesystem::path& home) {
  // Under a service manager that hands the output to the journal, each line says
  // its priority, so the journal can tell the run's errors apart.
  const JournalStreams journal{IsJournalStream(STDOUT_FILENO), IsJournalStream(STDERR_FILENO)};
  const InstanceLock guard = InstanceLock::TryAcquire(kInstanceGuardName);
  if (IsRefusedStart(guard, cl.reset)) {
    PrintError(kAlreadyRunningText, journal.err);
    return kExitAlreadyRunning;
  }
  InstallStopSignals();

  ConsoleView view(std::cout, std::cerr, journal);
  Sincronizador core(view, home);
  // The service tells its manager that it lives from every tick and from every
  // point where a run looks at its events, so a run stuck between two of them for
  // the manager's whole watchdog limit is ended (and healed at the next start).
  std::optional<ServiceNotifier> manager;
  if (cl.mode == RunMode::Service) manager.emplace();
  // Where the window would process its messages: a signal asks the run to stop.
  view.SetEventHook([&core, &manager] {
    if (g_stopSignal) {
      core.btnPararClick();
      if (manager) manager->Stopping();
    }
    if (manager) manager->Alive();
  });

  try {
    core.Inicializar();
  } catch (const std::exception& e) {
    PrintError(e.what(), journal.err);
    return kExitStartupFailed;
  }

  if (cl.mode == RunMode::Once) {
    core.btnIniciarClick();
    core.FormClose();
    return core.LastRunFailed() ? kExitRunFailed : kExitOk;
  }

  if (manager) manager->Ready();
  while (!g_stopSignal) {
    SleepToNextSecond();
    if (manager) manager->Alive();
    if (g_stopSignal) break;
    if (core.SchedulerOn()) core.TimerTimer();
  }
  if (manager) manager->Stopping();
  core.FormClose();
  return kExitOk;
}
