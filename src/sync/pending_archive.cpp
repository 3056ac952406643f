/*
 * Looks up one "|"-separated part of an entry by index.
 */
#include "sync/pending_archive.h"

#include "common/funcoes.h"

std::string PendingArchive::Field(int index) const { return TFuncoes::SubString(name, "|", index); }
