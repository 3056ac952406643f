#include "app/run_desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QWindow>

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
  // Shown before the start-up, so that the wait pointer has a window to show over
  // while the catalogue answers. Only painting happens until the start-up is over;
  // clicks wait for it.
  window.show();
  QElapsedTimer shown;
  shown.start();
  while (!(window.windowHandle() && window.windowHandle()->isExposed()) && shown.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  window.FormCreate();
  return QApplication::exec();
}
