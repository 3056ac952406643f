#pragma once
// The swap of a live database for a new file, and every way back: the live file
// moved aside under its set-aside name and the new file moved into the live name;
// after a failed turn, or at the start after a killed one, the new file moved to
// an "Erro-" name and the set-aside one back. A move never replaces a file.

#include <functional>
#include <string>

#include "sync/swap/run_journal.h"

/// Moves the live database `databasePath` (when there is one) to `setAsidePath`
/// and `newFile` into the live name, logging each move with `log`. When the new file
/// cannot go in, the old one is moved back and the turn fails; when that fails
/// too, "Não foi possível renomear. Verifique".
void SwapIn(const std::string& databasePath, const std::string& setAsidePath,
            const std::string& newFile, const std::function<void(const std::string&)>& log);

/// After a run failed in the middle of a turn: when the live name holds the new
/// file and the old one waits under `setAsidePath`, the new one goes to "Erro-" +
/// its name; then, when the live name is free, the old database goes back to it
/// ("Retornando o banco original", logged only when it did). When the "Erro-" name is taken the
/// live path stays occupied, so the previous database stays under its set-aside name.
void PutBackAfterFailedTurn(const std::string& databasePath, const std::string& setAsidePath,
                            const std::function<void(const std::string&)>& log);

/// At the start after a run killed in the middle of the turn `record`: undoes
/// what the turn did to its files. Returns false, with the reason logged, when
/// a name it needs is taken: the record is kept for another try.
bool PutBackAfterKill(const TurnRecord& record, const std::function<void(const std::string&)>& log);
