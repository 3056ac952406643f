/*
 * Puts a pair's figures into words, cell by cell, for the command line's table and the window
 * alike. StatusRow must give its cells in the order and number of StatusHeader, since both tables
 * match them by position.
 */
#include "app/status_rows.h"

#include "app/status_report.h"

namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

std::string Database(const PairStatus& p) {
  // Asked first: a pair that never synchronized shows "-", and "ausente" is kept for a database
  // that should be there.
  if (!p.synchronized) return "-";
  if (!p.databasePresent) return "ausente";
  return "presente, " + std::to_string(p.databaseSize) + " bytes";
}

std::string Situation(const PairStatus& p) {
  const std::string state = StateText(p.state);
  return p.reason.empty() ? state : state + " (" + p.reason + ")";
}

}  // namespace

StatusCells StatusHeader() {
  // The state stays last: the window inserts its history columns just before it and aligns numbers
  // by column index.
  return {"entidade",           "sistema", "último backup sincronizado",
          "enviado em",         "idade",   "pendentes",
          "pendente mais novo", "banco",   "situação"};
}

StatusCells StatusRow(const PairStatus& p) {
  return {std::to_string(p.entity),
          std::to_string(p.system),
          OrDash(p.file),
          OrDash(p.sent),
          p.synchronized ? std::to_string(p.ageDays) + " dias" : "-",
          std::to_string(p.pending),
          OrDash(p.newestPending),
          Database(p),
          Situation(p)};
}

std::string StatusSummary(const StandbyStatus& status) {
  return "Data do servidor: " + status.serverDate + "; intervalo " +
         std::to_string(status.intervalDays) + " dias, alerta " + std::to_string(status.alertDays) +
         " dias; pares: " + std::to_string(status.pairs.size()) +
         ", atrasados: " + std::to_string(status.Late()) +
         ", críticos: " + std::to_string(status.Critical());
}
