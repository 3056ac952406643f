/*
 * Turns the text settings of a selection into whole numbers, or into an error text for the user.
 * BuildPendingSelection checks the entity list first, then the system list, and relies on
 * ParseCodeList to reject a list as a whole when one element fails.
 */
#include "sync/download/pending_selection.h"

#include <stdexcept>

#include "catalogue/catalogue_statements.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

std::string Trimmed(std::string_view s) { return std::string(text::TrimBlanks(s)); }

}  // namespace

std::optional<std::vector<std::int64_t>> ParseCodeList(const std::string& list) {
  std::vector<std::int64_t> codes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // Without a further comma the count is huge and substr cuts it at the end of the text. After a
    // trailing comma, as in "1,", the last element is empty and the list is rejected.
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
  // Compares the whole trimmed list with "0"; a zero among other codes is not caught here.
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

  return {*entityCodes, *systemCodes, IntervalDays(interval)};
}
