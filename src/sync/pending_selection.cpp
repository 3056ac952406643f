#include "sync/pending_selection.h"

#include <stdexcept>

#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

std::string Trimmed(std::string_view s) { return std::string(text::TrimBlanks(s)); }

// "?, ?, ?": one placeholder per code.
std::string Placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

// Each candidate (a pending upload) is joined, left outer, with the synchronized
// uploads of its entity and system; Dias counts the calendar days from the latest
// synchronization time among them to the database server's date. A pair without
// one has no Dias (NULL), and its uploads are never selected.
//
// The synchronized uploads are grouped per pair before the join, which gives the
// same rows as grouping the joined rows per candidate, but reads each pair's
// history once instead of once per candidate. Grouping by SINC_CONTINGENCIA as well
// lets the server take each pair's latest time from the index on (state, entity,
// system, time) with one look-up per pair; without that index the statement still
// reads the table only twice.
constexpr const char* kSelectionHead =
    "SELECT E.ID, E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_PASTA, E.NOME_ARQUIVO, "
    "E.DATAHORA_ENVIO, E.CORROMPIDO, DATEDIFF(CURDATE(), S.ULTIMA_CONTINGENCIA) AS Dias "
    "FROM envio_autom E "
    "LEFT OUTER JOIN ("
    "SELECT SINC_CONTINGENCIA, ID_ENTIDADE, ID_SISTEMA, "
    "MAX(DATAHORA_CONTINGENCIA) AS ULTIMA_CONTINGENCIA "
    "FROM envio_autom WHERE SINC_CONTINGENCIA = 1 "
    "GROUP BY SINC_CONTINGENCIA, ID_ENTIDADE, ID_SISTEMA"
    ") S ON S.ID_ENTIDADE = E.ID_ENTIDADE AND S.ID_SISTEMA = E.ID_SISTEMA ";

constexpr const char* kSelectionTail =
    "AND E.CORROMPIDO IN (0, 1) AND E.SINC_CONTINGENCIA = 0 AND E.NOME_PASTA <> '0' "
    "AND DATEDIFF(CURDATE(), S.ULTIMA_CONTINGENCIA) > ? "
    "ORDER BY E.ID_ENTIDADE, E.ID_SISTEMA, E.DATAHORA_ENVIO DESC";

}  // namespace

std::optional<std::vector<std::int64_t>> ParseCodeList(const std::string& list) {
  std::vector<std::int64_t> codes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const auto code = ParseWholeNumber<std::int64_t>(Trimmed(list.substr(start, comma - start)));
    if (!code) return std::nullopt;
    codes.push_back(*code);
    if (comma == std::string::npos) return codes;
    start = comma + 1;
  }
}

int IntervalDays(const std::string& interval) {
  return ParseWholeNumber<int>(Trimmed(interval)).value_or(0);
}

PendingSelection BuildPendingSelection(const std::string& entityList, const std::string& systemList,
                                       const std::string& interval) {
  const std::string entities = Trimmed(entityList);
  if (entities.empty() || entities == "0") {
    throw std::runtime_error("A lista de entidades está vazia.");
  }
  const auto entityCodes = ParseCodeList(entities);
  if (!entityCodes) {
    throw std::runtime_error("A lista de entidades não é uma lista de números inteiros: \"" +
                             entityList + "\".");
  }
  if (Trimmed(systemList).empty()) {
    throw std::runtime_error("A lista de sistemas (ID_SISTEMAS) está vazia.");
  }
  const auto systemCodes = ParseCodeList(systemList);
  if (!systemCodes) {
    throw std::runtime_error(
        "A lista de sistemas (ID_SISTEMAS) não é uma lista de números inteiros: \"" + systemList +
        "\".");
  }

  PendingSelection selection;
  selection.sql = std::string(kSelectionHead) + "WHERE E.ID_ENTIDADE IN (" +
                  Placeholders(entityCodes->size()) + ") AND E.ID_SISTEMA IN (" +
                  Placeholders(systemCodes->size()) + ") " + kSelectionTail;
  for (const std::int64_t code : *entityCodes) selection.params.emplace_back(code);
  for (const std::int64_t code : *systemCodes) selection.params.emplace_back(code);
  selection.params.emplace_back(static_cast<std::int64_t>(IntervalDays(interval)));
  return selection;
}
