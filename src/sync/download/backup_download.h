#pragma once
// The selection and download step of a run: picks in the catalogue the newest
// pending upload of each entity and system that is due, and fetches it by FTP into
// a folder per entity under the download folder, unless a copy of the same size is
// already there; a download an earlier run left unfinished goes on from where it
// stopped (see download_record.h).

#include <functional>
#include <string>
#include <vector>

#include "platform/net/ftp_client.h"
#include "sync/download/upload_fetch.h"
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
/// logged). `onMissing` gets an upload the server does not have and records it;
/// without a handler its failed detail row is written here (with a run id).
using UploadRefusedHandler =
    std::function<void(const PendingArchive& entry, const std::string& message)>;
PendingArchiveList BaixarBackups(const RunContext& context, FtpClient& ftp,
                                 const std::string& entityList, const std::string& runId,
                                 const UploadRefusedHandler& onRefused = nullptr,
                                 const UploadRefusedHandler& onMissing = nullptr);

/// The first half of the step, on the run's thread: configures `ftp`, logs the
/// step's first lines, runs the selection, logs its count and, when it has rows,
/// connects. Returns the rows in selection order (duplicates of a pair included).
/// Throws as BaixarBackups does.
std::vector<SelectedUpload> SelectUploadsToFetch(const RunContext& context, FtpClient& ftp,
                                                 const std::string& entityList);
