#include "app/run_desktop.h"

#include <QApplication>
#include <QMessageBox>

#include "app/exit_codes.h"
#include "app/main_window.h"
#include "platform/os/instance_lock.h"

int RunDesktop(int& argc, char** argv, const CommandLine& cl, const std::filesystem::path& home) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("sincronizador");

  // Held until the process ends, like the guard of any other start.
  const InstanceLock guard = InstanceLock::TryAcquire(kInstanceGuardName);
  if (IsRefusedStart(guard, cl.reset)) {
    QMessageBox::information(nullptr, "Sincronizador", QString::fromUtf8(kAlreadyRunningText));
    return kExitAlreadyRunning;
  }

  TfrmPrincipal window(home);
  window.FormCreate();
  window.show();
  return QApplication::exec();
}
