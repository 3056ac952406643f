#pragma once
// Healing what a run killed in the middle left behind, from the records it kept
// (see run_journal.h).

#include <functional>
#include <string>

#include "common/clock.h"
#include "platform/mysql/mysql_session.h"
#include "sync/run_journal.h"

/// For each turn record: when its upload is not marked synchronized, puts the
/// previous live database back as the run's put-back does (a new file found under
/// the live name keeps an "Erro-" name beside it) and deletes the restore of the
/// turn's own names; when it is marked, finishes the turn's clean-up. For each run
/// row recorded as open: gives it Status '1', the current time as its end and the
/// message "Processamento interrompido" (only while it still holds the placeholder
/// end, and only rows this installation opened). Writes each action with `log`.
///
/// `catalogue` is called only when there are records to heal. Returns false when a
/// record could not be healed (it is kept, and logged with "{ERRO}", for the next
/// try); throws with the driver's text when the catalogue cannot be reached.
bool RecoverInterruptedRuns(const RunJournal& journal,
                            const std::function<MySqlSession&()>& catalogue, const Clock& clock,
                            const std::function<void(const std::string&)>& log);
