#include "sync/download/backup_download.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "catalogue/catalogue_statements.h"
#include "common/text_encoding.h"
#include "sync/download/download_cap.h"
#include "sync/download/pending_selection.h"
#include "sync/silence_limit.h"

namespace {

// The keys of servers trusted on first use, in the home folder.
constexpr const char* kKnownServersFile = "known_servers";

// The cause is appended directly, so the text ends in "Erro: " with its blank.
const std::string kConnectFailed = "Não foi possível efetuar conexão com o servidor FTP.\r\nErro: ";

SelectedUpload ReadUpload(const MySqlResult& rows, std::size_t row) {
  return {rows.Field(row, "ID"),
          rows.Field(row, "ID_ENTIDADE"),
          rows.Field(row, "ID_SISTEMA"),
          rows.Field(row, "NOME_PASTA"),
          rows.Field(row, "NOME_ARQUIVO"),
          rows.Field(row, "CORROMPIDO"),
          rows.Field(row, "DATAHORA_ENVIO")};
}

// The warnings of the FTP session (a server without TLS, a key trusted on first
// use), in the run log.
void LogNotices(const RunContext& context, FtpClient& ftp) {
  for (const std::string& notice : ftp.TakeNotices()) context.Log(notice);
}

}  // namespace

std::vector<SelectedUpload> SelectUploadsToFetch(const RunContext& context, FtpClient& ftp,
                                                 const std::string& entityList) {
  const TVariaveis& settings = context.settings;
  bool knownMode = true;
  const std::optional<std::int64_t> cap = DownloadCapBytesPerSecond(settings.MAX_DOWNLOAD_KBPS);
  ftp.Configure({settings.FTPServer, settings.FTPUser, settings.FTPPass, settings.FTPTipo == "1",
                 SilenceLimit(settings.SILENCE_MINUTES), cap.value_or(0)},
                {ParseFtpTlsMode(settings.FTP_TLS, &knownMode), settings.FTP_TLS_PIN,
                 settings.CA_FILE, context.home / kKnownServersFile});

  context.Log("");
  context.Log("Efetuando download dos backups disponíveis");
  // A typo must not turn TLS off, nor pass unseen.
  if (!knownMode && !text::TrimBlanks(settings.FTP_TLS).empty()) {
    context.Log("{warning} FTP_TLS=" + settings.FTP_TLS +
                " não é Auto, Required nem Off: vale Auto");
  }
  if (!cap) {
    context.Log("{warning} MAX_DOWNLOAD_KBPS=" + settings.MAX_DOWNLOAD_KBPS +
                " não é um número inteiro de KB/s: downloads sem limite de velocidade");
  }
  const PendingSelection selection =
      BuildPendingSelection(entityList, settings.ID_SISTEMAS, settings.INTERVALO);
  const MySqlResult rows = catalogue::PendingUploads(context.Catalogue(), selection.entityCodes,
                                                     selection.systemCodes, selection.intervalDays);
  context.Log("Quantidade de arquivos disponíveis: " + std::to_string(rows.RowCount()));

  std::vector<SelectedUpload> uploads;
  uploads.reserve(rows.RowCount());
  for (std::size_t row = 0; row < rows.RowCount(); ++row) uploads.push_back(ReadUpload(rows, row));

  if (!uploads.empty()) {
    context.Log("");
    context.Log("Conectando no FTP");
    try {
      ftp.Connect();
    } catch (const std::exception& error) {
      LogNotices(context, ftp);
      throw std::runtime_error(kConnectFailed + error.what());
    }
    LogNotices(context, ftp);
  }
  return uploads;
}

PendingArchiveList BaixarBackups(const RunContext& context, FtpClient& ftp,
                                 const std::string& entityList, const std::string& runId,
                                 const UploadRefusedHandler& onRefused,
                                 const UploadRefusedHandler& onMissing) {
  PendingArchiveList archives;
  if (context.StopRequested()) throw std::runtime_error(kCanceledByUser);
  const std::vector<SelectedUpload> uploads = SelectUploadsToFetch(context, ftp, entityList);

  const FetchTarget target{ftp,
                           context.view,
                           context.settings.TargetPath,
                           [&context] { return context.StopRequested(); },
                           [&context] { context.view.ProcessEvents(); },
                           false,
                           nullptr,
                           context.settings.MIN_FREE_MB};
  FetchUploads(target, uploads, [&](FetchOutcome outcome) {
    switch (outcome.kind) {
      case FetchOutcome::Kind::kPresent:
        archives.push_back(std::move(outcome.entry));
        break;
      case FetchOutcome::Kind::kMissing:
        if (onMissing) {
          onMissing(outcome.entry, outcome.message);
        } else if (!runId.empty()) {
          catalogue::InsertFailedDetail(context.Catalogue(), runId, outcome.entry.id,
                                        outcome.message);
        }
        break;
      case FetchOutcome::Kind::kRefused:
        if (onRefused) {
          onRefused(outcome.entry, outcome.message);
        } else {
          context.Log(outcome.message);
        }
        break;
    }
  });
  return archives;
}
