#include "sync/swap/database_swap.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/fault_point.h"
#include "platform/os/file_move.h"
#include "platform/os/private_files.h"
#include "sync/swap/archive_names.h"

namespace fs = std::filesystem;

namespace {

/// Where a new database that must not stay live goes: "Erro-" + its name beside
/// it, or, when an earlier failure holds that name, one with the upload's id too.
std::string FreeErrorName(const std::string& databasePath, const std::string& archiveId) {
  const std::string plain = ErrorNameOf(databasePath);
  if (!EntryExists(plain)) return plain;
  return FolderOf(databasePath) + "/Erro-" + archiveId + "-" + FileNameOf(databasePath);
}

}  // namespace

void SwapIn(const std::string& databasePath, const std::string& setAsidePath,
            const std::string& newFile, const std::function<void(const std::string&)>& log) {
  log("");
  log("Renomeando arquivo do banco original");
  // When there is no live database yet (first synchronization), this does nothing.
  MoveWithoutOverwrite(databasePath, setAsidePath);
  FaultPoint("move-aside");
  log("Renomeando restore para o nome do banco original");
  if (!MoveWithoutOverwrite(newFile, databasePath)) {
    const std::string movedBack =
        "Não foi possível renomear o restore, voltando banco antigo para o nome original";
    log(movedBack);
    if (!MoveWithoutOverwrite(setAsidePath, databasePath)) {
      throw std::runtime_error("Não foi possível renomear. Verifique");
    }
    // The old database is back, but the archive was not synchronized: a failure.
    throw std::runtime_error(movedBack);
  }
  SyncFolder(FolderOf(databasePath));
  FaultPoint("move-in");
}

void PutBackAfterFailedTurn(const std::string& databasePath, const std::string& setAsidePath,
                            const std::function<void(const std::string&)>& log) {
  // Existence as the turn sees it: a link counts by what it points to.
  const auto exists = [](const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
  };
  if (exists(setAsidePath) && exists(databasePath)) {
    // The new file, which failed, keeps an "Erro-" name beside the live one. When
    // that name is taken the move fails and the live path stays occupied, so the
    // previous database stays under its set-aside name.
    MoveWithoutOverwrite(databasePath, ErrorNameOf(databasePath));
  }
  // Only a database that really went back is told of: a first synchronization has
  // none aside.
  if (!databasePath.empty() && !setAsidePath.empty() && !exists(databasePath) &&
      MoveWithoutOverwrite(setAsidePath, databasePath)) {
    log("");
    log("Retornando o banco original");
  }
}

bool PutBackAfterKill(const TurnRecord& r, const std::function<void(const std::string&)>& log) {
  if (!EntryExists(r.setAsidePath)) {
    // Nothing was moved aside (a first synchronization, or killed before the
    // first move): the live name holds what it held, and a new file that never
    // went in is the turn's own debris.
    if (EntryExists(r.databasePath)) {
      if (r.newPath != r.databasePath) RemoveQuietly(r.newPath);
    } else {
      RemoveQuietly(r.newPath);
    }
    return true;
  }
  if (EntryExists(r.databasePath)) {
    const std::string errorName = FreeErrorName(r.databasePath, r.archiveId);
    if (!MoveWithoutOverwrite(r.databasePath, errorName)) {
      log("{ERRO} Não foi possível recolocar o banco " + r.databasePath + ": " + errorName +
          " já existe ou não pode ser criado. O banco anterior continua em " + r.setAsidePath);
      return false;
    }
  }
  if (!MoveWithoutOverwrite(r.setAsidePath, r.databasePath)) {
    log("{ERRO} Não foi possível recolocar o banco " + r.databasePath + " a partir de " +
        r.setAsidePath);
    return false;
  }
  RemoveQuietly(r.newPath);
  log("Banco " + r.databasePath + " recolocado após uma execução interrompida");
  return true;
}
