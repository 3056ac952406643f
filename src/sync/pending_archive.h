#pragma once
// One entry of the pending-archive list: the catalogue row of a downloaded upload
// and the full local path of its archive.

#include <string>
#include <vector>

struct PendingArchive {
  std::string id;         // the upload's ID
  std::string entityId;   // ID_ENTIDADE
  std::string systemId;   // ID_SISTEMA
  std::string corrupted;  // CORROMPIDO: "0" a backup, "1" a copy of the database file
  std::string path;       // local archive

  /// "ID|ID_ENTIDADE|ID_SISTEMA|CORROMPIDO=path", the entry as one text.
  std::string Text() const {
    return id + "|" + entityId + "|" + systemId + "|" + corrupted + "=" + path;
  }
};

using PendingArchiveList = std::vector<PendingArchive>;
