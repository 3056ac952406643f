#pragma once
// Fetching the selected uploads by FTP, one after the other, into a folder per
// entity. What each upload came to is handed to the caller, which records it: the
// run's thread in a serial run, the archive loop of an overlapped run, where this
// runs on a worker thread. Nothing here touches the catalogue.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/run_log.h"
#include "platform/net/ftp_client.h"
#include "sync/pending_archive.h"
#include "sync/swap/archive_names.h"

/// The columns of one selected upload, as text.
struct SelectedUpload {
  std::string id;
  std::string entity;
  std::string system;
  std::string folder;     // NOME_PASTA
  std::string file;       // NOME_ARQUIVO, may hold folders
  std::string corrupted;  // CORROMPIDO, as the catalogue gave it (see ArchiveKindOf)
  std::string sent;       // DATAHORA_ENVIO
};

/// What fetching one upload came to.
struct FetchOutcome {
  enum class Kind {
    kPresent,  // the archive is in its local folder: `entry` goes to the list
    kMissing,  // the FTP server does not have it (already logged): a failed archive
    kRefused,  // refused before anything was written (no room, a name that could
               // stand for a database): `message` says why, a failed archive
  };
  Kind kind = Kind::kPresent;
  PendingArchive entry;
  std::string message;  // the missing-archive text, or the refusal
};

/// Where and how the uploads are fetched. `log` gets the log lines and the
/// progress; `stopRequested` is asked before each row and during transfers.
struct FetchTarget {
  FtpClient& ftp;
  RunLog& log;
  std::string targetPath;  // the download folder (TargetPath)
  std::function<bool()> stopRequested;
  /// Lets the window handle its events, before each row and during transfers.
  /// Empty on a worker thread: the run's thread keeps the window alive.
  std::function<void()> processEvents;
  /// Lines that do not name their file get its remote path appended, " (path)":
  /// for a log where the downloads' lines mix with other work.
  bool nameTheFileInEveryLine = false;
  /// Called before a row whose local file is the one an earlier row of this call
  /// was fetched into, or whose name could stand for a database (a ".FDB" name, a
  /// control character): a caller that works in the same folders meanwhile
  /// finishes that work first, so that the row's checks and its download see the
  /// folder at rest.
  std::function<void()> waitForQuietFolders;
  /// MIN_FREE_MB: a download that would leave less free on its folder's file
  /// system is refused (see RequireRoom).
  std::string minFreeMb;
};

using FetchOutcomeHandler = std::function<void(FetchOutcome outcome)>;

/// Fetches `uploads` in order, only the first row of each entity and system (its
/// newest pending upload), with the window's events processed and the stop flag
/// asked before each row; hands each outcome to `deliver`. Afterwards logs
/// "Desconectando do FTP" and disconnects. Throws std::runtime_error with the
/// user's text: kCanceledByUser on Stop, "Ocorreu um erro no download do arquivo."
/// followed by CR LF, "Erro: " and the cause when a download fails, also when the
/// file it wrote does not have the size the server gave ("Download de P incompleto:
/// N de M bytes", P the remote path).
void FetchUploads(const FetchTarget& target, const std::vector<SelectedUpload>& uploads,
                  const FetchOutcomeHandler& deliver);

/// The database that downloading the catalogue's file name `file` into
/// `localFolder` (which ends with a separator) would replace, or nothing: an
/// existing ".FDB" file of that name in the folder, any letter case. A name with a
/// control character stands for what the system would make of it: the name cut at
/// that character, refused whatever it names.
std::optional<std::string> DatabaseTheDownloadWouldReplace(const std::string& localFolder,
                                                           const std::string& file);
