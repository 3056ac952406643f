/*
 * Hands callers the SINCRONIZADOR_VERSION constant as a string of their own.
 */
#include "common/funcoes.h"
#include "common/version.h"

std::string TFuncoes::FileVersion() { return SINCRONIZADOR_VERSION; }
