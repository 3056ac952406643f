#include "sync/backup_download.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "catalogue/catalogue_statements.h"
#include "common/path_parts.h"
#include "common/text_encoding.h"
#include "sync/download_progress.h"
#include "sync/pending_selection.h"

namespace fs = std::filesystem;

namespace {

const std::string kConnectFailed = "Não foi possível efetuar conexão com o servidor FTP.\r\nErro: ";
const std::string kDownloadFailed = "Ocorreu um erro no download do arquivo.\r\nErro: ";

constexpr char kPathSeparator = static_cast<char>(fs::path::preferred_separator);

// The columns of one selected upload, as text.
struct Upload {
  std::string id;
  std::string entity;
  std::string system;
  std::string folder;  // NOME_PASTA
  std::string file;    // NOME_ARQUIVO, may hold folders
  std::string corrupted;
};

Upload ReadUpload(const MySqlResult& rows, std::size_t row) {
  return {rows.Field(row, "ID"),           rows.Field(row, "ID_ENTIDADE"),
          rows.Field(row, "ID_SISTEMA"),   rows.Field(row, "NOME_PASTA"),
          rows.Field(row, "NOME_ARQUIVO"), rows.Field(row, "CORROMPIDO")};
}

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

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return text::AsciiLower(a) == text::AsciiLower(b);
}

}  // namespace

std::optional<std::string> DatabaseTheDownloadWouldReplace(const std::string& localFolder,
                                                           const std::string& file) {
  const auto control = std::find_if(file.begin(), file.end(), IsControl);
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

namespace {

/// The name as it can be shown on one line.
std::string Printable(std::string text) {
  std::replace_if(text.begin(), text.end(), IsControl, '?');
  return text;
}

[[noreturn]] void ThrowDownloadFailed(const std::exception& cause) {
  throw std::runtime_error(kDownloadFailed + cause.what());
}

// Fetches one upload, the newest pending one of its entity and system. Returns its
// list entry when the archive is present locally afterwards, nothing when the FTP
// server does not have it.
std::optional<PendingArchive> FetchUpload(const RunContext& context, FtpClient& ftp,
                                          const Upload& upload, const std::string& runId,
                                          const UploadRefusedHandler& onRefused) {
  const std::string remotePath = GarantirSeparador(upload.folder, '/') + upload.file;
  const std::string localFolder = GarantirSeparador(context.settings.TargetPath, kPathSeparator) +
                                  upload.entity + kPathSeparator;
  const std::string fileName = LastComponent(upload.file);
  const std::string localPath =
      LocalArchivePath(context.settings.TargetPath, upload.entity, upload.file);
  PendingArchive entry{upload.id, upload.entity, upload.system, upload.corrupted, localPath};

  // The entity's code names its folder: only digits may do that.
  if (upload.entity.empty() || upload.entity.find_first_not_of("0123456789") != std::string::npos) {
    const std::string message = "Código de entidade inválido: " + Printable(upload.entity);
    if (onRefused) {
      onRefused(entry, message);
    } else {
      context.Log(message);
    }
    return std::nullopt;
  }
  // Before anything is touched: a download must never take the place of a database.
  if (const auto database = DatabaseTheDownloadWouldReplace(localFolder, upload.file)) {
    const std::string message = "Arquivo " + Printable(localPath) +
                                " recusado: o download substituiria o banco " + *database;
    if (onRefused) {
      onRefused(entry, message);
    } else {
      context.Log(message);
    }
    return std::nullopt;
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
    remoteSize = ftp.Size(remotePath);
  } catch (const std::exception& error) {
    ThrowDownloadFailed(error);
  }

  // Only a size above zero counts: an empty file, a missing one and a server that
  // does not answer SIZE all mean the archive is not there.
  if (remoteSize <= 0) {
    const std::string missing = "O arquivo " + remotePath + " não existe no FTP";
    context.Log(missing);
    if (!runId.empty()) {
      catalogue::InsertFailedDetail(context.Catalogue(), runId, upload.id, missing);
    }
    return std::nullopt;
  }

  const fs::path local = Utf8Path(localPath);
  if (LocalFileSize(local) == remoteSize) {
    context.Log("Não será necessário efetuar o download porque o arquivo já existe " + localPath);
  } else {
    try {
      std::error_code ignored;
      if (fs::exists(fs::symlink_status(local, ignored))) {
        context.Log(
            "O arquivo já existe, mas está com tamanho diferente do arquivo do FTP. Deletando e "
            "efetuando download novamente.");
        fs::remove(local);
      }
      context.Log("Efetuando download do arquivo: " + remotePath);
      DownloadProgress progress(context.view, context.state.StopFlag(), fileName, remoteSize);
      ftp.Download(remotePath, local, std::ref(progress));
      progress.Finish(LocalFileSize(local));
    } catch (const FtpTransferCanceled&) {
      // Stop pressed during the transfer; the partial file stays and, its size
      // being another, is fetched again by the next run.
      throw std::runtime_error(kCanceledByUser);
    } catch (const std::exception& error) {
      ThrowDownloadFailed(error);
    }
    context.Log(std::string("Situação do arquivo: ") +
                (upload.corrupted == "0" ? "Backup funcionando." : "FDB Corrompido."));
  }
  return entry;
}

}  // namespace

std::string LocalArchivePath(const std::string& targetPath, const std::string& entity,
                             const std::string& file) {
  return GarantirSeparador(targetPath, kPathSeparator) + entity + kPathSeparator +
         LastComponent(file);
}

std::string GarantirSeparador(const std::string& text, char separator) {
  if (text.empty() || text.back() == separator) return text;
  return text + separator;
}

PendingArchiveList BaixarBackups(const RunContext& context, FtpClient& ftp,
                                 const std::string& entityList, const std::string& runId,
                                 const UploadRefusedHandler& onRefused) {
  PendingArchiveList archives;
  if (context.StopRequested()) throw std::runtime_error(kCanceledByUser);
  // Entity and system pairs already handled: only the first row of a pair, its
  // newest pending upload, is ever fetched.
  std::set<std::pair<std::string, std::string>> seen;

  const TVariaveis& settings = context.settings;
  ftp.Configure({settings.FTPServer, settings.FTPUser, settings.FTPPass, settings.FTPTipo == "1"});

  context.Log("");
  context.Log("Efetuando download dos backups disponíveis");
  const PendingSelection selection =
      BuildPendingSelection(entityList, settings.ID_SISTEMAS, settings.INTERVALO);
  const MySqlResult uploads = context.Catalogue().Query(selection.sql, selection.params);
  context.Log("Quantidade de arquivos disponíveis: " + std::to_string(uploads.RowCount()));

  if (!uploads.Empty()) {
    context.Log("");
    context.Log("Conectando no FTP");
    try {
      ftp.Connect();
    } catch (const std::exception& error) {
      throw std::runtime_error(kConnectFailed + error.what());
    }
  }

  for (std::size_t row = 0; row < uploads.RowCount(); ++row) {
    context.view.ProcessEvents();
    if (context.StopRequested()) throw std::runtime_error(kCanceledByUser);
    const Upload upload = ReadUpload(uploads, row);
    if (!seen.insert({upload.entity, upload.system}).second) continue;
    if (auto archive = FetchUpload(context, ftp, upload, runId, onRefused)) {
      archives.push_back(std::move(*archive));
    }
  }

  context.Log("Desconectando do FTP");
  context.Log("");
  ftp.Disconnect();
  return archives;
}
