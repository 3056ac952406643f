#pragma once
// Healing what a run killed in the middle left behind, from the records it kept
// (see run_journal.h).

#include <functional>
#include <string>

#include "common/clock.h"
#include "platform/mysql/mysql_session.h"
#include "sync/swap/run_journal.h"

/// What the healing does with a record that fails its check.
enum class InvalidRecords {
  kLeave,     // left where it is, unread, for a run to set aside and report
  kSetAside,  // moved aside ("<record>.invalido") and reported with "{ERRO}"
};

/// For each turn record that passes its check (see record_check.h, with the
/// current target folder `targetPath`): when the turn had marked its upload
/// synchronized and its new database is in place, finishes the turn's clean-up;
/// otherwise puts the previous live database back as the run's put-back does (a new
/// file found under the live name keeps an "Erro-" name beside it, with the upload's
/// id when that name is taken) and deletes the restore of the turn's own names. For
/// each run row recorded as open, and each one recorded as about to be written and
/// found again by its start and entity list: gives it Status '1', the current time
/// as its end and the message "Processamento interrompido" (only while it still
/// holds the placeholder end, and only rows this installation opened). Writes each
/// action with `log`.
///
/// A record that fails its check (cut, garbage, another version's, or naming files
/// that no turn of its entity would name) touches nothing; `invalidRecords` says
/// what becomes of it.
///
/// `catalogue` is called only when there are records to heal. Returns false when a
/// record could not be healed (the catalogue out of reach included): it is kept,
/// and logged with "{ERRO}", for the next try; and when a record was set aside. The
/// caller must hold the home's and the target folder's locks, so no run is at work
/// on these records.
bool RecoverInterruptedRuns(const RunJournal& journal, const std::string& targetPath,
                            InvalidRecords invalidRecords,
                            const std::function<MySqlSession&()>& catalogue, const Clock& clock,
                            const std::function<void(const std::string&)>& log);
