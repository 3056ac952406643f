#pragma once
// The standby check's answer cut into the cells of a table: the header, one row
// per pair and the summary line, in the words the command line prints them. The
// status view in the window shows these cells, so that both say the same thing.

#include <string>
#include <vector>

#include "sync/standby_status.h"

using StatusCells = std::vector<std::string>;

/// "entidade", "sistema", ... "situação".
StatusCells StatusHeader();

/// One pair: codes, last synchronized upload, age ("3 dias"), pending uploads,
/// the live database ("presente, N bytes", "ausente") and the state with its
/// reason ("crítico (banco ausente)"); "-" where there is nothing to show.
StatusCells StatusRow(const PairStatus& pair);

/// "Data do servidor: ...; intervalo N dias, alerta N dias; pares: N, atrasados:
/// N, críticos: N", without a line break.
std::string StatusSummary(const StandbyStatus& status);
