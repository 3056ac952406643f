#pragma once
// Exit statuses of the program.

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;       // --once: the run, or its close-out, failed
constexpr int kExitStartupFailed = 2;   // bad command line, start-up failed
constexpr int kExitAlreadyRunning = 3;  // another instance of this login runs

/// Name of the single-instance guard and the text of a refused start.
inline constexpr const char* kInstanceGuardName = "#ContingenciaIniciado#";
inline constexpr const char* kAlreadyRunningText = "O programa já está em execução.";
