/*
 * Decides whether a database can be used by opening it with the stored Firebird settings and
 * running one configured query. Failures to open or query leave as exceptions, so false means only
 * that the query ran and gave no row.
 */
#include "sync/turn/database_validation.h"

#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "platform/firebird/fb_connection.h"
#include "sync/silence_limit.h"

int FirebirdPort(const std::string& text) { return ParseWholeNumber<int>(text).value_or(3052); }

bool ValidarNovoBanco(const RunContext& ctx, const std::string& databasePath) {
  const TVariaveis& settings = ctx.settings;
  if (text::TrimControl(settings.FB_SQL_VALIDACAO).empty()) {
    ctx.Log("{warning} SQL de validação não informado");
    ctx.view.ShowBalloon("SQL de validação...", "SQL de validação não informado",
                         TBalloonFlags::bfWarning, 0);
    return true;
  }
  ctx.Log("Verificando conectividade com o novo banco");

  // Opened afresh for each database; the connection closes when it goes out of
  // scope, also when opening it or the query throws.
  FbConnection connection;
  connection.Open({settings.FB_HOST, std::to_string(FirebirdPort(settings.FB_PORT)),
                   settings.FB_USER, settings.FB_PASS, databasePath,
                   SilenceLimit(settings.SILENCE_MINUTES)});
  const bool answered = connection.QueryReturnsRow(settings.FB_SQL_VALIDACAO);
  // Closed before the success line is logged; on the paths that throw, the destructor does it
  // instead.
  connection.Close();

  // False gets no log line here, so the caller learns it from the result alone.
  if (answered) ctx.Log("Conexão e SQL de validação efetuados com sucesso");
  return answered;
}
