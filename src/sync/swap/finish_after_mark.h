#pragma once
// What a turn has left to do once its upload is marked synchronized: the new
// database is live and validated, and from then on nothing may put the previous
// one back. The turn does it right after the mark; the next start does it for a
// turn that a kill cut short after its mark. Both call FinishAfterMark, so the two
// can never differ.

#include <functional>
#include <string>

#include "platform/mysql/mysql_session.h"

/// The upload and the files of a turn whose upload was marked.
struct MarkedTurn {
  std::string runId;  // the run whose row gets the archive's outcome
  std::string archiveId;
  std::string entityId;
  std::string systemId;
  std::string setAsidePath;   // the previous live database
  std::string extractedFile;  // what came out of the archive
  std::string archivePath;
};

/// The steps of FinishAfterMark, told as each one ends.
enum class AfterMarkStep {
  kSuperseded,  // the pair's other pending uploads are marked superseded
  kCleanedUp,   // the set-aside database, the extracted file and the archive are gone
};

/// Whether the archive's detail row may already be there.
enum class DetailRow {
  kInsert,               // the turn writes it once
  kInsertUnlessPresent,  // a killed turn may have written it before the kill
};

/// Supersedes the pair's other pending uploads, deletes the turn's temporary files
/// and writes the archive's synchronized detail row in its run's row. `onStep`
/// (may be empty) hears of each step's end. Throws on a catalogue failure: what
/// is left is finished by the next start from the turn's record.
void FinishAfterMark(MySqlSession& catalogue, const MarkedTurn& turn, DetailRow detail,
                     const std::function<void(AfterMarkStep)>& onStep);
