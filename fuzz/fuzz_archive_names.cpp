// From the catalogue's file name to the files of the archive turn, through both
// refusals, as a run goes: the download's (a name that would replace a database in
// the entity's folder) and the turn's (an unpacked or restored file that would
// carry a database's name). An archive that both let through must leave every
// database alone: the file that goes live is in the archive's folder, is not the
// live database and does not carry the name of an existing database.
//
// Input: one byte of flags (bit 0: the archive holds a backup), then the download
// folder's last part (the settings' TargetPath below the scratch folder) up to a
// NUL byte, then the catalogue's NOME_ARQUIVO.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/text_encoding.h"
#include "scratch_folder.h"
#include "sync/download/backup_download.h"
#include "sync/swap/archive_names.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntity = "1";

// The entity's folder with the databases a standby server holds: live ones, a
// set-aside copy and a put-back failure.
const ScratchFolder& Folder() {
  static const ScratchFolder folder;
  return folder;
}

// The fuzz target's own reading of a path, independent of the code under test.
std::string FolderPartOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsExistingDatabase(const std::string& path) {
  const std::string name = NameOf(path);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FolderPartOf(path), ec)) {
    if (text::AsciiLower(entry.path().filename().string()) == text::AsciiLower(name) &&
        text::AsciiLower(name).ends_with(".fdb"))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path entity = Folder().path() / "destino" / kEntity;
  fs::create_directories(entity);
  for (const char* name : {"CLIENTE.FDB", "Vendas.fdb", "bkp_01022024-030405_CLIENTE.FDB",
                           "Erro-CLIENTE.FDB", "CLIENTE_FBK.zip"}) {
    WriteBytes(entity / name, reinterpret_cast<const std::uint8_t*>("x"), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool backup = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  if (nul == std::string::npos) return 0;
  const std::string targetPath = Folder().path().string() + "/" + rest.substr(0, nul);
  const std::string file = rest.substr(nul + 1);

  // As the download step names the local file.
  const std::string localFolder = GarantirSeparador(targetPath, '/') + kEntity + "/";
  if (DatabaseTheDownloadWouldReplace(localFolder, file)) return 0;
  const std::string fileName = file.substr(file.find_last_of("/\\") + 1);
  if (fileName.empty() || fileName == "." || fileName == "..") return 0;
  const std::string archive = localFolder + fileName;

  const ArchiveNames names = WorkOutArchiveNames(archive, backup, DateTime{2024, 2, 1, 3, 4, 5});
  if (DatabaseTheTurnWouldTouch(names, backup)) return 0;

  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;
  const std::string folder = FolderPartOf(archive);
  for (const std::string* path :
       {&names.databasePath, &names.setAsidePath, &names.extractedFile, &names.restoredFile}) {
    if (FolderPartOf(*path) != folder) __builtin_trap();
  }
  if (NameOf(newFile) == NameOf(names.databasePath)) __builtin_trap();
  if (IsExistingDatabase(newFile)) __builtin_trap();
  return 0;
}
