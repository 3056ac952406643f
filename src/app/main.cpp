// Program entry: reads the command line and hands over to the desktop window or
// to the headless modes.

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/run_headless.h"
#include "app/run_history.h"
#include "app/run_status.h"
#include "app/status_report.h"
#include "common/funcoes.h"
#include "monitoring/nagios_line.h"
#include "platform/os/home_folder.h"
#ifdef SINCRONIZADOR_WITH_GUI
#include "app/run_desktop.h"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  try {
    cl = ParseCommandLine(args);
  } catch (const std::exception& e) {
    // A monitoring system reads the plugin's standard output only.
    if (std::find(args.begin(), args.end(), "--nagios") != args.end()) {
      std::cout << UnknownPluginOutput(e.what()).text;
    } else {
      std::cerr << e.what() << '\n';
    }
    return AsksForStatus(args) ? kStatusUnknown : kExitStartupFailed;
  }
  if (cl.help) {
    std::string defaultHome;
    try {
      defaultHome = DefaultHomeFolder(ExecutableFolder()).string();
    } catch (const std::exception& e) {
      defaultHome = e.what();
    }
    std::cout << UsageText(defaultHome);
    return kExitOk;
  }
  if (cl.version) {
    std::cout << "sincronizador " << TFuncoes::FileVersion() << '\n';
    return kExitOk;
  }

  const bool status = cl.mode == RunMode::Status;
  const bool readsOnly = status || cl.mode == RunMode::History;
  std::filesystem::path home;
  if (cl.home) {
    std::error_code ec;
    home = std::filesystem::absolute(*cl.home, ec);
    if (ec || !std::filesystem::is_directory(home)) {
      const std::string missing = "A pasta " + home.string() + " não existe.";
      if (cl.nagios) {
        std::cout << UnknownPluginOutput(missing).text;
      } else {
        std::cerr << missing << '\n';
      }
      return status ? kStatusUnknown : kExitStartupFailed;
    }
  } else if (readsOnly) {
    // The check and the history read only: they make no folder.
    try {
      home = DefaultHomeFolder(ExecutableFolder());
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return status ? kStatusUnknown : kExitStartupFailed;
    }
  } else {
    // A portable copy beside its config.ini, else the account's own folder, made
    // at the first start; config.ini appears there at the first save.
    try {
      home = DefaultHomeFolder(ExecutableFolder());
      EnsurePrivateFolder(home);
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return kExitStartupFailed;
    }
  }

  if (status) return RunStatus(cl, home);
  if (cl.mode == RunMode::History) return RunHistory(cl, home);
  if (cl.mode != RunMode::Desktop) return RunHeadless(cl, home);
#ifdef SINCRONIZADOR_WITH_GUI
  return RunDesktop(argc, argv, cl, home);
#else
  std::cerr << "Esta compilação não tem janela: use --once ou --service.\n";
  return kExitStartupFailed;
#endif
}
