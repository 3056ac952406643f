#include "common/fault_point.h"

#ifdef SINCRONIZADOR_FAULT_POINTS

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

void FaultPoint(std::string_view name) {
  const char* wanted = std::getenv("SINCRONIZADOR_FAULT_POINT");
  if (wanted == nullptr || name != wanted) return;
  // One write, unbuffered: it is on standard error before the kill.
  const std::string said = "fault point " + std::string(name) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said.data(), said.size());
  ::kill(::getpid(), SIGKILL);
}

#else

void FaultPoint(std::string_view) {}

#endif
