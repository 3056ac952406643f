#pragma once
// The check that a database just put in place answers: the Firebird server opens
// it and the configured validation query returns a row.

#include <string>

#include "sync/run_context.h"

/// The Firebird port of the settings' text: the whole number it holds, or 3052
/// when it holds none.
int FirebirdPort(const std::string& text);

/// Validates the database at `databasePath` with the settings' FB_HOST, FB_PORT
/// (see FirebirdPort), FB_USER, FB_PASS and FB_SQL_VALIDACAO. An empty query
/// (blanks and control characters only) turns the check off: a warning line and a
/// warning balloon, no connection, true. Otherwise true when the query, sent as
/// stored, returns at least one row, false when it returns none. Throws
/// FirebirdError with the client library's message when the database cannot be
/// opened or the query fails, and fb::SilenceError when the server answers
/// nothing for SILENCE_MINUTES (see SilenceLimit); the connection is closed on
/// every path.
bool ValidarNovoBanco(const RunContext& ctx, const std::string& databasePath);
