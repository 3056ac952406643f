#include "sync/sincronizador.h"

#include <optional>
#include <utility>

#include "platform/os/folder_lock.h"
#include "settings/central_settings.h"
#include "settings/path_settings.h"
#include "sync/catalogue_params.h"
#include "sync/run_context.h"
#include "sync/silence_limit.h"
#include "sync/swap/interrupted_runs.h"
#include "sync/swap/run_journal.h"
#include "sync/sync_run.h"

Sincronizador::Sincronizador(RunView& view, std::filesystem::path home)
    : Sincronizador(view, std::move(home), systemClock_) {}

// systemClock_ is declared before clock_, so it exists when clock_ binds to it.
Sincronizador::Sincronizador(RunView& view, std::filesystem::path home, const Clock& clock)
    : view_(view),
      home_(std::move(home)),
      clock_(clock),
      variaveis_(std::make_unique<TVariaveis>(home_)),
      schedule_(*variaveis_, clock_, view_) {}

Sincronizador::~Sincronizador() = default;

void Sincronizador::Log(const std::string& line) { view_.InsertLogLine(line); }

void Sincronizador::Inicializar() {
  runState_.ClearStop();
  schedule_.Reset();
  CarregarConfigIni();
  Log("Conectando no banco mysql");
  // Taken now, before the central settings: a catalogue address in the central
  // row reaches the connection only after it has been saved to config.ini.
  const TVariaveis& v = *variaveis_;
  catalogueParams_ = ::CatalogueParams(v, [this](const std::string& line) { Log(line); });
  // Always a new connection: one left by a failed start-up had the old address.
  MySqlSession& catalogue = catalogue_.Reconnect(catalogueParams_);
  CarregarConfigCentral(catalogue, *variaveis_);
  Log("Carregando as configurações do FTP");
  CarregarConfigFTP(catalogue, *variaveis_);
  RecoverAtStartUp(catalogue);
  catalogue_.Close();
  CheckPathSettings(*variaveis_);
  view_.SetTimerEnabled(true);
  schedulerOn_ = true;
}

void Sincronizador::RecoverAtStartUp(MySqlSession& catalogue) {
  // A run killed last time is healed now; what cannot be healed yet is logged and
  // tried again before the next run, and does not stop the program from starting.
  const RunJournal journal(home_);
  if (journal.Empty()) return;
  try {
    CheckPathSettings(*variaveis_);
  } catch (const std::exception&) {
    return;  // the start-up fails on it right after
  }
  try {
    // A run of another process may be at work on these records or in the target
    // folder (a start with RESET, another account): then its own end settles them.
    FolderLock records(journal.Folder());
    std::optional<FolderLock> target;
    if (!variaveis_->TargetPath.empty() && std::filesystem::is_directory(variaveis_->TargetPath)) {
      target.emplace(std::filesystem::path(variaveis_->TargetPath));
    }
    if (!records.TryAcquire() || (target && !target->TryAcquire())) {
      Log("Recuperação adiada: outra instância está em execução");
      return;
    }
    // A record that fails its check waits for the next run, which sets it aside
    // and reports it.
    RecoverInterruptedRuns(
        journal, variaveis_->TargetPath, InvalidRecords::kLeave,
        [&catalogue]() -> MySqlSession& { return catalogue; }, clock_,
        [this](const std::string& line) { Log(line); });
  } catch (const std::exception& e) {
    Log(std::string("{ERRO} ") + e.what());
  }
}

void Sincronizador::CarregarConfigIni() {
  Log("Carregando as configurações");
  for (const auto& warning : variaveis_->Initialize()) Log(warning);
}

void Sincronizador::FormClose() {
  ftp_.Disconnect();
  catalogue_.Close();
}

bool Sincronizador::CloseWhenIdle() {
  if (!runState_.InProgress()) return true;
  closeRequested_ = true;
  return false;
}

void Sincronizador::TimerTimer() {
  schedule_.TimerTimer(runState_.InProgress(), [this] { btnIniciarClick(); });
}

void Sincronizador::btnIniciarClick() {
  // The Start button is disabled during a run; a tick or a second front end
  // must not start one inside another either.
  if (runState_.InProgress()) return;
  SyncRun run(RunContext{view_, *variaveis_, clock_, home_, runState_, catalogue_},
              RunServices{ftp_, archiveTurn_, schedule_, catalogueParams_});
  lastRunFailed_ = run.Execute();
}

void Sincronizador::btnPararClick() { runState_.RequestStop(); }
