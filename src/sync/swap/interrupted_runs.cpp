#include "sync/swap/interrupted_runs.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "catalogue/catalogue_statements.h"
#include "platform/os/file_move.h"
#include "sync/swap/database_swap.h"
#include "sync/swap/finish_after_mark.h"
#include "sync/swap/record_check.h"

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
    if (r.phase == TurnPhase::kRestore) {
      // Killed before the swap: the live database was never touched. The restored
      // file, if the rename got that far, was made by this turn alone.
      RemoveQuietly(r.newPath);
      return true;
    }
    // Only a turn that got as far as marking its upload, and whose new database is
    // in place, is finished; any other is undone, whatever the catalogue says.
    const bool movedIn = EntryExists(r.databasePath) && !EntryExists(r.newPath);
    if (r.phase == TurnPhase::kMark && movedIn && Synchronized(r.archiveId))
      return FinishCleanUp(r);
    return PutBackAfterKill(r, log_);
  }

 private:
  bool Synchronized(const std::string& archiveId) {
    return catalogue::IsSynchronized(catalogue_(), archiveId);
  }

  bool FinishCleanUp(const TurnRecord& r) {
    // The upload was marked after the new database had been validated in place;
    // the killed turn may have got through any part of what follows the mark.
    FinishAfterMark(catalogue_(),
                    {r.runId, r.archiveId, r.entityId, r.systemId, r.setAsidePath, r.extractedFile,
                     r.archivePath},
                    DetailRow::kInsertUnlessPresent, nullptr);
    log_("Sincronização do banco " + r.databasePath + " concluída após uma execução interrompida");
    return true;
  }

  const std::function<MySqlSession&()>& catalogue_;
  const std::function<void(const std::string&)>& log_;
};

}  // namespace

bool RecoverInterruptedRuns(const RunJournal& journal, const std::string& targetPath,
                            InvalidRecords invalidRecords,
                            const std::function<MySqlSession&()>& catalogue, const Clock& clock,
                            const std::function<void(const std::string&)>& log) {
  if (journal.Empty()) return true;
  bool healed = true;

  std::vector<InvalidRecord> invalid;
  TurnHealer healer(catalogue, log);
  for (const TurnRecord& record : journal.Turns(&invalid)) {
    // The files a record names are moved and deleted below: only those a turn of
    // its entity would have named, in its entity's folder, ever are.
    std::optional<std::string> problem = TurnRecordFormProblem(record, targetPath);
    if (!problem) problem = TurnRecordPlaceProblem(record, targetPath);
    if (problem) {
      invalid.push_back({record.file, *problem});
      continue;
    }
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

  for (const std::string& runId : journal.OpenRuns(&invalid)) {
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

  // Rows whose run was killed before their id was recorded. A row already closed
  // (by its id above, or by its run) is no longer open and is not found; two open
  // rows alike are another installation's as much as this one's, and both stay.
  for (const RunStartRecord& start : journal.RunStarts(&invalid)) {
    try {
      const std::vector<std::string> ids =
          catalogue::FindOpenRunRows(catalogue(), start.start, start.entities);
      if (ids.size() == 1) {
        catalogue::CloseInterruptedRunRow(catalogue(), ids.front(), clock.Now());
        log("Execução " + ids.front() + " registrada como interrompida");
      } else if (ids.size() > 1) {
        log("{warning} Execução iniciada em " + start.start +
            " não identificada: há mais de uma aberta com as mesmas entidades");
      }
      journal.DropRunStart(start.start);
    } catch (const std::exception& e) {
      log("{ERRO} Não foi possível encerrar a execução iniciada em " + start.start + ": " +
          e.what());
      healed = false;
    }
  }

  if (invalidRecords == InvalidRecords::kLeave) return healed && invalid.empty();
  for (const InvalidRecord& record : invalid) {
    const std::string name = record.file.filename().string();
    log("{ERRO} Registro de recuperação inválido: " + name + " (" + record.reason + ")");
    if (!journal.SetAside(record.file)) {
      log("{ERRO} Não foi possível separar o registro de recuperação " + record.file.string());
    }
    healed = false;
  }
  return healed;
}
