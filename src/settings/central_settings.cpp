#include "settings/central_settings.h"

#include <cctype>
#include <string_view>
#include <variant>

#include "catalogue/catalogue_statements.h"
#include "common/funcoes.h"

namespace {

// How a column of contingencia_config becomes a setting.
enum class Conversion { kText, kFlagS, kOnlyWithError };

struct Column {
  std::string_view name;
  std::variant<std::string TVariaveis::*, bool TVariaveis::*> setting;
  Conversion conversion;
};

// In the order in which they are assigned. EMAIL_ConfirmReceipt, which has no
// column, is cleared between EMAIL_MENSAGEM and EMAIL_SMTP_HOST.
constexpr std::string_view kConfirmReceiptAfter = "EMAIL_MENSAGEM";
const Column kCentralColumns[] = {
    {"ID_SISTEMAS", &TVariaveis::ID_SISTEMAS, Conversion::kText},
    {"INTERVALO_DIAS", &TVariaveis::INTERVALO, Conversion::kText},
    {"PAI_HOST", &TVariaveis::CONFIG_HOST, Conversion::kText},
    {"PAI_PORTA", &TVariaveis::CONFIG_PORT, Conversion::kText},
    {"PAI_USUARIO", &TVariaveis::CONFIG_USER, Conversion::kText},
    {"AGENDAMENTO_ATIVADO", &TVariaveis::DELAY_ACTIVE, Conversion::kFlagS},
    {"HORA_INICIO", &TVariaveis::HOUR_START, Conversion::kText},
    {"DIAS_SEMANA", &TVariaveis::DAYS_OF_WEEK, Conversion::kText},
    {"MYSQL_HOST", &TVariaveis::MYSQL_HOST, Conversion::kText},
    {"MYSQL_USUARIO", &TVariaveis::MYSQL_USER, Conversion::kText},
    {"MYSQL_SENHA", &TVariaveis::MYSQL_PASS, Conversion::kText},
    {"MYSQL_PORTA", &TVariaveis::MYSQL_PORT, Conversion::kText},
    {"MYSQL_BANCO", &TVariaveis::MYSQL_DB, Conversion::kText},
    {"FB_HOST", &TVariaveis::FB_HOST, Conversion::kText},
    {"FB_USUARIO", &TVariaveis::FB_USER, Conversion::kText},
    {"FB_SENHA", &TVariaveis::FB_PASS, Conversion::kText},
    {"FB_PORTA", &TVariaveis::FB_PORT, Conversion::kText},
    {"FB_SQL_VALIDACAO", &TVariaveis::FB_SQL_VALIDACAO, Conversion::kText},
    {"FB_VERBOSE", &TVariaveis::FB_VERBOSE, Conversion::kFlagS},
    {"EMAIL_ATIVADO", &TVariaveis::EMAIL_ACTIVE, Conversion::kFlagS},
    {"EMAIL_SSL", &TVariaveis::EMAIL_SSL, Conversion::kFlagS},
    {"EMAIL_TIPO_ENVIO", &TVariaveis::EMAIL_ONLY_WITH_ERROR, Conversion::kOnlyWithError},
    {"EMAIL_PARA", &TVariaveis::EMAIL_To, Conversion::kText},
    {"EMAIL_DE", &TVariaveis::EMAIL_From, Conversion::kText},
    {"EMAIL_NOME", &TVariaveis::EMAIL_FromName, Conversion::kText},
    {"EMAIL_ASSUNTO", &TVariaveis::EMAIL_Subject, Conversion::kText},
    {"EMAIL_MENSAGEM", &TVariaveis::EMAIL_Message, Conversion::kText},
    {"EMAIL_SMTP_HOST", &TVariaveis::EMAIL_SmtpHost, Conversion::kText},
    {"EMAIL_SMTP_PORTA", &TVariaveis::EMAIL_SmtpPort, Conversion::kText},
    {"EMAIL_USUARIO", &TVariaveis::EMAIL_Login, Conversion::kText},
    {"EMAIL_SENHA", &TVariaveis::EMAIL_Pass, Conversion::kText},
    {"EMAIL_ENVIAR_CONFIG", &TVariaveis::EMAIL_ENVIAR_CONFIG, Conversion::kFlagS},
    {"PASTA_DESTINO", &TVariaveis::TargetPath, Conversion::kText},
};

// Drops blanks before `host`, then `scheme` ("https://") when `host` begins with
// it in any letter case; tells whether it did.
bool TakeScheme(std::string_view& host, std::string_view scheme) {
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  if (host.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(host[i])) != scheme[i]) return false;
  }
  host.remove_prefix(scheme.size());
  return true;
}

// A HOST of config.ini that asks the parent server over HTTPS keeps HTTPS whatever
// the central row says: the row may move the request to another host, never take
// its encryption away (the user and the access hash would then go in clear).
std::string KeepHttps(const std::string& localHost, const std::string& centralHost) {
  std::string_view local(localHost);
  std::string_view central(centralHost);
  if (!TakeScheme(local, "https://") || central.empty() || TakeScheme(central, "https://"))
    return centralHost;
  TakeScheme(central, "http://");
  return "https://" + std::string(central);
}

}  // namespace

void CarregarConfigCentral(MySqlSession& catalogue, TVariaveis& settings) {
  const MySqlResult row = catalogue::ReadCentralSettings(catalogue);
  if (row.Empty()) return;
  const std::string localHost = settings.CONFIG_HOST;
  for (const Column& column : kCentralColumns) {
    const std::string value = row.Field(0, column.name);
    switch (column.conversion) {
      case Conversion::kText:
        settings.*std::get<std::string TVariaveis::*>(column.setting) = value;
        break;
      case Conversion::kFlagS:  // only an upper-case "S" is yes
        settings.*std::get<bool TVariaveis::*>(column.setting) = value == "S";
        break;
      case Conversion::kOnlyWithError:
        settings.*std::get<bool TVariaveis::*>(column.setting) = value == "2";
        break;
    }
    if (column.name == kConfirmReceiptAfter) settings.EMAIL_ConfirmReceipt = false;
  }
  settings.CONFIG_HOST = KeepHttps(localHost, settings.CONFIG_HOST);
}

void CarregarConfigFTP(MySqlSession& catalogue, TVariaveis& settings) {
  // Without a row with ID 1 every column reads as empty text.
  const MySqlResult row = catalogue::ReadFtpSettings(catalogue);
  settings.FTPServer = row.Field(0, "SERVIDORFTP");
  settings.FTPUser = row.Field(0, "USUARIOFTP");
  settings.FTPPass = TFuncoes::ConvertBase31String(row.Field(0, "SENHAFTP"));
  settings.FTPTipo = row.Field(0, "CONEXAOPASSIVA");
  settings.FTPPath = row.Field(0, "CAMINHO");
}
