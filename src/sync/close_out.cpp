#include "sync/close_out.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "catalogue/catalogue_statements.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "common_io/funcoes_mail.h"
#include "platform/os/private_files.h"
#include "settings/ini_file.h"
#include "settings/variaveis.h"
#include "sync/silence_limit.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kDefaultSmtpPort = 587;
constexpr const char* kErrorSubject = "OCORREU ERRO NA CONTINGÊNCIA";
constexpr const char* kErrorText =
    "Ocorreram erros na contingência. Abra o arquivo de Log e procure por {ERRO}";
constexpr const char* kRunFailed = "Erro no processamento";

std::string LogFileName(bool errorFlag, const DateTime& t) {
  return std::string(errorFlag ? "Erro-" : "") + "Log-" + FormatDateTime(t, "ddmmyyyy-hhnnss") +
         ".log";
}

std::string SystemError(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

/// A private temporary folder (mode 0700), removed with its contents when the
/// object goes.
class PrivateFolder {
 public:
  PrivateFolder() {
    if (!folder_.Create((fs::temp_directory_path() / "sincronizador-relatorio-").string()))
      throw std::runtime_error(SystemError("mkdtemp", folder_.Path()));
  }

  const fs::path& Path() const { return folder_.Path(); }

 private:
  TemporaryFolder folder_;
};

void WritePrivateFile(const fs::path& path, const std::string& content) {
  if (const auto failed = WriteNewPrivateFile(path, content)) {
    errno = failed->error;
    throw std::runtime_error(SystemError(std::string(failed->call), path));
  }
}

/// A copy of config.ini for the report, named config.ini, with every secret (see
/// ProtectedConfigKeys) empty, in a private folder (the file mode 0600). The copy
/// goes away with the object, also when making it fails half-way.
class ConfigCopyForMail {
 public:
  ConfigCopyForMail(const fs::path& config, const std::string& content)
      : path_(folder_.Path() / config.filename()) {
    WritePrivateFile(path_, content);
    // Only keys that hold a value are touched: every other line stays as it was.
    IniFile copy(path_);
    constexpr std::string_view kAbsent = "\x01";
    for (const auto& [section, key] : ProtectedConfigKeys()) {
      const std::string value = copy.ReadString(section, key, kAbsent);
      if (value != kAbsent && !value.empty()) copy.WriteString(section, key, "");
    }
  }

  const fs::path& Path() const { return path_; }

 private:
  PrivateFolder folder_;
  fs::path path_;
};

// However the close-out ends, the window and the catalogue connection go back to
// idle.
class BackToIdle {
 public:
  explicit BackToIdle(const RunContext& context) : context_(context) {}
  ~BackToIdle() {
    try {
      Buttons();
    } catch (...) {
    }
    Disconnect();
  }
  BackToIdle(const BackToIdle&) = delete;
  BackToIdle& operator=(const BackToIdle&) = delete;

  void Buttons() {
    context_.view.SetStartEnabled(true);
    context_.view.SetStopEnabled(false);
  }
  void Disconnect() noexcept { context_.catalogue.Close(); }

 private:
  const RunContext& context_;
};

// A failure of the close-out itself: the run ends with its error flag, the log
// tells why and a balloon shows it, as for an archive's error.
void CloseOutFailed(const RunContext& context, CloseOutResult& result, const std::string& message) {
  result.failed = true;
  context.Log("{ERRO} " + message);
  context.view.ShowBalloon("ERRO", message, TBalloonFlags::bfError, 0);
}

/// Saves the run log; returns false when it cannot. `report` false keeps a repeated
/// failure of the same file quiet.
bool SaveLog(const RunContext& context, CloseOutResult& result, const fs::path& file, bool report) {
  try {
    context.view.SaveLog(file);
    return true;
  } catch (const std::exception& e) {
    if (report) CloseOutFailed(context, result, e.what());
    return false;
  }
}

/// The report's text (the mail's HTML) with the count of the run's warnings as a
/// paragraph of its own, inside the body when the text has one, when there were
/// any.
std::string ReportText(const std::string& text, int warnings) {
  if (warnings <= 0) return text;
  const std::string paragraph = "<p>Avisos nesta execução: " + std::to_string(warnings) +
                                " (procure por {warning} no arquivo de Log)</p>";
  const std::size_t bodyEnd = text::AsciiLower(text).rfind("</body>");
  if (bodyEnd == std::string::npos) return text + paragraph;
  return text.substr(0, bodyEnd) + paragraph + text.substr(bodyEnd);
}

/// Mails the report. A report that does not reach the server fails the run (its
/// error flag; the run row keeps the synchronization's own status).
void MailReport(const RunContext& context, CloseOutResult& result, const fs::path& logFile,
                int warnings) {
  const TVariaveis& s = context.settings;
  std::string attachments = logFile.string();
  std::optional<ConfigCopyForMail> config;
  const fs::path configFile = context.home / "config.ini";
  std::error_code ec;
  // A missing config.ini is skipped without a word, like any missing attachment.
  if (s.EMAIL_ENVIAR_CONFIG && fs::exists(configFile, ec)) {
    try {
      std::ifstream in(configFile, std::ios::binary);
      if (!in) throw std::runtime_error("Unable to read " + configFile.string());
      const std::string content{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
      config.emplace(configFile, content);
      attachments += ";" + config->Path().string();
    } catch (const std::exception& e) {
      context.Log(std::string("{ERRO} ") + e.what());
    }
  }

  context.Log("");
  context.Log("Enviando e-mail...");
  try {
    const bool sent = TFuncoes::Enviar_Email_Indy(
        s.EMAIL_To, s.EMAIL_From, s.EMAIL_FromName, result.failed ? kErrorSubject : s.EMAIL_Subject,
        ReportText(result.failed ? kErrorText : s.EMAIL_Message, warnings), attachments,
        s.EMAIL_ConfirmReceipt, s.EMAIL_SmtpHost, ReportSmtpPort(s.EMAIL_SmtpPort), s.EMAIL_Login,
        s.EMAIL_Pass, s.EMAIL_SSL, SilenceLimit(s.SILENCE_MINUTES), s.CA_FILE);
    if (sent) {
      context.Log("E-mail enviado com sucesso");
    } else {
      CloseOutFailed(context, result, "Não foi possível enviar o e-mail");
    }
  } catch (const std::exception& e) {
    CloseOutFailed(context, result, std::string("Erro ao enviar o e-mail: ") + e.what());
  }
}

}  // namespace

std::int32_t ReportSmtpPort(const std::string& EMAIL_SmtpPort) {
  std::string_view text = EMAIL_SmtpPort;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ParseWholeNumber<std::int32_t>(text).value_or(kDefaultSmtpPort);
}

bool ReportIsMailed(const TVariaveis& settings, bool errorFlag, int FTentativas) {
  return settings.EMAIL_ACTIVE &&
         (!settings.EMAIL_ONLY_WITH_ERROR || (errorFlag && (FTentativas == 0 || FTentativas > 3)));
}

CloseOutResult FinalizarProcessamento(const RunContext& context, const RunSummary& run,
                                      FtpClient& ftp, int FTentativas) {
  BackToIdle idle(context);
  CloseOutResult result;
  result.failed = run.failed;

  context.state.ClearStop();
  // A key trusted on first use by a data connection, after the login's notices
  // were logged, still reaches the run log.
  for (const std::string& notice : ftp.TakeNotices()) context.Log(notice);
  ftp.Disconnect();

  // The run row is closed first: when that fails, the error flag is set before the
  // log file is named, and the "{ERRO}" line is in the saved and the mailed log.
  if (!run.runId.empty()) {
    const std::string message =
        run.failureMessage.empty() && run.failed ? kRunFailed : run.failureMessage;
    try {
      if (!context.catalogue.IsOpen()) {
        throw std::runtime_error("Sem conexão com o banco de dados");
      }
      catalogue::CloseRunRow(context.catalogue.Session(), run.runId, run.endTime, message,
                             run.archiveCount);
      result.runRowClosed = true;
    } catch (const std::exception& e) {
      CloseOutFailed(context, result, e.what());
    }
  }
  if (result.runRowClosed && run.afterRunRow) run.afterRunRow();

  const fs::path logFile = context.home / LogFileName(result.failed, context.clock.Now());
  result.logFile = logFile;
  const bool saved = SaveLog(context, result, logFile, true);

  result.mailed = ReportIsMailed(context.settings, result.failed, FTentativas);
  if (result.mailed) {
    MailReport(context, result, logFile, run.warnings ? run.warnings() : 0);
    SaveLog(context, result, logFile, saved);  // now with the mail lines too
  }

  idle.Buttons();
  idle.Disconnect();
  return result;
}
