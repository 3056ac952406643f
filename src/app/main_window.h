#pragma once
// The desktop program's main window: the run log, Start and Stop, the status and
// settings buttons, the status bar with the countdown, the count of late and
// critical pairs and, during a parallel run, its turns in progress, the scheduler's timer and the
// tray icon. It owns the synchronizer's core and is its view; its handlers call the core, and the
// core writes back through RunView. Closing it ends the program. While the start-up or a run holds
// the window, the pointer says so (a wait and a busy cursor); a message or the settings window
// opened meanwhile gets the ordinary pointer. Everything runs on the GUI thread.

#include <QMainWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wait_cursor.h"
#include "common/run_view.h"
#include "sync/sincronizador.h"

class QCloseEvent;
class QEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QTimer;
class RunLogView;
class StatusWindow;
class TrayIcon;

class TfrmPrincipal : public QMainWindow, public RunView {
  Q_OBJECT

 public:
  /// `home` is the program's home folder (config.ini, log files, tools).
  explicit TfrmPrincipal(std::filesystem::path home, QWidget* parent = nullptr);
  ~TfrmPrincipal() override;

  /// Start-up, called once after construction (the desktop program shows the
  /// window first, so that the wait pointer shows over it): the version in the tray
  /// hint, then the settings load under a wait cursor. A start-up error is shown
  /// in an error box and leaves the scheduler off; the window works all the same.
  void FormCreate();

  Sincronizador& Core() { return core_; }
  TrayIcon& Tray() { return *trayIcon_; }
  /// The status view; null until it was first opened.
  StatusWindow* StatusView() { return statusWindow_.get(); }

  /// The run log's lines, top (newest) first.
  std::vector<std::string> LogLines() const;

  // RunView
  void InsertLogLine(const std::string& line) override;
  void AppendLogLines(const std::vector<std::string>& lines) override;
  void ClearLog() override;
  void SaveLog(const std::filesystem::path& file) override;
  void SetStatusText(const std::string& text) override;
  void SetStartEnabled(bool enabled) override;
  void SetStopEnabled(bool enabled) override;
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonFlags flag,
                   int timeoutMs) override;
  void ProcessEvents() override;
  void SetTimerEnabled(bool enabled) override;
  void ShowMessage(const std::string& text) override;
  /// The turns' panel is the run's: it goes when the run ends.
  void SetRunInProgress(bool inProgress) override;
  /// Shown in the status bar, beside the download progress, until the run ends.
  void SetTurnsInProgress(int running, int atOnce) override;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWidgets();
  void PlaceAnchoredButtons();

  void btnIniciarClick();
  void btnPararClick();
  void btnConfigClick();
  void btnStatusClick();
  void TimerTimer();
  void mniRestaurarClick();
  void mniSairClick();

  /// Runs a handler's call into the core; an error reaches the user in an error box.
  template <class Handler>
  void Guarded(Handler&& handler);
  void ShowError(const QString& text);
  /// A close asked for during a run is carried out once the run has ended.
  void CloseIfRequested();
  /// After a handler that may have run a synchronization: once the run's close-out
  /// has finished, checks the standby again (unless the window is closing).
  void CheckAfterRun();
  /// Checks the standby under the wait cursor and shows the answer in the status
  /// bar and, when it is open, in the status view. Never during a run: the view
  /// then says so. A failure leaves the status bar's count empty and shows its
  /// text in the view; it never raises.
  void CheckStandbyNow();

  QLabel* Image1 = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* btnIniciar = nullptr;
  QPushButton* btnParar = nullptr;
  QPushButton* btnStatus = nullptr;
  QPushButton* btnConfig = nullptr;
  RunLogView* memLog = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* statusPanel0_ = nullptr;
  QLabel* statusPanel1_ = nullptr;
  QLabel* statusPanel2_ = nullptr;  // late and critical pairs at the last check
  QLabel* statusTurns_ = nullptr;   // turns in progress of a parallel run, else hidden
  QTimer* Timer = nullptr;
  std::unique_ptr<TrayIcon> trayIcon_;
  std::unique_ptr<StatusWindow> statusWindow_;
  // The busy pointer of the run in progress.
  std::optional<WaitCursor> runCursor_;

  bool centred_ = false;
  bool closed_ = false;
  // Set when a run starts (Stop on); the check after the run clears it.
  bool runStarted_ = false;

  Sincronizador core_;
};
