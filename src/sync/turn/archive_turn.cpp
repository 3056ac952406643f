#include "sync/turn/archive_turn.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "catalogue/catalogue_statements.h"
#include "common/fault_point.h"
#include "platform/firebird/fb_silence.h"
#include "platform/os/file_move.h"
#include "platform/os/private_files.h"
#include "sync/disk_reserve.h"
#include "sync/silence_limit.h"
#include "sync/swap/database_swap.h"
#include "sync/swap/finish_after_mark.h"
#include "sync/swap/run_journal.h"
#include "sync/turn/archive_extraction.h"
#include "sync/turn/database_validation.h"

namespace fs = std::filesystem;

namespace {

// Names of the turn's own in an entity folder, which a killed run may leave behind.
constexpr const char* kStagingPrefix = ".extracao-";
constexpr const char* kRestoreTempMarker = ".restaurando-";

/// Removes what runs killed in this folder left: private extraction folders and
/// restores under their own names. A set-aside copy that no record names is only
/// reported: an operator may have taken that database out on purpose.
void ClearLeftovers(const RunContext& ctx, const std::string& folder, const RunJournal& journal) {
  std::vector<std::string> recorded;
  for (const TurnRecord& record : journal.Turns()) recorded.push_back(record.setAsidePath);

  std::error_code ec;
  std::vector<fs::path> leftovers;
  std::vector<std::string> setAside;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0 ||
        (name.rfind('.', 0) == 0 && name.find(kRestoreTempMarker) != std::string::npos)) {
      leftovers.push_back(entry.path());
    } else if (name.rfind("bkp_", 0) == 0) {
      setAside.push_back(entry.path().string());
    }
  }
  for (const fs::path& path : leftovers) fs::remove_all(path, ec);
  std::sort(setAside.begin(), setAside.end());
  for (const std::string& path : setAside) {
    if (std::find(recorded.begin(), recorded.end(), path) == recorded.end()) {
      ctx.Log("Cópia reservada sem registro: " + path);
    }
  }
}

// The size of the regular file at `path`, for the history; none when there is no
// such file (0 is a size: an empty file).
std::optional<std::int64_t> FileBytes(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// The size of the regular file at `path`; 0 when there is none.
std::uint64_t RegularFileBytes(const std::string& path) {
  return static_cast<std::uint64_t>(FileBytes(path).value_or(0));
}

// The full validation's report goes to the log up to this many lines.
constexpr std::size_t kReportLinesShown = 50;

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

/// "12.3 s, 1605632 bytes": what an operator weighs the full validation by.
std::string CostText(std::chrono::steady_clock::duration elapsed, const std::string& file) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(elapsed).count());
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return std::string(seconds) + " s, " + (ec ? "?" : std::to_string(size)) + " bytes";
}

}  // namespace

void ArchiveTurn::PrepararRestore(const TVariaveis& settings) {
  restore_.address = settings.FB_HOST + "/" + std::to_string(FirebirdPort(settings.FB_PORT));
  restore_.userName = settings.FB_USER;
  restore_.password = settings.FB_PASS;
  restore_.verbose = settings.FB_VERBOSE;
  restore_.silenceLimit = SilenceLimit(settings.SILENCE_MINUTES);
  validation_.address = restore_.address;
  validation_.userName = settings.FB_USER;
  validation_.password = settings.FB_PASS;
  validation_.silenceLimit = restore_.silenceLimit;
}

void ArchiveTurn::Extract(const RunContext& ctx, const std::string& archive,
                          const ArchiveNames& names, bool continuedDownload) {
  // Room for everything the archive holds, before anything is written. A listing
  // the tool cannot give (a damaged archive, which the extraction then reports)
  // counts the archive's own size.
  const std::uint64_t unpackedBytes =
      UnpackedSize(ctx.home, archive, names.extension).value_or(RegularFileBytes(archive));
  DiskWrites::Entry room =
      RequireRoom(FolderOf(archive), archive, unpackedBytes, ctx.settings.MIN_FREE_MB);

  // The archive comes from outside and may hold more than the one expected file,
  // one of them named like the live database. It is unpacked into a private folder
  // beside it, and only the expected file comes out; the rest goes with the folder.
  TemporaryFolder staging;
  if (!staging.Create(FolderOf(archive) + "/" + kStagingPrefix)) {
    throw std::runtime_error("Não foi possível criar a pasta de extração ao lado de " + archive);
  }
  room.WritesInto(staging.Path());
  std::optional<fs::path> unpacked;
  try {
    unpacked = ExtractArchive(ctx.home, archive, names.extension, staging.Path(),
                              FileNameOf(names.extractedFile));
  } catch (const std::exception& e) {
    if (!continuedDownload) throw;
    // Its first part was written by a run that may have ended in a power cut, and
    // its size alone would make every later run take it as downloaded.
    RemoveQuietly(archive);
    throw std::runtime_error(std::string(e.what()) +
                             " (o download deste arquivo continuou o de uma execução anterior: o "
                             "arquivo foi apagado e será baixado inteiro na próxima execução)");
  }
  FaultPoint("extraction");

  // Replaces an extracted copy left by an earlier run, as the tool's overwrite
  // switch would; the expected name is never a database's (refused before). When
  // the archive does not hold the expected file, nothing comes out and the next
  // step reports it.
  if (unpacked) {
    std::error_code ec;
    fs::rename(*unpacked, names.extractedFile, ec);
    if (ec) {
      throw std::runtime_error("Não foi possível renomear " + unpacked->string() + " para " +
                               names.extractedFile + ": " + ec.message());
    }
  }
}

void ArchiveTurn::Restore(const RunContext& ctx, const std::string& backupFile,
                          const std::string& database) {
  const TVariaveis& settings = ctx.settings;
  restore_.backupFiles = {backupFile};
  restore_.database = database;
  // The verbose restore's output lines, collected while it runs.
  std::unique_ptr<std::vector<std::string>> FListLog;
  RestoreEvents events;
  events.beforeExecute = [&FListLog, &settings] {
    if (settings.FB_VERBOSE) FListLog = std::make_unique<std::vector<std::string>>();
  };
  events.progress = [&FListLog, &ctx, &settings](const std::string& line) {
    FaultPoint("restore");
    if (settings.FB_VERBOSE) {
      if (FListLog) FListLog->push_back(line);
      if (ctx.StopRequested()) {
        ctx.Log("");
        throw std::runtime_error(kCanceledByUser);
      }
    }
    ctx.view.ProcessEvents();
  };
  // The server cannot cancel a restore: a stopped run waits for its end.
  events.waitingForEnd = [&ctx] { ctx.Log("Aguardando o servidor terminar o restore..."); };
  events.waitingReply = [&ctx] { ctx.view.ProcessEvents(); };
  // A restore without verbose lines, or a long quiet stretch of one, still shows
  // that the run is alive (the window repaints, the service manager's watchdog
  // is fed).
  events.quiet = [&ctx] { ctx.view.ProcessEvents(); };
  events.error = [&ctx](const std::string& message) {
    ctx.Log("");
    ctx.Log("Erro no restore: " + message);
  };
  events.afterExecute = [&FListLog, &ctx, &settings] {
    if (!settings.FB_VERBOSE) return;
    std::vector<std::string> lines{"", " -- Log do Restore -- "};
    if (FListLog) lines.insert(lines.end(), FListLog->begin(), FListLog->end());
    ctx.view.AppendLogLines(lines);
    FListLog.reset();
  };
  restore_.Restore(events);
}

void ArchiveTurn::DeepValidate(const RunContext& ctx, const std::string& file) {
  ctx.Log("");
  ctx.Log("Validando o banco: " + file);
  validation_.database = file;
  ValidationEvents events;
  events.progress = [&ctx](const std::string&) {
    FaultPoint("deep-validation");
    if (ctx.StopRequested()) {
      ctx.Log("");
      throw std::runtime_error(kCanceledByUser);
    }
    ctx.view.ProcessEvents();
  };
  // The server cannot cancel the check: a stopped run waits for its end, so the
  // server holds the file no longer when it is moved or deleted.
  events.waitingForEnd = [&ctx] { ctx.Log("Aguardando o servidor terminar a validação..."); };
  events.waitingReply = [&ctx] { ctx.view.ProcessEvents(); };
  events.quiet = [&ctx] { ctx.view.ProcessEvents(); };

  const auto started = std::chrono::steady_clock::now();
  FbValidationService::Result result;
  try {
    result = validation_.Validate(events);
  } catch (const fb::SilenceError&) {
    throw;
  } catch (const FirebirdError& e) {
    // Not a verdict on the file: it stays under its name, and nothing is moved.
    throw std::runtime_error("Validação completa não pôde ser feita no banco " + file + ": " +
                             e.what());
  }
  ctx.Log("Tempo da validação completa: " +
          CostText(std::chrono::steady_clock::now() - started, file));

  if (result.verdict.passed) {
    ctx.Log("Validação completa sem erros");
    return;
  }
  const std::size_t shown = std::min(result.lines.size(), kReportLinesShown);
  for (std::size_t i = 0; i < shown; ++i) ctx.Log(TrimRight(result.lines[i]));
  if (result.lines.size() > shown) {
    ctx.Log("... (" + std::to_string(result.lines.size() - shown) + " linhas)");
  }

  // The damaged file is kept for inspection under a name that no turn takes as a
  // new database; a file already there under that name is never replaced.
  std::string message = "Validação completa encontrou erros no banco " + file + ": " +
                        TrimRight(result.verdict.firstProblem);
  const std::string errorName = ErrorNameOf(file);
  if (MoveWithoutOverwrite(file, errorName)) {
    ctx.Log("Banco com erros renomeado para " + errorName);
  } else {
    std::error_code ec;
    message += " (o arquivo ficou em " + file + ": " +
               (fs::exists(fs::symlink_status(errorName, ec))
                    ? "o nome " + errorName + " já existe"
                    : "não foi possível renomeá-lo para " + errorName) +
               ")";
  }
  throw std::runtime_error(message);
}

namespace {

/// Runs one step that waits on the Firebird server; a server that fell silent
/// ends it with a message that names the server, the step and the archive.
template <typename Step>
void WaitingOnFirebird(const RunContext& ctx, const std::string& step, const std::string& archive,
                       Step&& work) {
  try {
    work();
  } catch (const fb::SilenceError&) {
    throw std::runtime_error(FirebirdSilenceMessage(
        ctx.settings.FB_HOST, SilenceLimit(ctx.settings.SILENCE_MINUTES), step, archive));
  }
}

// An archive whose unpacked or restored file would carry the live database's
// name, or the name of a database the turn did not make, would delete or replace
// that database: refused before anything is touched.
void RefuseNamesThatTouchADatabase(const std::string& archive, const ArchiveNames& names,
                                   bool backup) {
  if (const auto database = DatabaseTheTurnWouldTouch(names, backup)) {
    throw std::runtime_error("Arquivo " + archive +
                             " recusado: o arquivo extraído teria o nome do banco em uso " +
                             *database);
  }
  // A database file whose name lacks the marker in the expected letters would be
  // the archive itself: the archive must never take the live database's place.
  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;
  if (!backup && SamePath(newFile, archive)) {
    throw std::runtime_error("Arquivo " + archive +
                             " recusado: o arquivo extraído teria o nome do próprio arquivo "
                             "compactado");
  }
}

// A swap of this database that a killed run left and no start could heal yet (see
// the log) comes first: another swap on top of it could not be undone. Then what
// killed runs left in the folder goes.
void PrepareFolder(const RunContext& ctx, const RunJournal& journal, const std::string& archive,
                   const ArchiveNames& names) {
  for (const TurnRecord& pending : journal.Turns()) {
    if (SamePath(pending.databasePath, names.databasePath)) {
      throw std::runtime_error("O banco " + names.databasePath +
                               " aguarda a recuperação de uma execução interrompida");
    }
  }
  ClearLeftovers(ctx, FolderOf(archive), journal);
}

void FillRecord(TurnRecord& record, const PendingArchive& entry, const ArchiveNames& names,
                const std::string& newFile, const std::string& runId) {
  record.runId = runId;
  record.archiveId = entry.id;
  record.entityId = entry.entityId;
  record.systemId = entry.systemId;
  record.archivePath = entry.path;
  record.extractedFile = names.extractedFile;
  record.databasePath = names.databasePath;
  record.setAsidePath = names.setAsidePath;
  record.newPath = newFile;
}

// The record names every file of the swap before the first move, so a run killed
// between the two moves is undone by the next start. It may name the set-aside
// file only when that will be this turn's own: a file already under that name is
// nobody's to move at the next start.
void RecordSwap(const ArchiveNames& names, TurnRecordScope& scope) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(names.setAsidePath, ec))) {
    scope.Drop();
    return;
  }
  scope.record().phase = TurnPhase::kSwap;
  scope.record().restoreTemp.clear();
  scope.Write();
}

void ValidateInPlace(const RunContext& ctx, const ArchiveNames& names) {
  if (!ValidarNovoBanco(ctx, names.databasePath)) {
    throw std::runtime_error("Novo banco não está conectando, ou o sql de validação não é válido.");
  }
  FaultPoint("validation");
}

// Marks the upload as synchronized: from then on nothing but the next start, which
// reads the catalogue, may put the previous database back, and a turn cut short is
// finished by that start.
void MarkAndFinish(const RunContext& ctx, const PendingArchive& entry, const ArchiveNames& names,
                   const std::string& runId, TurnRecordScope& scope) {
  ctx.Log("Atualizando registro do backup no banco MySql");
  MySqlSession& session = ctx.Catalogue();
  if (!scope.record().file.empty()) {
    scope.record().phase = TurnPhase::kMark;
    scope.Write();
  }
  // Once the mark is sent, only the catalogue knows whether it took: a statement
  // whose answer is lost may have been committed. From here on the record stays
  // unless the turn ends, and the next start reads the catalogue to finish the
  // turn or put the previous database back; the run itself never puts it back.
  scope.KeepUnlessDone();
  try {
    catalogue::MarkSynchronized(session, entry.id, ctx.clock.Now());
  } catch (const std::exception& e) {
    throw FailedAfterMark(e.what());
  }
  FaultPoint("mark");
  const MarkedTurn marked{runId,          entry.id,           entry.entityId,
                          entry.systemId, names.setAsidePath, names.extractedFile,
                          entry.path};
  try {
    FinishAfterMark(session, marked, DetailRow::kInsert, [&ctx, &entry](AfterMarkStep step) {
      switch (step) {
        case AfterMarkStep::kSuperseded:
          FaultPoint("supersede");
          ctx.Log("Registro " + entry.id + " do backup atualizado com sucesso!");
          ctx.Log("");
          ctx.Log("Deletando arquivos temporários");
          ctx.Log("");
          break;
        case AfterMarkStep::kCleanedUp:
          FaultPoint("cleanup");
          ctx.Log(">>>> Sincronização da entidade: " + entry.entityId +
                  " concluído com sucesso! <<<<");
          ctx.Log("");
          break;
      }
    });
  } catch (const std::exception& e) {
    throw FailedAfterMark(e.what());
  }
  scope.Done();
  FaultPoint("detail");
}

}  // namespace

void ArchiveTurn::RestoreBackup(const RunContext& ctx, const std::string& archive,
                                const ArchiveNames& names, const std::string& runId,
                                TurnRecordScope& scope) {
  if (!fs::exists(names.extractedFile)) {
    throw std::runtime_error("Arquivo " + names.extractedFile + " não existe");
  }
  // Room for the restored database, before anything is written; a restored file
  // an earlier run left is deleted first.
  DiskWrites::Entry room = RequireRoom(
      FolderOf(names.restoredFile), archive, RestoredSizeOf(RegularFileBytes(names.extractedFile)),
      ctx.settings.MIN_FREE_MB, RegularFileBytes(names.restoredFile));
  ctx.Log("");
  ctx.Log("Efetuando restore do banco: " + names.extractedFile + " para " + names.restoredFile);
  RemoveQuietly(names.restoredFile);
  // The server writes a name of this run's own, which takes the restored file's
  // name only once the service has reported the end: a restore cut short never
  // leaves a file that looks finished.
  const std::string restoring = RestoreTempName(names.restoredFile, runId);
  room.WritesInto(restoring);
  scope.record().phase = TurnPhase::kRestore;
  scope.record().restoreTemp = restoring;
  scope.Write();
  try {
    Restore(ctx, names.extractedFile, restoring);
  } catch (...) {
    RemoveQuietly(restoring);
    throw;
  }
  std::error_code ec;
  fs::rename(restoring, names.restoredFile, ec);
  if (ec) {
    RemoveQuietly(restoring);
    throw std::runtime_error("Não foi possível renomear " + restoring + " para " +
                             names.restoredFile + ": " + ec.message());
  }
  ctx.Log("Restore finalizado");
  ctx.view.ProcessEvents();
}

ArchiveNames ArchiveTurn::NamesOf(const PendingArchive& entry, const DateTime& now) {
  return WorkOutArchiveNames(entry.path, entry.kind == ArchiveKind::kBackup, now);
}

void ArchiveTurn::ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                                  const ArchiveNames& names, const std::string& runId) {
  TurnFigures ignored;
  ProcessarBackup(ctx, entry, names, runId, ignored);
}

void ArchiveTurn::ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                                  const ArchiveNames& names, const std::string& runId,
                                  TurnFigures& figures) {
  // 1. What the archive holds: a backup to restore, or the database file itself.
  const bool backup = entry.kind == ArchiveKind::kBackup;
  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;

  // 2. Names that would touch a database are refused.
  RefuseNamesThatTouchADatabase(entry.path, names, backup);

  // 3. The folder cleared of what killed runs left, and this turn's record.
  const RunJournal journal(ctx.home);
  PrepareFolder(ctx, journal, entry.path, names);
  TurnRecordScope scope(journal);
  FillRecord(scope.record(), entry, names, newFile, runId);

  // 4. Extraction, and the restore of a backup.
  ctx.Log("Descompactando o arquivo: " + entry.path);
  {
    const StepSeconds timed(figures.extractSeconds);
    Extract(ctx, entry.path, names, entry.continuedFromEarlierRun);
  }
  figures.backupBytes = FileBytes(names.extractedFile);
  if (backup) {
    const StepSeconds timed(figures.restoreSeconds);
    WaitingOnFirebird(ctx, "o restore", entry.path,
                      [&] { RestoreBackup(ctx, entry.path, names, runId, scope); });
  }
  figures.databaseBytes = FileBytes(newFile);

  // 5. The full check, before the swap, so that a damaged file never goes live.
  if (ctx.settings.FB_DEEP_VALIDATION) {
    const StepSeconds timed(figures.fullValidationSeconds);
    WaitingOnFirebird(ctx, "a validação completa", entry.path, [&] { DeepValidate(ctx, newFile); });
  }

  // 6. The swap.
  {
    const StepSeconds timed(figures.swapSeconds);
    RecordSwap(names, scope);
    SwapIn(names.databasePath, names.setAsidePath, newFile,
           [&ctx](const std::string& line) { ctx.Log(line); });
  }
  figures.liveAt = ctx.clock.Now();

  // 7. The new database validated in place.
  {
    const StepSeconds timed(figures.validationSeconds);
    WaitingOnFirebird(ctx, "a validação", entry.path, [&] { ValidateInPlace(ctx, names); });
  }

  // 8. The upload marked, the other uploads superseded, the temporary files gone.
  const auto markAndFinish = [&] { MarkAndFinish(ctx, entry, names, runId, scope); };
  if (catalogueSteps_) {
    catalogueSteps_(markAndFinish);
  } else {
    markAndFinish();
  }
}
