#pragma once
// One entry of the pending-archive list: the catalogue row's ID, ID_ENTIDADE,
// ID_SISTEMA and CORROMPIDO joined by "|" as the name, and the full local path of
// the downloaded archive as the value.

#include <string>
#include <vector>

struct PendingArchive {
  std::string name;  // "ID|ID_ENTIDADE|ID_SISTEMA|CORROMPIDO"
  std::string path;  // local archive

  std::string Id() const { return Field(0); }
  std::string EntityId() const { return Field(1); }
  std::string SystemId() const { return Field(2); }
  std::string Corrupted() const { return Field(3); }
  /// "name=path", the entry as one text.
  std::string Text() const { return name + "=" + path; }

 private:
  std::string Field(int index) const;
};

using PendingArchiveList = std::vector<PendingArchive>;
