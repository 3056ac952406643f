#include "sync/swap/record_check.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sync/swap/archive_names.h"

namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

/// "bkp_" + "ddmmyyyy-hhnnss" + "_" + the database's name, in the archive's folder.
bool IsSetAsideNameOf(const std::string& path, const ArchiveNames& names,
                      const std::string& folder) {
  if (FolderOf(path) != folder) return false;
  const std::string name = FileNameOf(path);
  const std::string head = "bkp_";
  const std::string tail = "_" + names.databaseName;
  constexpr std::size_t kStamp = 15;  // ddmmyyyy-hhnnss
  if (name.size() != head.size() + kStamp + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(head.size() + kStamp, tail.size(), tail) != 0) return false;
  for (std::size_t i = 0; i < kStamp; ++i) {
    const char c = name[head.size() + i];
    if (i == 8 ? c != '-' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

/// The names of the record's archive for the kind whose new file the record
/// names, or nothing when it names neither kind's.
std::optional<std::pair<ArchiveNames, bool>> NamesOfTheRecordsKind(const TurnRecord& r) {
  for (const bool backup : {true, false}) {
    ArchiveNames names = WorkOutArchiveNames(r.archivePath, backup, DateTime{});
    const std::string& newFile = backup ? names.restoredFile : names.extractedFile;
    if (r.newPath == newFile && r.extractedFile == names.extractedFile) {
      return std::make_pair(std::move(names), backup);
    }
  }
  return std::nullopt;
}

/// The paths a record names, with the one of a restore only while it runs.
std::vector<const std::string*> NamedPaths(const TurnRecord& r) {
  std::vector<const std::string*> paths = {&r.archivePath, &r.extractedFile, &r.databasePath,
                                           &r.setAsidePath, &r.newPath};
  if (!r.restoreTemp.empty()) paths.push_back(&r.restoreTemp);
  return paths;
}

}  // namespace

std::optional<std::string> TurnRecordFormProblem(const TurnRecord& r,
                                                 const std::string& targetPath) {
  if (!AllDigits(r.entityId) || !AllDigits(r.systemId)) return "entidade ou sistema inválido";

  // The archive lies where the download puts it: the entity's folder under the
  // current target folder, named by a last component of its own.
  const std::string archiveName = FileNameOf(r.archivePath);
  if (archiveName.empty() || archiveName == "." || archiveName == ".." ||
      r.archivePath != LocalArchivePath(targetPath, r.entityId, archiveName)) {
    return "arquivo fora da pasta da entidade " + r.entityId + " na pasta de destino";
  }

  // Every other name follows from the archive's, as the turn works them out.
  const auto kind = NamesOfTheRecordsKind(r);
  if (!kind) return "nome do arquivo novo fora da forma";
  const auto& [names, backup] = *kind;
  if (r.databasePath != names.databasePath) return "nome do banco em uso fora da forma";
  const std::string folder = FolderOf(r.archivePath);
  if (!IsSetAsideNameOf(r.setAsidePath, names, folder)) {
    return "nome da cópia reservada fora da forma";
  }
  if (r.phase == TurnPhase::kRestore) {
    if (!backup || r.restoreTemp != RestoreTempName(names.restoredFile, r.runId)) {
      return "nome do restore em andamento fora da forma";
    }
  } else if (!r.restoreTemp.empty()) {
    return "restore em andamento numa fase sem restore";
  }

  // A turn refuses such names before it touches anything; a record of one is no
  // turn's.
  if (DatabaseTheTurnWouldTouch(names, backup) || (!backup && SamePath(r.newPath, r.archivePath))) {
    return "o arquivo novo teria o nome de um banco";
  }
  // The live, set-aside and new files are three files, and the files the clean-up
  // deletes are none of the first two.
  if (SamePath(r.newPath, r.databasePath) || SamePath(r.setAsidePath, r.databasePath) ||
      SamePath(r.newPath, r.setAsidePath)) {
    return "banco em uso, cópia reservada e arquivo novo não são três arquivos";
  }
  for (const std::string* deleted : {&r.archivePath, &r.extractedFile, &r.restoreTemp}) {
    if (SamePath(*deleted, r.databasePath) || SamePath(*deleted, r.setAsidePath)) {
      return "um arquivo temporário teria o nome do banco em uso ou da cópia reservada";
    }
  }
  return std::nullopt;
}

std::optional<std::string> TurnRecordPlaceProblem(const TurnRecord& r,
                                                  const std::string& targetPath) {
  // The folder as the download names it; the target folder itself may be a link,
  // the entity's folder within it may not.
  const fs::path entityFolder = fs::path(FolderOf(LocalArchivePath(targetPath, r.entityId, "x")));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(entityFolder, ec);
  if (ec || !fs::is_directory(status)) {
    return "pasta da entidade " + entityFolder.string() + " não existe ou não é uma pasta";
  }
  const fs::path canonicalFolder = fs::canonical(entityFolder, ec);
  if (ec) return "pasta da entidade " + entityFolder.string() + " inacessível";

  for (const std::string* path : NamedPaths(r)) {
    // The folder each name lies in, with every link and ".." resolved, must be the
    // entity's folder itself.
    const fs::path parent = fs::canonical(fs::path(*path).parent_path(), ec);
    if (ec || parent != canonicalFolder) return "caminho fora da pasta da entidade: " + *path;
    if (fs::is_symlink(fs::symlink_status(*path, ec))) return "link no lugar de " + *path;
  }
  return std::nullopt;
}
