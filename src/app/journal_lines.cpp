/*
 * Splits a text at its line feeds and gives each piece the same priority prefix, chosen once for
 * the whole text.
 */
#include "app/journal_lines.h"

JournalPriority PriorityOf(std::string_view text) {
  return text.find("{ERRO}") != std::string_view::npos ? JournalPriority::Error
                                                       : JournalPriority::Info;
}

std::string JournalLines(std::string_view text, JournalPriority priority) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string lines;
  lines.reserve(text.size() + prefix.size() + 1);
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    std::string_view line = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines += prefix;
    lines.append(line);
    lines += '\n';
    // Tested after the append, so the piece behind a final '\n' is written too: "fim\n" gives
    // "<6>fim\n<6>\n", and "" gives one line.
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return lines;
}
