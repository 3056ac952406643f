#include "common/fault_point.h"

#ifdef SINCRONIZADOR_FAULT_POINTS

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

void FaultPoint(std::string_view name) {
  const char* wanted = std::getenv("SINCRONIZADOR_FAULT_POINT");
  if (wanted != nullptr && name == wanted) ::kill(::getpid(), SIGKILL);
}

#endif
