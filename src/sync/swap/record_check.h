#pragma once
// The check a turn record of a killed run must pass before the next start acts on
// it. A record comes back from disk: a disk fault, another version of the program
// or a hand may have changed it, and the healing moves and deletes the files it
// names. So it is acted on only when it names exactly the files that a turn of its
// archive, in its entity's folder under the current target folder, would have
// named, and never the live database as a file to delete.

#include <optional>
#include <string>

#include "sync/swap/run_journal.h"

/// Why the record's names are not those a turn of its archive would give them, or
/// nothing. Pure: only the text of the record and of `targetPath` is looked at.
/// The reason is the operator's text.
std::optional<std::string> TurnRecordFormProblem(const TurnRecord& record,
                                                 const std::string& targetPath);

/// Why the files the record names are not, on disk, in its entity's folder under
/// `targetPath` (a link in place of the folder or of a named file, a folder that
/// leads elsewhere), or nothing. Meant for a record whose form passed.
std::optional<std::string> TurnRecordPlaceProblem(const TurnRecord& record,
                                                  const std::string& targetPath);
