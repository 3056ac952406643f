#include "sync/archive_turn.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/funcoes.h"
#include "common/text_encoding.h"
#include "platform/os/file_move.h"
#include "sync/database_validation.h"

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Position of the extension's "." in the file name part, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::string::npos;
  }
  return dot;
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

/// The extraction tool: the one in the program's home folder, else the one on PATH.
std::string Tool(const fs::path& home, const std::string& name) {
  const fs::path local = home / name;
  std::error_code ec;
  if (fs::is_regular_file(local, ec) && ::access(local.c_str(), X_OK) == 0) return local.string();
  return name;
}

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
  // archive named in other letters keeps its own name here.
  n.extractedFile = backup ? ReplaceAll(archivePath, "_FBK." + n.extension, ".FBK")
                           : ReplaceAll(archivePath, "_FDB." + n.extension, ".FDB");
  n.restoredFile = ChangeExtension(n.extractedFile, ".FDB");
  return n;
}

void ArchiveTurn::PrepararRestore(const TVariaveis& settings) {
  restore_.address = settings.FB_HOST + "/" + std::to_string(FirebirdPort(settings.FB_PORT));
  restore_.userName = settings.FB_USER;
  restore_.password = settings.FB_PASS;
  restore_.verbose = settings.FB_VERBOSE;
}

void ArchiveTurn::Extract(const RunContext& ctx, const std::string& archive,
                          const ArchiveNames& names) {
  // The archive comes from outside and may hold more than the one expected file,
  // one of them named like the live database. It is unpacked into a private folder
  // beside it, and only the expected file comes out; the rest goes with the folder.
  std::string staging = FolderOf(archive) + "/.extracao-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    throw std::runtime_error("Não foi possível criar a pasta de extração ao lado de " + archive);
  }
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removeStaging{staging};
  const std::string folder = staging;
  // Each word is one argument of the tool, never read by a shell. unrar-free
  // overwrites only with "-o+" and extracts into a folder named with a final "/";
  // the other unrar takes the same switches.
  const std::vector<std::string> command =
      names.extension == "rar"
          ? std::vector<std::string>{Tool(ctx.home, "unrar"),
                                     "e",
                                     "-o+",
                                     "-y",
                                     archive,
                                     folder + "/"}
          : std::vector<std::string>{Tool(ctx.home, "unzip"), "-o", archive, "-d", folder};
  // The tool's outcome is not looked at: a failed extraction shows in the next step.
  TFuncoes::CaptureConsoleOutput(command, 0, nullptr, ctx.home);

  // Replaces an extracted copy left by an earlier run, as the tool's overwrite
  // switch would; the expected name is never the live database (refused before).
  const fs::path unpacked = fs::path(staging) / fs::path(names.extractedFile).filename();
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(unpacked, ec))) {
    fs::rename(unpacked, names.extractedFile, ec);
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
    if (settings.FB_VERBOSE) {
      if (FListLog) FListLog->push_back(line);
      if (ctx.stopRequested) {
        ctx.Log("");
        throw std::runtime_error(kCanceledByUser);
      }
    }
    ctx.view.ProcessEvents();
  };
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
      service.onAfterExecute = nullptr;
    }
  } clearEvents{restore_};
  restore_.Restore();
}

void ArchiveTurn::ProcessarBackup(const RunContext& ctx, const PendingArchive& entry,
                                  const std::string& runId, RunValues& values) {
  const std::string archiveId = entry.Id();
  const std::string entityId = entry.EntityId();
  const std::string systemId = entry.SystemId();
  const bool backup = entry.Corrupted() == "0";
  const std::string& archive = entry.path;

  const ArchiveNames names = WorkOutArchiveNames(archive, backup, ctx.clock.Now());
  values.lastDatabasePath = names.databasePath;
  values.lastSetAsidePath = names.setAsidePath;

  // An archive named only by the database and the kind marker would unpack or
  // restore onto the live database itself: refused before anything is touched.
  if (SamePath(names.extractedFile, names.databasePath) ||
      SamePath(names.restoredFile, names.databasePath)) {
    throw std::runtime_error("Arquivo " + archive +
                             " recusado: o arquivo extraído teria o nome do banco em uso " +
                             names.databasePath);
  }

  ctx.Log("Descompactando o arquivo: " + archive);
  Extract(ctx, archive, names);

  if (backup) {
    if (!fs::exists(names.extractedFile)) {
      throw std::runtime_error("Arquivo " + names.extractedFile + " não existe");
    }
    ctx.Log("");
    ctx.Log("Efetuando restore do banco: " + names.extractedFile + " para " + names.restoredFile);
    DeleteQuietly(names.restoredFile);
    Restore(ctx, names.extractedFile, names.restoredFile);
    ctx.Log("Restore finalizado");
    ctx.view.ProcessEvents();
  }

  // The swap. When there is no live database yet (first synchronization), the
  // first move does nothing.
  ctx.Log("");
  ctx.Log("Renomeando arquivo do banco original");
  MoveWithoutOverwrite(names.databasePath, names.setAsidePath);
  ctx.Log("Renomeando restore para o nome do banco original");
  if (!MoveWithoutOverwrite(names.restoredFile, names.databasePath)) {
    const std::string movedBack =
        "Não foi possível renomear o restore, voltando banco antigo para o nome original";
    ctx.Log(movedBack);
    if (!MoveWithoutOverwrite(names.setAsidePath, names.databasePath)) {
      throw std::runtime_error("Não foi possível renomear. Verifique");
    }
    // The old database is back, but the archive was not synchronized: a failure.
    throw std::runtime_error(movedBack);
  }

  if (!ValidarNovoBanco(ctx, names.databasePath)) {
    throw std::runtime_error("Novo banco não está conectando, ou o sql de validação não é válido.");
  }

  ctx.Log("Atualizando registro do backup no banco MySql");
  MySqlSession& catalogue = ctx.Catalogue();
  catalogue.Execute(
      "UPDATE envio_autom SET SINC_CONTINGENCIA = 1, DATAHORA_CONTINGENCIA = ? WHERE ID = ?",
      {FormatDateTime(ctx.clock.Now(), "yyyy-mm-dd hh:nn:ss"), archiveId});
  // Supersede the other pending uploads of the entity and system that are not
  // newer than this one; an upload registered since then stays pending.
  catalogue.Execute(
      "UPDATE envio_autom AS outro JOIN envio_autom AS sinc ON sinc.ID = ? "
      "SET outro.SINC_CONTINGENCIA = 2 "
      "WHERE outro.SINC_CONTINGENCIA = 0 AND outro.ID_ENTIDADE = ? AND outro.ID_SISTEMA = ? "
      "AND outro.ID <> ? AND outro.DATAHORA_ENVIO <= sinc.DATAHORA_ENVIO",
      {archiveId, entityId, systemId, archiveId});

  ctx.Log("Registro " + archiveId + " do backup atualizado com sucesso!");
  ctx.Log("");
  ctx.Log("Deletando arquivos temporários");
  ctx.Log("");
  DeleteQuietly(names.setAsidePath);
  DeleteQuietly(names.extractedFile);
  DeleteQuietly(archive);

  ctx.Log(">>>> Sincronização da entidade: " + entityId + " concluído com sucesso! <<<<");
  ctx.Log("");
  catalogue.Execute(
      "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status) VALUES (?, ?, '0')",
      {runId, archiveId});
}
