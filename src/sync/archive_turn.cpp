#include "sync/archive_turn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "catalogue/catalogue_statements.h"
#include "common/fault_point.h"
#include "common/funcoes.h"
#include "common/path_parts.h"
#include "common/text_encoding.h"
#include "platform/os/file_move.h"
#include "platform/os/private_files.h"
#include "sync/archive_extraction.h"
#include "sync/database_validation.h"
#include "sync/run_journal.h"

namespace fs = std::filesystem;

namespace {

// Names of the turn's own in an entity folder, which a killed run may leave behind.
constexpr const char* kStagingPrefix = ".extracao-";
constexpr const char* kRestoreTempMarker = ".restaurando-";

std::string FolderOf(const std::string& path) {
  const PathParts parts = SplitAtLastSeparator(path, "/");
  return parts.hasFolder ? std::string(parts.folder) : ".";
}

std::string FileNameOf(const std::string& path) {
  return std::string(SplitAtLastSeparator(path, "/").name);
}

/// Position of the extension's "." in the file name part, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const std::string_view name = SplitAtLastSeparator(path, "/").name;
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string::npos : path.size() - name.size() + dot;
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  const auto dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

bool SamePath(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

void DeleteQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         text::AsciiLower(text.substr(0, prefix.size())) == text::AsciiLower(prefix);
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text::AsciiLower(text.substr(text.size() - suffix.size())) == text::AsciiLower(suffix);
}

/// True when the file that goes live would carry a name that only databases the
/// turn did not make carry: a live database (named up to the first "_", so never
/// holding one), a set-aside copy ("bkp_") or a put-back failure ("Erro-").
bool NamesAForeignDatabase(const std::string& path) {
  const std::string name = FileNameOf(path);
  if (!EndsWithIgnoringCase(name, ".FDB")) return false;
  return name.find('_') == std::string::npos || StartsWithIgnoringCase(name, "bkp_") ||
         StartsWithIgnoringCase(name, "Erro-");
}

/// The own name of one run's restore of `restoredFile`: beside it, hidden, and
/// never the name of a database.
std::string RestoreTempName(const std::string& restoredFile, const std::string& runId) {
  return FolderOf(restoredFile) + "/." + FileNameOf(restoredFile) + kRestoreTempMarker + runId;
}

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

/// Removes the turn's record when the turn ends: always before the upload is
/// marked, and after that only when the turn got to its end. A turn that fails
/// after the mark leaves the record, and the next start finishes its clean-up.
class TurnRecordScope {
 public:
  explicit TurnRecordScope(const RunJournal& journal) : journal_(journal) {}
  ~TurnRecordScope() {
    if (!keepUnlessDone_ || done_) journal_.RemoveTurn(record_);
  }
  TurnRecordScope(const TurnRecordScope&) = delete;
  TurnRecordScope& operator=(const TurnRecordScope&) = delete;

  TurnRecord& record() { return record_; }
  void Write() { journal_.WriteTurn(record_); }
  /// Drops the record now: what follows must not be undone from it.
  void Drop() {
    journal_.RemoveTurn(record_);
    record_.file.clear();
  }
  void KeepUnlessDone() { keepUnlessDone_ = true; }
  void Done() { done_ = true; }

 private:
  const RunJournal& journal_;
  TurnRecord record_;
  bool keepUnlessDone_ = false;
  bool done_ = false;
};

}  // namespace

ArchiveNames WorkOutArchiveNames(const std::string& archivePath, bool backup, const DateTime& now) {
  ArchiveNames n;
  const std::string folder = FolderOf(archivePath);
  const std::string fileName = FileNameOf(archivePath);

  const auto dot = ExtensionDot(archivePath);
  n.extension = dot == std::string::npos ? "" : text::AsciiLower(archivePath.substr(dot + 1));
  n.extension = ReplaceAll(n.extension, ".", "");

  const auto underscore = fileName.find('_');
  n.databaseName = (underscore == std::string::npos ? "" : fileName.substr(0, underscore)) + ".FDB";
  n.databasePath = folder + "/" + n.databaseName;
  n.setAsidePath = folder + "/bkp_" + FormatDateTime(now, "ddmmyyyy-hhnnss") + "_" + n.databaseName;

  // The kind marker is matched in the case the catalogue writes it, so an
  // archive named in other letters keeps its own name here. Only the file name is
  // searched: a folder whose name holds the marker must not move the files out of
  // the archive's folder.
  const std::string folderPart = archivePath.substr(0, archivePath.size() - fileName.size());
  n.extractedFile = folderPart + (backup ? ReplaceAll(fileName, "_FBK." + n.extension, ".FBK")
                                         : ReplaceAll(fileName, "_FDB." + n.extension, ".FDB"));
  n.restoredFile = ChangeExtension(n.extractedFile, ".FDB");
  return n;
}

std::optional<std::string> DatabaseTheTurnWouldTouch(const ArchiveNames& names, bool backup) {
  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;
  if (NamesAForeignDatabase(newFile)) return newFile;
  if (SamePath(names.extractedFile, names.databasePath) ||
      SamePath(names.restoredFile, names.databasePath)) {
    return names.databasePath;
  }
  return std::nullopt;
}

void ArchiveTurn::PrepararRestore(const TVariaveis& settings) {
  restore_.address = settings.FB_HOST + "/" + std::to_string(FirebirdPort(settings.FB_PORT));
  restore_.userName = settings.FB_USER;
  restore_.password = settings.FB_PASS;
  restore_.verbose = settings.FB_VERBOSE;
  validation_.address = restore_.address;
  validation_.userName = settings.FB_USER;
  validation_.password = settings.FB_PASS;
}

void ArchiveTurn::Extract(const RunContext& ctx, const std::string& archive,
                          const ArchiveNames& names) {
  // The archive comes from outside and may hold more than the one expected file,
  // one of them named like the live database. It is unpacked into a private folder
  // beside it, and only the expected file comes out; the rest goes with the folder.
  TemporaryFolder staging;
  if (!staging.Create(FolderOf(archive) + "/" + kStagingPrefix)) {
    throw std::runtime_error("Não foi possível criar a pasta de extração ao lado de " + archive);
  }
  const auto unpacked = ExtractArchive(ctx.home, archive, names.extension, staging.Path(),
                                       FileNameOf(names.extractedFile));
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
  restore_.onBeforeExecute = [this, &settings] {
    if (settings.FB_VERBOSE) FListLog = std::make_unique<std::vector<std::string>>();
  };
  restore_.onProgress = [this, &ctx, &settings](const std::string& line) {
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
  restore_.onWaitingForEnd = [&ctx] { ctx.Log("Aguardando o servidor terminar o restore..."); };
  restore_.onWaitingReply = [&ctx] { ctx.view.ProcessEvents(); };
  restore_.onError = [&ctx](const std::string& message) {
    ctx.Log("");
    ctx.Log("Erro no restore: " + message);
  };
  restore_.onAfterExecute = [this, &ctx, &settings] {
    if (!settings.FB_VERBOSE) return;
    std::vector<std::string> lines{"", " -- Log do Restore -- "};
    if (FListLog) lines.insert(lines.end(), FListLog->begin(), FListLog->end());
    ctx.view.AppendLogLines(lines);
    FListLog.reset();
  };
  // The events hold references to this call's context: they go with it.
  struct ClearEvents {
    FbRestoreService& service;
    ~ClearEvents() {
      service.onBeforeExecute = nullptr;
      service.onProgress = nullptr;
      service.onError = nullptr;
      service.onWaitingForEnd = nullptr;
      service.onWaitingReply = nullptr;
      service.onAfterExecute = nullptr;
    }
  } clearEvents{restore_};
  restore_.Restore();
}

void ArchiveTurn::DeepValidate(const RunContext& ctx, const std::string& file) {
  ctx.Log("");
  ctx.Log("Validando o banco: " + file);
  validation_.database = file;
  validation_.onProgress = [&ctx](const std::string&) {
    FaultPoint("deep-validation");
    if (ctx.StopRequested()) {
      ctx.Log("");
      throw std::runtime_error(kCanceledByUser);
    }
    ctx.view.ProcessEvents();
  };
  // The server cannot cancel the check: a stopped run waits for its end, so the
  // server holds the file no longer when it is moved or deleted.
  validation_.onWaitingForEnd = [&ctx] {
    ctx.Log("Aguardando o servidor terminar a validação...");
  };
  validation_.onWaitingReply = [&ctx] { ctx.view.ProcessEvents(); };
  struct ClearEvents {
    FbValidationService& service;
    ~ClearEvents() {
      service.onProgress = nullptr;
      service.onWaitingForEnd = nullptr;
      service.onWaitingReply = nullptr;
    }
  } clearEvents{validation_};

  const auto started = std::chrono::steady_clock::now();
  FbValidationService::Result result;
  try {
    result = validation_.Validate();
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
  const std::string errorName = FolderOf(file) + "/Erro-" + FileNameOf(file);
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

void ArchiveTurn::ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                                  const std::string& runId, RunValues& values) {
  const std::string archiveId = entry.id;
  const std::string entityId = entry.entityId;
  const std::string systemId = entry.systemId;
  const bool backup = entry.corrupted == "0";
  const std::string& archive = entry.path;

  const ArchiveNames names = WorkOutArchiveNames(archive, backup, ctx.clock.Now());
  values.lastDatabasePath = names.databasePath;
  values.lastSetAsidePath = names.setAsidePath;
  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;

  // An archive whose unpacked or restored file would carry the live database's
  // name, or the name of a database the turn did not make, would delete or
  // replace that database: refused before anything is touched.
  if (const auto database = DatabaseTheTurnWouldTouch(names, backup)) {
    throw std::runtime_error("Arquivo " + archive +
                             " recusado: o arquivo extraído teria o nome do banco em uso " +
                             *database);
  }

  // A database file whose name lacks the marker in the expected letters would be
  // the archive itself: the archive must never take the live database's place.
  if (!backup && SamePath(newFile, archive)) {
    throw std::runtime_error("Arquivo " + archive +
                             " recusado: o arquivo extraído teria o nome do próprio arquivo "
                             "compactado");
  }

  const RunJournal journal(ctx.home);
  // A swap of this database that a killed run left and no start could heal yet
  // (see the log) comes first: another swap on top of it could not be undone.
  for (const TurnRecord& pending : journal.Turns()) {
    if (SamePath(pending.databasePath, names.databasePath)) {
      throw std::runtime_error("O banco " + names.databasePath +
                               " aguarda a recuperação de uma execução interrompida");
    }
  }
  ClearLeftovers(ctx, FolderOf(archive), journal);
  TurnRecordScope scope(journal);
  TurnRecord& record = scope.record();
  record.runId = runId;
  record.archiveId = archiveId;
  record.entityId = entityId;
  record.systemId = systemId;
  record.archivePath = archive;
  record.extractedFile = names.extractedFile;
  record.databasePath = names.databasePath;
  record.setAsidePath = names.setAsidePath;
  record.newPath = newFile;

  ctx.Log("Descompactando o arquivo: " + archive);
  Extract(ctx, archive, names);

  if (backup) {
    if (!fs::exists(names.extractedFile)) {
      throw std::runtime_error("Arquivo " + names.extractedFile + " não existe");
    }
    ctx.Log("");
    ctx.Log("Efetuando restore do banco: " + names.extractedFile + " para " + names.restoredFile);
    DeleteQuietly(names.restoredFile);
    // The server writes a name of this run's own, which takes the restored file's
    // name only once the service has reported the end: a restore cut short never
    // leaves a file that looks finished.
    const std::string restoring = RestoreTempName(names.restoredFile, runId);
    record.phase = "restore";
    record.restoreTemp = restoring;
    scope.Write();
    try {
      Restore(ctx, names.extractedFile, restoring);
    } catch (...) {
      DeleteQuietly(restoring);
      throw;
    }
    std::error_code ec;
    fs::rename(restoring, names.restoredFile, ec);
    if (ec) {
      DeleteQuietly(restoring);
      throw std::runtime_error("Não foi possível renomear " + restoring + " para " +
                               names.restoredFile + ": " + ec.message());
    }
    ctx.Log("Restore finalizado");
    ctx.view.ProcessEvents();
  }

  // Before the swap, so that a damaged file never takes the live database's place.
  if (ctx.settings.FB_DEEP_VALIDATION) DeepValidate(ctx, newFile);

  // The swap. When there is no live database yet (first synchronization), the
  // first move does nothing. The record names every file first, so a run killed
  // between the two moves is undone by the next start.
  // The record may name the set-aside file only when it will be this turn's own:
  // a file already under that name is nobody's to move at the next start.
  std::error_code asideError;
  if (fs::exists(fs::symlink_status(names.setAsidePath, asideError))) {
    scope.Drop();
  } else {
    record.phase = "swap";
    record.restoreTemp.clear();
    scope.Write();
  }
  ctx.Log("");
  ctx.Log("Renomeando arquivo do banco original");
  MoveWithoutOverwrite(names.databasePath, names.setAsidePath);
  FaultPoint("move-aside");
  ctx.Log("Renomeando restore para o nome do banco original");
  if (!MoveWithoutOverwrite(newFile, names.databasePath)) {
    const std::string movedBack =
        "Não foi possível renomear o restore, voltando banco antigo para o nome original";
    ctx.Log(movedBack);
    if (!MoveWithoutOverwrite(names.setAsidePath, names.databasePath)) {
      throw std::runtime_error("Não foi possível renomear. Verifique");
    }
    // The old database is back, but the archive was not synchronized: a failure.
    throw std::runtime_error(movedBack);
  }
  SyncFolder(FolderOf(names.databasePath));
  FaultPoint("move-in");

  if (!ValidarNovoBanco(ctx, names.databasePath)) {
    throw std::runtime_error("Novo banco não está conectando, ou o sql de validação não é válido.");
  }
  FaultPoint("validation");

  ctx.Log("Atualizando registro do backup no banco MySql");
  MySqlSession& session = ctx.Catalogue();
  if (!record.file.empty()) {
    record.phase = "mark";
    scope.Write();
  }
  catalogue::MarkSynchronized(session, archiveId, ctx.clock.Now());
  // Synchronized: from here on nothing may put the previous database back, and a
  // turn cut short is finished by the next start.
  scope.KeepUnlessDone();
  try {
    FinishTurn(ctx, names, archive, entityId, systemId, archiveId, runId);
  } catch (...) {
    values.lastDatabasePath.clear();
    values.lastSetAsidePath.clear();
    throw;
  }
  scope.Done();
  FaultPoint("detail");
}

void ArchiveTurn::FinishTurn(const RunContext& ctx, const ArchiveNames& names,
                             const std::string& archive, const std::string& entityId,
                             const std::string& systemId, const std::string& archiveId,
                             const std::string& runId) {
  MySqlSession& session = ctx.Catalogue();
  FaultPoint("mark");
  catalogue::SupersedeOlder(session, archiveId, entityId, systemId);
  FaultPoint("supersede");

  ctx.Log("Registro " + archiveId + " do backup atualizado com sucesso!");
  ctx.Log("");
  ctx.Log("Deletando arquivos temporários");
  ctx.Log("");
  DeleteQuietly(names.setAsidePath);
  DeleteQuietly(names.extractedFile);
  DeleteQuietly(archive);
  FaultPoint("cleanup");

  ctx.Log(">>>> Sincronização da entidade: " + entityId + " concluído com sucesso! <<<<");
  ctx.Log("");
  catalogue::InsertSynchronizedDetail(session, runId, archiveId);
}
