#pragma once
// One entry of the pending-archive list: the catalogue row of a downloaded upload
// and the full local path of its archive.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// What an archive holds, as the upload's CORROMPIDO says.
enum class ArchiveKind {
  kBackup,        // a Firebird backup, restored into a new database file
  kDatabaseFile,  // a copy of the database file itself, taken as it is
};

/// The kind the catalogue's CORROMPIDO text stands for: "0" a backup, any other
/// value a copy of the database file.
inline ArchiveKind ArchiveKindOf(const std::string& corrupted) {
  return corrupted == "0" ? ArchiveKind::kBackup : ArchiveKind::kDatabaseFile;
}

struct PendingArchive {
  std::string id;        // the upload's ID
  std::string entityId;  // ID_ENTIDADE
  std::string systemId;  // ID_SISTEMA
  ArchiveKind kind;      // from CORROMPIDO
  std::string path;      // local archive
  // For the history: DATAHORA_ENVIO as the catalogue gives it ("yyyy-mm-dd
  // hh:nn:ss"), the seconds its fetch took (a file already there: the check) and
  // the archive's size once fetched.
  std::string sentAt;
  std::optional<double> downloadSeconds;
  std::optional<std::int64_t> archiveBytes;
  // The fetch went on from a file an earlier run left: a file that then fails its
  // extraction may hold bytes a power cut lost, and is fetched whole next time.
  bool continuedFromEarlierRun = false;

  /// "ID|ID_ENTIDADE|ID_SISTEMA|CORROMPIDO=path", the entry as one text; CORROMPIDO
  /// as the selection gives it, "0" or "1".
  std::string Text() const {
    return id + "|" + entityId + "|" + systemId + "|" + (kind == ArchiveKind::kBackup ? "0" : "1") +
           "=" + path;
  }
};

using PendingArchiveList = std::vector<PendingArchive>;
