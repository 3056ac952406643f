#include "app/run_headless.h"

#include <iostream>

#include "app/exit_codes.h"
#include "platform/os/instance_lock.h"

int RunHeadless(const CommandLine& cl, const std::filesystem::path& /*home*/) {
  const InstanceLock guard = InstanceLock::TryAcquire(kInstanceGuardName);
  if (IsRefusedStart(guard, cl.reset)) {
    std::cerr << kAlreadyRunningText << '\n';
    return kExitAlreadyRunning;
  }
  std::cerr << (cl.mode == RunMode::Once ? "--once" : "--service")
            << ": este modo ainda não está disponível nesta versão; use a janela do programa.\n";
  return kExitStartupFailed;
}
