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
#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "scheduler/schedule.h"
#include "settings/variaveis.h"
#include "sync/archive_turn.h"
#include "sync/run_view.h"

struct RunContext;
struct RunValues;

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

  /// Start-up: resets the run state, loads config.ini, takes the catalogue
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
  /// True when the last run ended with its error flag set.
  bool LastRunFailed() const { return lastRunFailed_; }

  /// The catalogue connection's parameters, taken once at start-up from config.ini.
  const MySqlParams& CatalogueParams() const { return catalogueParams_; }
  /// True while the catalogue connection is open.
  bool CatalogueOpen() const { return catalogue_ != nullptr; }

  /// True from the start of a run until its close-out has finished.
  bool RunInProgress() const { return runInProgress_; }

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

  // Run state; its meaning belongs to the run and the scheduler.
  bool FPararProcessamento = false;
  bool FProcessando = false;
  std::string FOriginalHourStart;
  int FTentativas = 0;

 private:
  void Run(RunContext& ctx, RunValues& run);
  void OpenCatalogue(RunContext& ctx);
  void RecoverAtStartUp();
  void LockTargetFolder(RunValues& run);
  void RecoverBeforeRun(RunContext& ctx, RunValues& run);
  void ArchiveLoop(RunContext& ctx, RunValues& run);
  void OnArchiveError(RunContext& ctx, RunValues& run, const PendingArchive& entry,
                      const std::string& message);
  void OnRunError(RunContext& ctx, RunValues& run, const std::string& message);
  void PutBackLastDatabase(RunContext& ctx, const RunValues& run);

  RunView& view_;
  std::filesystem::path home_;
  SystemClock systemClock_;
  const Clock& clock_;
  std::unique_ptr<TVariaveis> variaveis_;
  MySqlParams catalogueParams_;
  std::unique_ptr<MySqlSession> catalogue_;  // open during start-up and runs
  FtpClient ftp_;
  ArchiveTurn archiveTurn_;
  DailySchedule schedule_;
  bool runInProgress_ = false;
  bool closeRequested_ = false;
  bool lastRunFailed_ = false;
};
