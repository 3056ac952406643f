/*
 * Renders a list of history turns for people as an aligned table or for programs as a JSON
 * document. Both take the turns in the order given and use the number of days only as a label, so
 * choosing and sorting them is up to the caller. The table shows local time, "-" for an absent
 * value and "?" for one that cannot be shown; the JSON uses UTC and null and keeps numbers as
 * numbers. HistoryHeader and HistoryRow together define the columns and must change together.
 */
#include "app/history_report.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "monitoring/early_warnings.h"

namespace {

using Row = std::vector<std::string>;

// Gives "?" when the time does not fit the calendar fields, where the conversion returns null. The
// JSON's times come through here as well, so "?" can appear there too.
std::string TimeText(HistorySeconds t, bool utc) {
  const std::time_t seconds = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm parts{};
  if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) return "?";
  char text[32];
  const char* format = utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S";
  return std::strftime(text, sizeof text, format, &parts) ? text : "?";
}

std::string LocalTime(const std::optional<HistorySeconds>& t) {
  return t ? TimeText(*t, false) : "-";
}

std::string Bytes(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "-"; }

// A figure of the file that cannot be a span of time (a damaged row) shows as "?".
std::string Seconds(const std::optional<double>& s) {
  if (!s) return "-";
  // The bound is on the size, so negative spans are shown as figures. NaN and infinity fail the
  // first test.
  return std::isfinite(*s) && std::fabs(*s) < 1e12 ? WarningFigure(*s) : "?";
}

// Characters, not bytes: the table holds accented words.
std::size_t Width(const std::string& text) {
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, and those are not
  // counted: "extração (s)" is 14 bytes but 12 characters wide.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Messages and names are shown on one line of the table.
std::string OneLine(std::string text) {
  // Each break becomes one space, so CR LF leaves two.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// An absent value becomes an explicit null, so every turn in the document has the same keys.
template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json IsoOrNull(const std::optional<HistorySeconds>& t) {
  return t ? nlohmann::json(TimeText(*t, true)) : nlohmann::json(nullptr);
}

}  // namespace

// These 17 titles stand in the order of the cells in HistoryRow. HistoryTable sizes its widths
// from this row, so a turn's row with more cells would write past their end.
Row HistoryHeader() {
  return {"gravado em",
          "entidade",
          "sistema",
          "arquivo",
          "tipo",
          "enviado em",
          "arquivo (bytes)",
          "backup (bytes)",
          "banco (bytes)",
          "download (s)",
          "extração (s)",
          "restore (s)",
          "validação completa (s)",
          "troca (s)",
          "validação (s)",
          "ponto de recuperação (s)",
          "resultado"};
}

Row HistoryRow(const HistoryTurn& t) {
  return {
      TimeText(t.writtenAt, false),
      OneLine(t.entity),
      OneLine(t.system),
      OneLine(t.archiveName),
      OneLine(t.archiveKind),
      LocalTime(t.uploadSentAt),
      Bytes(t.archiveBytes),
      Bytes(t.backupBytes),
      Bytes(t.databaseBytes),
      Seconds(t.downloadSeconds),
      Seconds(t.extractSeconds),
      Seconds(t.restoreSeconds),
      Seconds(t.fullValidationSeconds),
      Seconds(t.swapSeconds),
      Seconds(t.validationSeconds),
      Seconds(t.recoveryPointSeconds),
      t.outcome == TurnOutcome::kSynchronized ? "sincronizado" : "falhou: " + OneLine(t.message)};
}

std::string HistoryTable(const std::vector<HistoryTurn>& turns, int days) {
  // Failures are counted as the rest of the list, so the two figures in the heading always add up
  // to the total.
  const auto synchronized = std::count_if(turns.begin(), turns.end(), [](const HistoryTurn& t) {
    return t.outcome == TurnOutcome::kSynchronized;
  });
  std::string text = "Sincronizações dos últimos " + std::to_string(days) +
                     " dias: " + std::to_string(turns.size()) + " (" +
                     std::to_string(synchronized) + " sincronizadas, " +
                     std::to_string(static_cast<long long>(turns.size()) - synchronized) +
                     " com falha)\n";
  // An empty list gives the heading line alone, without column titles.
  if (turns.empty()) return text;

  std::vector<Row> rows = {HistoryHeader()};
  for (const HistoryTurn& t : turns) rows.push_back(HistoryRow(t));
  std::vector<std::size_t> widths(rows.front().size(), 0);
  // All rows are measured before the first is written, titles included, so a column is never
  // narrower than its title.
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column width plus two spaces: under "entidade" (8 characters), if no cell is
      // wider, the entity "10" gets 8 - 2 + 2 = 8 spaces. The last column is not padded, so a long
      // failure message leaves no trailing blanks on the other lines.
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

// Unlike the table, this keeps line breaks in messages, which JSON escapes. A NaN or infinite
// figure is written as null by the library.
std::string HistoryJson(const std::vector<HistoryTurn>& turns, int days) {
  // Started as an array on purpose: with no turns the document then holds [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const HistoryTurn& t : turns) {
    // The library turns a list made up only of pairs that begin with a string into an object, so
    // each entry here has to stay a key and its value.
    list.push_back({
        {"written_at", TimeText(t.writtenAt, true)},
        {"run_id", t.runId},
        {"upload_id", t.uploadId},
        {"entity", t.entity},
        {"system", t.system},
        {"archive_name", t.archiveName},
        {"archive_kind", t.archiveKind},
        {"upload_sent_at", IsoOrNull(t.uploadSentAt)},
        {"archive_bytes", OrNull(t.archiveBytes)},
        {"backup_bytes", OrNull(t.backupBytes)},
        {"database_bytes", OrNull(t.databaseBytes)},
        {"download_seconds", OrNull(t.downloadSeconds)},
        {"extract_seconds", OrNull(t.extractSeconds)},
        {"restore_seconds", OrNull(t.restoreSeconds)},
        {"full_validation_seconds", OrNull(t.fullValidationSeconds)},
        {"swap_seconds", OrNull(t.swapSeconds)},
        {"validation_seconds", OrNull(t.validationSeconds)},
        {"outcome", OutcomeText(t.outcome)},
        {"message", t.message.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.message)},
        {"recovery_point_seconds", OrNull(t.recoveryPointSeconds)},
    });
  }
  const nlohmann::json document = {{"days", days}, {"turns", std::move(list)}};
  // Names and messages may hold bytes that are not UTF-8: replaced, never thrown on.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
