#pragma once
// The first step of a run: ask the parent server which client entities this
// contingency server serves.

#include <string>

#include "common/clock.h"
#include "common/run_view.h"
#include "settings/variaveis.h"

/// The entity codes of the parent server's reply `body` (the rows of the first
/// element of "result", each with its ENT_CODIGO as text or number), joined by
/// ", ", or "0" when there is none. Throws std::exception (a parse error, a missing
/// member, a code of another kind) when the reply is not of that form.
std::string EntityCodesOfReply(const std::string& body);

/// Returns the entity codes of the parent server's reply, in reply order, joined
/// by ", ", or "0" when there is none. Logs its lines on `view`. Throws
/// std::runtime_error "Processamento cancelado pelo usuário" when `stopRequested`
/// (nothing logged, no request), otherwise on any failure the wrapped text
/// "Ocorreu um erro na solicitação das entidade ao servidor pai.\r\nError Message: "
/// followed by the underlying message.
std::string BuscarEntidades(const TVariaveis& settings, bool stopRequested, RunView& view,
                            const Clock& clock);
