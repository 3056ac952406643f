#include "app/run_status.h"

#include <exception>
#include <iostream>

#include "app/status_report.h"
#include "settings/variaveis.h"
#include "sync/standby_status.h"

int RunStatus(const CommandLine& cl, const std::filesystem::path& home) {
  try {
    TVariaveis settings(home);
    for (const std::string& warning : settings.Initialize()) std::cerr << warning << '\n';
    const StandbyStatus status =
        CheckStandby(settings, [](const std::string& line) { std::cerr << line << '\n'; });
    std::cout << (cl.json ? StatusJson(status) : StatusTable(status)) << std::flush;
    return status.ExitStatus();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kStatusUnknown;
  }
}
