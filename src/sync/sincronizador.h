#pragma once
// The synchronizer's core: the state of the program between runs and the
// operations that the window's handlers (or the headless modes) call. Plain C++;
// it reaches the window only through RunView. Not thread-safe: everything runs on
// one thread, and the run processes window events only at fixed points, where
// the other handlers (Stop, the timer, the settings window) may run.

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/run_view.h"
#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "scheduler/schedule.h"
#include "settings/variaveis.h"
#include "sync/run_catalogue.h"
#include "sync/run_state.h"
#include "sync/turn/archive_turn.h"

class Sincronizador {
 public:
  /// `home` is the folder that holds config.ini, the log files and the extraction
  /// tools. Creates the settings record with every value empty. `clock` (the
  /// machine's when not given) must outlive the core.
  Sincronizador(RunView& view, std::filesystem::path home);
  Sincronizador(RunView& view, std::filesystem::path home, const Clock& clock);
  ~Sincronizador();

  Sincronizador(const Sincronizador&) = delete;
  Sincronizador& operator=(const Sincronizador&) = delete;

  /// Start-up: resets the schedule's state, loads config.ini, takes the catalogue
  /// connection's parameters, overlays the central settings read from the
  /// catalogue, disconnects and switches the scheduler on. Throws with the
  /// user's text on failure; what was loaded until then stays loaded, the
  /// catalogue connection stays as it was, and the scheduler stays off.
  void Inicializar();

  /// Logs "Carregando as configurações" and loads config.ini.
  void CarregarConfigIni();

  /// Close of the program: closes the catalogue connection. Callers must not
  /// close while RunInProgress() (see CloseWhenIdle).
  void FormClose();

  /// The scheduler's one-second tick; starts the run on the start second.
  void TimerTimer();
  /// Start button: one whole synchronization run, from the entity list to the
  /// close-out. Errors of the run are logged and recorded, never raised. Does
  /// nothing while a run is in progress.
  void btnIniciarClick();
  /// Stop button: asks the run in progress to stop at its next check.
  void btnPararClick();
  /// True once Stop was pressed, until the next run's start or close-out.
  bool StopRequested() const { return runState_.StopRequested(); }
  /// True when the last run ended with its error flag set.
  bool LastRunFailed() const { return lastRunFailed_; }

  /// The catalogue connection's parameters, taken once at start-up from config.ini.
  const MySqlParams& CatalogueParams() const { return catalogueParams_; }
  /// True while the catalogue connection is open.
  bool CatalogueOpen() const { return catalogue_.IsOpen(); }

  /// True from the start of a run until its close-out has finished.
  bool RunInProgress() const { return runState_.InProgress(); }
  /// True once the start-up has switched the scheduler on: the headless loop
  /// ticks only then.
  bool SchedulerOn() const { return schedulerOn_; }

  /// Asks the front end to close. Returns true when it may close now; otherwise
  /// the close is remembered and CloseRequested() tells, after the run, that the
  /// front end should close then.
  bool CloseWhenIdle();
  bool CloseRequested() const { return closeRequested_; }

  /// Inserts a line at the top of the run log.
  void Log(const std::string& line);

  TVariaveis& Variaveis() { return *variaveis_; }
  const TVariaveis& Variaveis() const { return *variaveis_; }
  const std::filesystem::path& Home() const { return home_; }
  RunView& View() { return view_; }
  /// The daily schedule: its state changes only through its own methods.
  DailySchedule& Schedule() { return schedule_; }
  const DailySchedule& Schedule() const { return schedule_; }

 private:
  void RecoverAtStartUp(MySqlSession& catalogue);

  RunView& view_;
  std::filesystem::path home_;
  SystemClock systemClock_;
  const Clock& clock_;
  std::unique_ptr<TVariaveis> variaveis_;
  MySqlParams catalogueParams_;
  RunCatalogue catalogue_;  // open during start-up and from a run's row to its close-out
  FtpClient ftp_;
  ArchiveTurn archiveTurn_;
  DailySchedule schedule_;
  RunState runState_;
  bool schedulerOn_ = false;
  bool closeRequested_ = false;
  bool lastRunFailed_ = false;
};
