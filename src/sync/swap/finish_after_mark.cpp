/*
 * Works from the catalogue to the disk and back, so a throw while superseding leaves the files
 * untouched for a retry.
 */
#include "sync/swap/finish_after_mark.h"

#include "catalogue/catalogue_statements.h"
#include "platform/os/file_move.h"

void FinishAfterMark(MySqlSession& catalogue, const MarkedTurn& turn, DetailRow detail,
                     const std::function<void(AfterMarkStep)>& onStep) {
  const auto told = [&onStep](AfterMarkStep step) {
    if (onStep) onStep(step);
  };
  catalogue::SupersedeOlder(catalogue, turn.archiveId, turn.entityId, turn.systemId);
  told(AfterMarkStep::kSuperseded);

  RemoveQuietly(turn.setAsidePath);
  RemoveQuietly(turn.extractedFile);
  RemoveQuietly(turn.archivePath);
  told(AfterMarkStep::kCleanedUp);

  // For kInsert the lookup is skipped; kInsertUnlessPresent asks first, so repeating the call adds
  // no second row.
  if (detail == DetailRow::kInsert ||
      !catalogue::HasDetail(catalogue, turn.runId, turn.archiveId)) {
    catalogue::InsertSynchronizedDetail(catalogue, turn.runId, turn.archiveId);
  }
}
