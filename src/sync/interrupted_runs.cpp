#include "sync/interrupted_runs.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "catalogue/catalogue_statements.h"
#include "platform/os/file_move.h"
#include "sync/database_swap.h"

namespace fs = std::filesystem;

namespace {

class TurnHealer {
 public:
  TurnHealer(const std::function<MySqlSession&()>& catalogue,
             const std::function<void(const std::string&)>& log)
      : catalogue_(catalogue), log_(log) {}

  /// Heals one record; returns false when it must be kept for another try.
  bool Heal(const TurnRecord& r) {
    // Whatever the phase, the restore under the turn's own name is debris: the
    // server may still be writing it, which does no harm once it has no name.
    RemoveQuietly(r.restoreTemp);
    if (r.phase == "restore") {
      // Killed before the swap: the live database was never touched. The restored
      // file, if the rename got that far, was made by this turn alone.
      RemoveQuietly(r.newPath);
      return true;
    }
    // Only a turn that got as far as marking its upload, and whose new database is
    // in place, is finished; any other is undone, whatever the catalogue says.
    const bool movedIn = EntryExists(r.databasePath) && !EntryExists(r.newPath);
    if (r.phase == "mark" && movedIn && Synchronized(r.archiveId)) return FinishCleanUp(r);
    return PutBackAfterKill(r, log_);
  }

 private:
  bool Synchronized(const std::string& archiveId) {
    return catalogue::IsSynchronized(catalogue_(), archiveId);
  }

  bool FinishCleanUp(const TurnRecord& r) {
    // The upload was marked after the new database had been validated in place;
    // what the killed turn had left to do is superseding the other pending
    // uploads of the pair and deleting its temporary files.
    catalogue::SupersedeOlder(catalogue_(), r.archiveId, r.entityId, r.systemId);
    RemoveQuietly(r.setAsidePath);
    RemoveQuietly(r.extractedFile);
    RemoveQuietly(r.archivePath);
    // The archive's outcome in the killed run's own row, unless it got written.
    if (!catalogue::HasDetail(catalogue_(), r.runId, r.archiveId)) {
      catalogue::InsertSynchronizedDetail(catalogue_(), r.runId, r.archiveId);
    }
    log_("Sincronização do banco " + r.databasePath + " concluída após uma execução interrompida");
    return true;
  }

  const std::function<MySqlSession&()>& catalogue_;
  const std::function<void(const std::string&)>& log_;
};

}  // namespace

bool RecoverInterruptedRuns(const RunJournal& journal,
                            const std::function<MySqlSession&()>& catalogue, const Clock& clock,
                            const std::function<void(const std::string&)>& log) {
  if (journal.Empty()) return true;
  bool healed = true;

  std::vector<fs::path> unreadable;
  TurnHealer healer(catalogue, log);
  for (const TurnRecord& record : journal.Turns(&unreadable)) {
    // One record that cannot be healed now (the catalogue out of reach, a name
    // taken) is kept for the next try and does not hold up the others.
    try {
      if (healer.Heal(record)) {
        journal.RemoveTurn(record);
        continue;
      }
    } catch (const std::exception& e) {
      log("{ERRO} Não foi possível recuperar o banco " + record.databasePath + ": " + e.what());
    }
    healed = false;
  }
  for (const fs::path& file : unreadable) {
    log("{ERRO} Registro de recuperação ilegível: " + file.string());
    healed = false;
  }

  for (const std::string& runId : journal.OpenRuns()) {
    try {
      // A row that holds a real end was closed before the kill: left as it is.
      catalogue::CloseInterruptedRunRow(catalogue(), runId, clock.Now());
      journal.CloseRun(runId);
      log("Execução " + runId + " registrada como interrompida");
    } catch (const std::exception& e) {
      log("{ERRO} Não foi possível encerrar a execução " + runId + ": " + e.what());
      healed = false;
    }
  }
  return healed;
}
