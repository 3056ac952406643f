#pragma once
// The selection and download step of a run: picks in the catalogue the newest
// pending upload of each entity and system that is due, and fetches it by FTP into
// a folder per entity under the download folder, unless a copy of the same size is
// already there.

#include <functional>
#include <optional>
#include <string>

#include "platform/net/ftp_client.h"
#include "sync/pending_archive.h"
#include "sync/run_context.h"

/// Runs the step for the entity codes of `entityList` (joined by ", ") and returns
/// the pending-archive list: one entry per archive present locally afterwards, in
/// selection order (entity, then system). Uses the run's catalogue connection (it
/// must be open), configures `ftp` from the settings, connects it when there is
/// something to fetch and disconnects it at the end. Archives missing on the FTP
/// server are logged and, when `runId` is not empty, recorded as failed archives of
/// that run.
///
/// Throws std::runtime_error with the user's text: kCanceledByUser when the stop
/// flag is set at the start, before a row or during a transfer; the wrapped texts
/// "Não foi possível efetuar conexão com o servidor FTP." and "Ocorreu um erro no
/// download do arquivo." followed by CR LF, "Erro: " and the cause; a text naming
/// the list when the entity or system list is empty or not a list of whole numbers.
/// A statement the catalogue rejects passes on its MySqlError unchanged. On any
/// exception the FTP connection may still be open; files already downloaded stay.
///
/// An upload whose file name holds a control character, or whose local file would
/// be a database (a ".FDB" file, any letter case) that already exists in the
/// entity's folder, is refused before anything is touched: `onRefused` gets its
/// entry and the text "Arquivo A recusado: o download substituiria o banco P", the
/// upload is not listed, and the step goes on (without a handler the text is only
/// logged).
using UploadRefusedHandler =
    std::function<void(const PendingArchive& entry, const std::string& message)>;
PendingArchiveList BaixarBackups(const RunContext& context, FtpClient& ftp,
                                 const std::string& entityList, const std::string& runId,
                                 const UploadRefusedHandler& onRefused = nullptr);

/// The database that downloading the catalogue's file name `file` into
/// `localFolder` (which ends with a separator) would replace, or nothing: an
/// existing ".FDB" file of that name in the folder, any letter case. A name with a
/// control character stands for what the system would make of it: the name cut at
/// that character, refused whatever it names.
std::optional<std::string> DatabaseTheDownloadWouldReplace(const std::string& localFolder,
                                                           const std::string& file);

/// Where the download of the catalogue's file name `file` for the entity `entity`
/// lands: the entity's folder under `targetPath`, and the name's last component.
std::string LocalArchivePath(const std::string& targetPath, const std::string& entity,
                             const std::string& file);

/// `text` with `separator` appended, unless it already ends with it. An empty text
/// stays empty.
std::string GarantirSeparador(const std::string& text, char separator);
