#pragma once
// The central settings kept in the catalogue: the one row of contingencia_config
// overlays the settings loaded from config.ini, and the row with ID 1 of
// bkp_config is the only source of the FTP settings. Both read on an open
// catalogue connection, once, at start-up.

#include "platform/mysql/mysql_session.h"
#include "settings/variaveis.h"

/// Overlays the first row of contingencia_config, when there is one. Columns are
/// assigned in order; a missing column throws FieldNotFoundError and what was
/// assigned before it stays assigned.
void CarregarConfigCentral(MySqlSession& catalogue, TVariaveis& settings);

/// Sets the five FTP settings from bkp_config's row with ID 1 (empty when there is
/// no such row); the stored password is decoded with the 5-bit text codec.
void CarregarConfigFTP(MySqlSession& catalogue, TVariaveis& settings);
