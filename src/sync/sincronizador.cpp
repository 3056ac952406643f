#include "sync/sincronizador.h"

#include <utility>

Sincronizador::Sincronizador(RunView& view, std::filesystem::path home)
    : view_(view), home_(std::move(home)), variaveis_(std::make_unique<TVariaveis>(home_)) {}

Sincronizador::~Sincronizador() = default;

void Sincronizador::Log(const std::string& line) { view_.InsertLogLine(line); }

void Sincronizador::Inicializar() {
  FPararProcessamento = false;
  FProcessando = false;
  FOriginalHourStart.clear();
  FTentativas = 0;
  CarregarConfigIni();
  view_.SetTimerEnabled(true);
}

void Sincronizador::CarregarConfigIni() {
  Log("Carregando as configurações");
  for (const auto& warning : variaveis_->Initialize()) Log(warning);
}

void Sincronizador::FormClose() {}

bool Sincronizador::CloseWhenIdle() {
  if (!runInProgress_) return true;
  closeRequested_ = true;
  return false;
}

void Sincronizador::TimerTimer() {}

void Sincronizador::btnIniciarClick() {
  view_.ShowMessage("A sincronização ainda não está disponível nesta versão.");
}

void Sincronizador::btnPararClick() { FPararProcessamento = true; }
