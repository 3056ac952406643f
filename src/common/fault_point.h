#pragma once
// Named points of the run where the tests of interrupted runs kill the program.
//
// The kill is built in only with the CMake option FAULT_POINTS (the test script's
// builds, never the default one), and then acts only when the environment
// variable SINCRONIZADOR_FAULT_POINT names the point: the process writes
// "fault point NAME" to standard error, so a test can tell this kill from any
// other death, and ends at once with SIGKILL, as a power cut or an operator's
// kill -9 would end it. In every other build the call does nothing.

#include <string_view>

void FaultPoint(std::string_view name);
