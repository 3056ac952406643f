#pragma once
// The settings that name folders of this machine. A control character in one is
// refused before any run uses it: the system's file calls end a path at a NUL, so
// "/srv/a\0/b/" would be taken as "/srv/a", and a line break or tab names a
// folder other than the one the operator sees.

#include "settings/variaveis.h"

/// Throws std::runtime_error "O caminho configurado em S/K contém caracteres de
/// controle." for the first path setting that holds a control character (a code
/// below 32, or 127), S/K being the section and key of config.ini that the value
/// belongs to (also when the value came from the central settings).
void CheckPathSettings(const TVariaveis& settings);
