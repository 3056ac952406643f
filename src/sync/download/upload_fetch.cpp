#include "sync/download/upload_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/fault_point.h"
#include "common/path_parts.h"
#include "common/text_encoding.h"
#include "sync/disk_reserve.h"
#include "sync/download/download_progress.h"
#include "sync/download/download_record.h"
#include "sync/run_context.h"

namespace fs = std::filesystem;

namespace {

const std::string kDownloadFailed = "Ocorreu um erro no download do arquivo.\r\nErro: ";

constexpr char kPathSeparator = static_cast<char>(fs::path::preferred_separator);

// The part after the last "/" or "\", or the whole name when it has neither.
std::string LastComponent(const std::string& name) {
  return std::string(SplitAtLastSeparator(name, "/\\").name);
}

// Paths are UTF-8 text, as the settings and the catalogue hold them.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The size of the regular file at `path`, or -1 when there is none.
std::int64_t LocalFileSize(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return -1;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

// Whether anything, even what is no record, lies where the record of `local` would.
bool DownloadRecordLeft(const fs::path& local) {
  std::error_code error;
  return fs::exists(fs::symlink_status(DownloadRecordPath(local), error));
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return text::AsciiLower(a) == text::AsciiLower(b);
}

// A name that ends in ".FDB" (any letter case) or holds a control character: the
// refusal of a download that would replace a database must look at a folder
// where no database is being moved.
bool CouldNameADatabase(const std::string& file) {
  const std::string name = text::AsciiLower(LastComponent(file));
  return std::any_of(file.begin(), file.end(), text::IsControl) ||
         (name.size() >= 4 && name.compare(name.size() - 4, 4, ".fdb") == 0);
}

/// The name as it can be shown on one line.
std::string Printable(std::string text) {
  std::replace_if(text.begin(), text.end(), text::IsControl, '?');
  return text;
}

[[noreturn]] void ThrowDownloadFailed(const std::exception& cause) {
  throw std::runtime_error(kDownloadFailed + cause.what());
}

/// The log line of one retry of a broken transfer, with the byte it goes on from.
std::string RetryLine(const std::string& remotePath, const FtpRetry& retry) {
  if (retry.resumeRefused) {
    return "O servidor não continua downloads interrompidos (REST): baixando o arquivo " +
           remotePath + " de novo desde o byte 0";
  }
  const std::string what = retry.fileChanged
                               ? "o arquivo mudou no servidor, baixando de novo desde o byte 0"
                               : "continuando a partir do byte " + std::to_string(retry.offset);
  return "Conexão interrompida no download do arquivo " + remotePath + " (" + retry.reason +
         "): " + what + ", tentativa " + std::to_string(retry.attempt) + " de " +
         std::to_string(retry.attempts);
}

FetchOutcome Refused(PendingArchive entry, std::string message) {
  return {FetchOutcome::Kind::kRefused, std::move(entry), std::move(message)};
}

// Fetches one upload, the newest pending one of its entity and system.
FetchOutcome FetchUpload(const FetchTarget& target, const SelectedUpload& upload) {
  const auto log = [&target](const std::string& line) { target.log.InsertLogLine(line); };
  const std::string remotePath = GarantirSeparador(upload.folder, '/') + upload.file;
  const std::string localFolder =
      GarantirSeparador(target.targetPath, kPathSeparator) + upload.entity + kPathSeparator;
  const std::string fileName = LastComponent(upload.file);
  const std::string localPath = LocalArchivePath(target.targetPath, upload.entity, upload.file);
  const ArchiveKind kind = ArchiveKindOf(upload.corrupted);
  PendingArchive entry{upload.id, upload.entity, upload.system, kind, localPath, upload.sent, {},
                       {},        false};
  const auto named = [&](const std::string& line) {
    return target.nameTheFileInEveryLine ? line + " (" + remotePath + ")" : line;
  };

  // The entity's code names its folder: only digits may do that.
  if (upload.entity.empty() || upload.entity.find_first_not_of("0123456789") != std::string::npos) {
    return Refused(std::move(entry), "Código de entidade inválido: " + Printable(upload.entity));
  }
  // Names that begin with a dot are the program's own in an entity folder (a
  // download's record, an extraction folder, a restore under way): an upload may
  // not take one of them.
  if (fileName.rfind('.', 0) == 0 && fileName != "." && fileName != "..") {
    return Refused(std::move(entry),
                   "Arquivo " + Printable(localPath) +
                       " recusado: nomes que começam com ponto são reservados ao programa");
  }
  // Before anything is touched: a download must never take the place of a database.
  if (const auto database = DatabaseTheDownloadWouldReplace(localFolder, upload.file)) {
    return Refused(std::move(entry), "Arquivo " + Printable(localPath) +
                                         " recusado: o download substituiria o banco " + *database);
  }

  std::int64_t remoteSize = -1;
  try {
    // The name comes from the catalogue: it must name a file inside the entity's
    // folder, never the folder itself or the one above it.
    if (fileName.empty() || fileName == "." || fileName == "..") {
      throw std::runtime_error("O nome do arquivo \"" + upload.file +
                               "\" não termina com um nome de arquivo.");
    }
    fs::create_directories(Utf8Path(localFolder).parent_path());
    remoteSize = target.ftp.Size(remotePath);
  } catch (const std::exception& error) {
    ThrowDownloadFailed(error);
  }

  // Only a size above zero counts: an empty file, a missing one and a server that
  // does not answer SIZE all mean the archive is not there.
  if (remoteSize <= 0) {
    std::string missing = "O arquivo " + remotePath + " não existe no FTP";
    log(missing);
    return {FetchOutcome::Kind::kMissing, std::move(entry), std::move(missing)};
  }

  const fs::path local = Utf8Path(localPath);
  const std::int64_t localSize = LocalFileSize(local);
  // Only a file of its own, never what a link points at, is continued or frees
  // room when deleted.
  std::error_code linkError;
  const bool ownFile = fs::is_regular_file(fs::symlink_status(local, linkError));
  // A download an earlier run began (see download_record.h) goes on from the bytes
  // it left while its record names this remote file as the server still has it.
  const bool recordLeft = DownloadRecordLeft(local);
  const std::optional<DownloadRecord> record =
      recordLeft ? ReadDownloadRecord(local) : std::nullopt;
  bool sameRemoteFile = false;
  // The server is asked only when the file could be continued or is complete.
  if (record && record->remotePath == remotePath && record->stamp.size == remoteSize && ownFile &&
      localSize > 0 && localSize <= remoteSize) {
    try {
      sameRemoteFile = target.ftp.Stamp(remotePath).SameAs(record->stamp);
    } catch (const std::exception& error) {
      ThrowDownloadFailed(error);
    }
  }
  const std::int64_t continueFrom =
      sameRemoteFile && ownFile && localSize > 0 && localSize < remoteSize ? localSize : 0;

  if (localSize == remoteSize && (!recordLeft || sameRemoteFile)) {
    // With a matching record: a download killed after its last byte.
    if (recordLeft) RemoveDownloadRecord(local);
    log("Não será necessário efetuar o download porque o arquivo já existe " + localPath);
  } else {
    // Room for the whole file, less the copy of another size deleted first, before
    // anything is written; the download counts as a write in progress until it ends.
    // In an overlapped run the archive turn in progress may be using the room, and
    // frees much of it when it ends: the download then waits for it and asks again.
    // A file continued counts the same: its bytes are part of the whole.
    const std::uint64_t freed =
        ownFile && localSize > 0 ? static_cast<std::uint64_t>(localSize) : 0;
    const auto reserveRoom = [&] {
      return RequireRoom(localFolder.substr(0, localFolder.size() - 1), localPath,
                         static_cast<std::uint64_t>(remoteSize), target.minFreeMb, freed);
    };
    std::optional<DiskWrites::Entry> room;
    try {
      room.emplace(reserveRoom());
    } catch (const std::exception& error) {
      if (!target.waitForQuietFolders) return Refused(std::move(entry), error.what());
    }
    if (!room) {
      target.waitForQuietFolders();
      try {
        room.emplace(reserveRoom());
      } catch (const std::exception& error) {
        return Refused(std::move(entry), error.what());
      }
    }
    room->WritesInto(local);
    bool recordWarned = false;
    FtpDownloadStart start;
    start.continueFrom = continueFrom;
    if (record) start.stamp = record->stamp;
    // Before the first byte of the file: the record of what it is the start of.
    // Without one (no modification time from the server, a full disk) a cut
    // download is fetched whole again, as it always was.
    start.beforeFirstByte = [&](const FtpFileStamp& stamp) {
      if (WriteDownloadRecord(local, {remotePath, stamp})) {
        FaultPoint("download-record");  // a record, no file yet
        return;
      }
      // No record of another start of this file may stay behind.
      const bool removed = RemoveDownloadRecord(local);
      if (recordWarned || (removed && !stamp.Known())) return;
      recordWarned = true;
      log(named("{warning} Não foi possível gravar o registro do download em " +
                DownloadRecordPath(local).string() +
                ": se for interrompido, o download recomeçará do byte 0"));
    };
    try {
      std::error_code ignored;
      if (continueFrom == 0) {
        if (fs::exists(fs::symlink_status(local, ignored))) {
          log(named(localSize == remoteSize
                        ? "O arquivo já existe, mas o seu download não terminou com o arquivo "
                          "atual do FTP. Deletando e efetuando download novamente."
                        : "O arquivo já existe, mas está com tamanho diferente do arquivo do FTP. "
                          "Deletando e efetuando download novamente."));
          fs::remove(local);
        }
        // The file goes first: a kill in between leaves a record without a file,
        // which the next run removes.
        if (recordLeft) RemoveDownloadRecord(local);
        log("Efetuando download do arquivo: " + remotePath);
      } else {
        log("Continuando o download do arquivo " + remotePath + " a partir do byte " +
            std::to_string(continueFrom) + " de " + std::to_string(remoteSize));
        entry.continuedFromEarlierRun = true;
      }
      DownloadProgress progress(target.log, target.processEvents, target.stopRequested, fileName,
                                remoteSize, continueFrom);
      target.ftp.Download(
          remotePath, local, std::ref(progress),
          [&](const FtpRetry& retry) { log(RetryLine(remotePath, retry)); }, start);
      const std::int64_t received = LocalFileSize(local);
      progress.Finish(received);
      // A server may end a transfer early and still call it complete.
      if (received != remoteSize) {
        throw std::runtime_error("Download de " + remotePath + " incompleto: " +
                                 std::to_string(std::max<std::int64_t>(received, 0)) + " de " +
                                 std::to_string(remoteSize) + " bytes");
      }
      FaultPoint("download-complete");  // the whole file, its record still there
      RemoveDownloadRecord(local);
    } catch (const FtpTransferCanceled&) {
      // Stop pressed during the transfer; the partial file and its record stay,
      // and the next run goes on from where this one stopped.
      throw std::runtime_error(kCanceledByUser);
    } catch (const std::exception& error) {
      ThrowDownloadFailed(error);
    }
    log(named(std::string("Situação do arquivo: ") +
              (kind == ArchiveKind::kBackup ? "Backup funcionando." : "FDB Corrompido.")));
  }
  return {FetchOutcome::Kind::kPresent, std::move(entry), {}};
}

}  // namespace

std::optional<std::string> DatabaseTheDownloadWouldReplace(const std::string& localFolder,
                                                           const std::string& file) {
  const auto control = std::find_if(file.begin(), file.end(), text::IsControl);
  if (control != file.end()) {
    return localFolder + LastComponent(std::string(file.begin(), control));
  }
  const std::string fileName = LastComponent(file);
  const std::string suffix = ".fdb";
  if (fileName.size() < suffix.size() ||
      !EqualIgnoringCase(fileName.substr(fileName.size() - suffix.size()), suffix)) {
    return std::nullopt;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Utf8Path(localFolder), ec)) {
    const std::string name = entry.path().filename().string();
    if (EqualIgnoringCase(name, fileName)) return localFolder + name;
  }
  return std::nullopt;
}

void FetchUploads(const FetchTarget& target, const std::vector<SelectedUpload>& uploads,
                  const FetchOutcomeHandler& deliver) {
  // Entity and system pairs already handled: only the first row of a pair, its
  // newest pending upload, is ever fetched.
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> fetchedPaths;
  for (const SelectedUpload& upload : uploads) {
    if (target.processEvents) target.processEvents();
    if (target.stopRequested()) throw std::runtime_error(kCanceledByUser);
    if (!seen.insert({upload.entity, upload.system}).second) continue;
    const std::string path = LocalArchivePath(target.targetPath, upload.entity, upload.file);
    const bool pathReused = !fetchedPaths.insert(path).second;
    if ((pathReused || CouldNameADatabase(upload.file)) && target.waitForQuietFolders) {
      target.waitForQuietFolders();
    }
    const auto started = std::chrono::steady_clock::now();
    FetchOutcome outcome = FetchUpload(target, upload);
    if (outcome.kind == FetchOutcome::Kind::kPresent) {
      outcome.entry.downloadSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (const std::int64_t bytes = LocalFileSize(Utf8Path(outcome.entry.path)); bytes >= 0) {
        outcome.entry.archiveBytes = bytes;
      }
    }
    deliver(std::move(outcome));
  }
  target.log.InsertLogLine("Desconectando do FTP");
  target.log.InsertLogLine("");
  target.ftp.Disconnect();
}
