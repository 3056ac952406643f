/*
 * Renders one check's answer twice, as an aligned text table and as a JSON document, from the same
 * pairs and the same history turns. Both walk the pairs in their given order and look up each
 * pair's turn by entity and system, so a turn of an unlisted pair never shows. The table takes its
 * cells ready-made and only measures and pads them, while the JSON is built from the raw fields,
 * with its own English keys for state and reason.
 */
#include "app/status_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/status_rows.h"
#include "sync/standby_metrics.h"

namespace {

using Row = std::vector<std::string>;

// Characters, not bytes: the table holds accented words.
std::size_t Width(const std::string& text) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so "crítico" counts 7 although it takes 8
  // bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// "yyyy-mm-dd hh:nn:ss" as ISO 8601 ("yyyy-mm-ddThh:nn:ss"); null when empty.
nlohmann::json IsoTime(const std::string& time) {
  if (time.empty()) return nullptr;
  std::string iso = time;
  // Only the blank between date and time is replaced; a text that holds just a date passes
  // unchanged.
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  return iso;
}

// Keys for programs, kept apart from the Portuguese words of StateText so that rewording the
// display does not change the JSON.
const char* StateKey(PairState state) {
  switch (state) {
    case PairState::kLate:
      return "late";
    case PairState::kCritical:
      return "critical";
    case PairState::kOk:
      break;
  }
  return "ok";
}

// Matches the reason's display text exactly, so a reworded reason must be changed here too. An
// unknown or empty reason becomes null.
nlohmann::json ReasonKey(const std::string& reason) {
  if (reason == "sem envios") return "no_uploads";
  if (reason == "nunca sincronizado") return "never_synchronized";
  if (reason == "banco ausente") return "database_missing";
  return nullptr;
}

}  // namespace

std::string StateText(PairState state) {
  switch (state) {
    case PairState::kLate:
      return "atrasado";
    case PairState::kCritical:
      return "crítico";
    case PairState::kOk:
      break;
  }
  return "ok";
}

std::vector<std::string> PairWarnings(const StandbyStatus& status,
                                      const std::vector<HistoryTurn>& lastPerPair) {
  std::vector<std::string> lines;
  for (const PairStatus& p : status.pairs) {
    if (const HistoryTurn* turn = LastTurnOf(lastPerPair, p.entity, p.system)) {
      lines.insert(lines.end(), turn->warnings.begin(), turn->warnings.end());
    }
  }
  return lines;
}

std::string StatusTable(const StandbyStatus& status, const std::vector<HistoryTurn>& lastPerPair) {
  std::vector<Row> rows = {StatusHeader()};
  for (const PairStatus& p : status.pairs) rows.push_back(StatusRow(p));
  // One width per header cell; a row may not hold more cells than the header, since its index is
  // used here unchecked.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }

  std::string text = StatusSummary(status) + "\n";
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's widest cell plus two blanks: in a column 8 wide, a cell of 2
      // characters gets 8. The last cell gets none, so lines have no trailing blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    text += line + "\n";
  }
  const std::vector<std::string> warnings = PairWarnings(status, lastPerPair);
  if (!warnings.empty()) {
    text += "\nAvisos:\n";
    for (const std::string& warning : warnings) text += warning + "\n";
  }
  return text;
}

std::string StatusJson(const StandbyStatus& status, const std::vector<HistoryTurn>& lastPerPair) {
  nlohmann::json pairs = nlohmann::json::array();
  for (const PairStatus& p : status.pairs) {
    // The library reads a brace list as an object when each element is a pair starting with a
    // string; "pending" relies on this too.
    nlohmann::json pair = {
        {"entity", p.entity},
        {"system", p.system},
        {"state", StateKey(p.state)},
        {"reason", ReasonKey(p.reason)},
        {"uploads", p.uploads},
        {"pending", {{"count", p.pending}, {"newest_sent", IsoTime(p.newestPending)}}},
    };
    // Both branches set the same three keys, with null for a pair never synchronized, so readers
    // find every key in each pair.
    if (p.synchronized) {
      pair["last_synchronized"] = {
          {"file", p.file}, {"sent", IsoTime(p.sent)}, {"synchronized", IsoTime(p.synchronizedAt)}};
      pair["age_days"] = p.ageDays;
      pair["database"] = {{"path", p.databasePath},
                          {"present", p.databasePresent},
                          {"size_bytes", p.databasePresent ? nlohmann::json(p.databaseSize)
                                                           : nlohmann::json(nullptr)}};
    } else {
      pair["last_synchronized"] = nullptr;
      pair["age_days"] = nullptr;
      pair["database"] = nullptr;
    }
    const HistoryTurn* turn = LastTurnOf(lastPerPair, p.entity, p.system);
    // No turn and a turn without warnings both give an empty array, never null.
    pair["warnings"] = turn ? nlohmann::json(turn->warnings) : nlohmann::json::array();
    pairs.push_back(std::move(pair));
  }
  const nlohmann::json document = {
      {"exit_status", status.ExitStatus()},
      {"server_date", status.serverDate},
      {"interval_days", status.intervalDays},
      {"alert_days", status.alertDays},
      {"deep_validation", status.deepValidation},
      {"late", status.Late()},
      {"critical", status.Critical()},
      {"pairs", std::move(pairs)},
  };
  // Names and files may hold bytes that are not UTF-8: replaced, never thrown on.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
