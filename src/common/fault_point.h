#pragma once
// Named points of the run where the tests of interrupted runs kill the program.
//
// Built in only when the build defines SINCRONIZADOR_FAULT_POINTS (test builds),
// and then active only when the environment variable SINCRONIZADOR_FAULT_POINT
// names the point: the process then ends at once with SIGKILL, as a power cut or
// an operator's kill -9 would end it. In every other build the call is empty.

#include <string_view>

#ifdef SINCRONIZADOR_FAULT_POINTS
void FaultPoint(std::string_view name);
#else
inline void FaultPoint(std::string_view) {}
#endif
