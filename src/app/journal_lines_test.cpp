/*
 * Runs a table of texts through JournalLines and compares the whole output, prefixes and line ends
 * included. The cases cover where the error mark may stand, how lines are split and what becomes
 * of carriage returns.
 */
#include "app/journal_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(JournalLines, EachPhysicalLineCarriesThePriorityOfItsText) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<JournalPriority> priority;  // none: by the text's content
    std::string lines;
  };
  // An empty {} leaves the priority to the text. In "a\rb\r\r\n" just one CR goes with the line
  // end: the one between a and b and the first of the pair stay, and the final '\n' adds an empty
  // prefixed line.
  const std::vector<Case> cases = {
      {"plain line", "Iniciando processamento", {}, "<6>Iniciando processamento\n"},
      {"error line", "{ERRO} Falha ao conectar", {}, "<3>{ERRO} Falha ao conectar\n"},
      {"mark inside the line",
       "Abra o Log e procure por {ERRO}",
       {},
       "<3>Abra o Log e procure por {ERRO}\n"},
      {"warning", "{warning} Arquivo já baixado", {}, "<6>{warning} Arquivo já baixado\n"},
      {"mark in another case", "{erro} não é a marca", {}, "<6>{erro} não é a marca\n"},
      {"empty line", "", {}, "<6>\n"},
      {"status progress", "... arquivo.zip: 10%", {}, "<6>... arquivo.zip: 10%\n"},
      {"several lines", "primeira\nsegunda", {}, "<6>primeira\n<6>segunda\n"},
      {"error over several lines", "{ERRO} Falha\ndetalhe", {}, "<3>{ERRO} Falha\n<3>detalhe\n"},
      {"mark on a later line", "Falha\n{ERRO} detalhe", {}, "<3>Falha\n<3>{ERRO} detalhe\n"},
      {"line end at the end", "fim\n", {}, "<6>fim\n<6>\n"},
      {"CR LF line ends",
       "{ERRO} Falha\r\nError Message: x\r",
       {},
       "<3>{ERRO} Falha\n<3>Error Message: x\n"},
      {"CR inside a line", "a\rb\r\r\n", {}, "<6>a\rb\r\n<6>\n"},
      {"empty lines only", "\n\n", {}, "<6>\n<6>\n<6>\n"},
      // A text cannot choose its own priority: the journal reads only the first prefix.
      {"prefix in the text", "<3>texto", {}, "<6><3>texto\n"},
      {"error message by its caller", "O programa já está em execução.", JournalPriority::Error,
       "<3>O programa já está em execução.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the overload: with a priority the text is not searched for the mark, so the last case
    // is an error without containing "{ERRO}".
    EXPECT_EQ(c.priority ? JournalLines(c.text, *c.priority) : JournalLines(c.text), c.lines);
  }
}

}  // namespace
