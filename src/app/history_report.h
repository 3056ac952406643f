#pragma once
// The history's turns as the command line prints them: an aligned table with one
// line per turn, or one JSON document with English keys.

#include <string>
#include <vector>

#include "monitoring/turn_history.h"

/// "gravado em", "entidade", ... "resultado".
std::vector<std::string> HistoryHeader();

/// One turn: times as this machine's local time "yyyy-mm-dd hh:nn:ss", sizes in
/// bytes, seconds as the warnings show them ("734", "7,5"), "-" where a figure is
/// absent; the result "sincronizado" or "falhou: <message>".
std::vector<std::string> HistoryRow(const HistoryTurn& turn);

/// A summary line ("Sincronizações dos últimos N dias: T (S sincronizadas, F com
/// falha)"), then the table when there are turns; ends with a line break.
std::string HistoryTable(const std::vector<HistoryTurn>& turns, int days);

/// {"days": N, "turns": [...]}: times in ISO 8601 UTC ("2024-12-01T10:00:00Z"),
/// absent figures null; ends with a line break.
std::string HistoryJson(const std::vector<HistoryTurn>& turns, int days);
