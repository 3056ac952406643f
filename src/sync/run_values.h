#pragma once
// What one run shares with its close-out.

#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/os/folder_lock.h"
#include "sync/pending_archive.h"

struct RunValues {
  bool errorFlag = false;
  std::string errorMessage;  // of the failure that ended the run
  std::string runId;         // contingencia.id as text; empty: no run row
  std::string entityList;    // "0" or codes joined by ", "
  // Absent until the download returns; an overlapped run lists each archive as its
  // download ends, and has downloadsComplete set once the last one has.
  std::optional<PendingArchiveList> pendingArchives;
  bool downloadsComplete = false;
  // Held from the run's start to its end: the home's records and the target folder.
  std::optional<FolderLock> journalLock;
  std::optional<FolderLock> targetLock;
  bool runRowClosed = false;  // the close-out gave the run row its end
  DateTime startTime;
  DateTime endTime;
  // The last archive whose names the archive turn worked out, for the put-back.
  std::string lastDatabasePath;
  std::string lastSetAsidePath;
};
