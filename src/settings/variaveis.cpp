#include "settings/variaveis.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "common/text_encoding.h"
#include "platform/os/vault.h"
#include "settings/ini_file.h"

namespace fs = std::filesystem;

namespace {

// How a value looks in config.ini.
enum class Form {
  kText,       // as it stands
  kFlag,       // "True"/"False"; only "TRUE" in any letter case reads as true
  kNumber,     // a number in the "C" format ("24", "1.5"); anything else reads as 24
  kProtected,  // a password or other secret, stored protected by the account's vault
};

using Member = std::variant<std::string TVariaveis::*, bool TVariaveis::*, double TVariaveis::*>;

// One row of the table. The form must agree with the member's type: text and protected need a
// string, flag a bool, number a double. A mismatch still compiles, but std::get then throws
// std::bad_variant_access when the row is read or saved.
struct Key {
  std::string_view section;
  std::string_view name;
  Member member;
  Form form;
  std::string_view default_value;  // in the file's form
};

#ifdef _WIN32
constexpr std::string_view kDefaultTargetPath = "C:\\DBStoregeSync\\";
#else
constexpr std::string_view kDefaultTargetPath = "/var/lib/DBStoregeSync/";
#endif

// Every key of config.ini, in the order in which it is read and written.
const std::array<Key, 51> kKeys = {{
    {"CONFIG", "ID_SISTEMAS", &TVariaveis::ID_SISTEMAS, Form::kText, "1,3,8"},
    {"CONFIG", "INTERVALO_DIAS", &TVariaveis::INTERVALO, Form::kText, "5"},
    {"CONFIG", "HOST", &TVariaveis::CONFIG_HOST, Form::kText, "192.168.0.10"},
    {"CONFIG", "PORT", &TVariaveis::CONFIG_PORT, Form::kText, "8081"},
    {"CONFIG", "USER", &TVariaveis::CONFIG_USER, Form::kText, "VANTORAWEBEXT"},
    {"CONFIG", "DELAY", &TVariaveis::DELAY, Form::kNumber, "24"},
    {"CONFIG", "DELAY_ACTIVE", &TVariaveis::DELAY_ACTIVE, Form::kFlag, "True"},
    {"CONFIG", "HOUR_START", &TVariaveis::HOUR_START, Form::kText, "22:00"},
    {"CONFIG", "DAYS_OF_WEEK", &TVariaveis::DAYS_OF_WEEK, Form::kText,
     "seg,ter,qua,qui,sex,sab,dom"},
    {"CONFIG", "ALERT_DAYS", &TVariaveis::ALERT_DAYS, Form::kText, "2"},
    {"CONFIG", "OVERLAP", &TVariaveis::OVERLAP, Form::kFlag, "False"},
    {"CONFIG", "PARALLEL_TURNS", &TVariaveis::PARALLEL_TURNS, Form::kText, "1"},
    {"CONFIG", "SILENCE_MINUTES", &TVariaveis::SILENCE_MINUTES, Form::kText, "5"},
    {"CONFIG", "MIN_FREE_MB", &TVariaveis::MIN_FREE_MB, Form::kText, "2048"},
    {"CONFIG", "MAX_DOWNLOAD_KBPS", &TVariaveis::MAX_DOWNLOAD_KBPS, Form::kText, "0"},
    {"CONFIG", "FTP_TLS", &TVariaveis::FTP_TLS, Form::kText, "Auto"},
    {"CONFIG", "FTP_TLS_PIN", &TVariaveis::FTP_TLS_PIN, Form::kText, ""},
    {"CONFIG", "CA_FILE", &TVariaveis::CA_FILE, Form::kText, ""},
    {"CONFIG", "METRICS_FILE", &TVariaveis::METRICS_FILE, Form::kText, ""},
    {"CONFIG", "RUN_HOOK", &TVariaveis::RUN_HOOK, Form::kText, ""},
    {"CONFIG", "SHRINK_WARN_PERCENT", &TVariaveis::SHRINK_WARN_PERCENT, Form::kText, "50"},
    {"CONFIG", "SLOW_RESTORE_FACTOR", &TVariaveis::SLOW_RESTORE_FACTOR, Form::kText, "2"},
    {"CONFIG", "ACCESS_SALT", &TVariaveis::ACCESS_SALT, Form::kProtected, ""},
    {"MYSQL_BACKUP", "HOST", &TVariaveis::MYSQL_HOST, Form::kText, ""},
    {"MYSQL_BACKUP", "USER", &TVariaveis::MYSQL_USER, Form::kText, "root"},
    {"MYSQL_BACKUP", "PASS", &TVariaveis::MYSQL_PASS, Form::kProtected, ""},
    {"MYSQL_BACKUP", "PORT", &TVariaveis::MYSQL_PORT, Form::kText, "3306"},
    {"MYSQL_BACKUP", "DATABASE", &TVariaveis::MYSQL_DB, Form::kText, "backup"},
    {"MYSQL_BACKUP", "TLS", &TVariaveis::MYSQL_TLS, Form::kText, "Auto"},
    {"FIREBIRD", "HOST", &TVariaveis::FB_HOST, Form::kText, "127.0.0.1"},
    {"FIREBIRD", "USER", &TVariaveis::FB_USER, Form::kText, "SYSDBA"},
    {"FIREBIRD", "PASS", &TVariaveis::FB_PASS, Form::kProtected, ""},
    {"FIREBIRD", "PORT", &TVariaveis::FB_PORT, Form::kText, "3052"},
    {"FIREBIRD", "SQL_VALIDACAO", &TVariaveis::FB_SQL_VALIDACAO, Form::kText,
     "SELECT FIRST 1 1 FROM INFO_CLIENTE"},
    {"FIREBIRD", "VERBOSE", &TVariaveis::FB_VERBOSE, Form::kFlag, "False"},
    {"FIREBIRD", "DEEP_VALIDATION", &TVariaveis::FB_DEEP_VALIDATION, Form::kFlag, "False"},
    {"EMAIL", "ACTIVE", &TVariaveis::EMAIL_ACTIVE, Form::kFlag, "True"},
    {"EMAIL", "SSL", &TVariaveis::EMAIL_SSL, Form::kFlag, "False"},
    {"EMAIL", "ONLY_WITH_ERROR", &TVariaveis::EMAIL_ONLY_WITH_ERROR, Form::kFlag, "True"},
    {"EMAIL", "TO", &TVariaveis::EMAIL_To, Form::kText, ""},
    {"EMAIL", "FROM", &TVariaveis::EMAIL_From, Form::kText, ""},
    {"EMAIL", "FROMNAME", &TVariaveis::EMAIL_FromName, Form::kText, ""},
    {"EMAIL", "SUBJECT", &TVariaveis::EMAIL_Subject, Form::kText, ""},
    {"EMAIL", "MESSAGE", &TVariaveis::EMAIL_Message, Form::kText, ""},
    {"EMAIL", "CONFIRMA_RECEBIMENTO", &TVariaveis::EMAIL_ConfirmReceipt, Form::kFlag, "False"},
    {"EMAIL", "SMTPHOST", &TVariaveis::EMAIL_SmtpHost, Form::kText, ""},
    {"EMAIL", "SMTPPORT", &TVariaveis::EMAIL_SmtpPort, Form::kText, ""},
    {"EMAIL", "LOGIN", &TVariaveis::EMAIL_Login, Form::kText, ""},
    {"EMAIL", "PASS", &TVariaveis::EMAIL_Pass, Form::kProtected, ""},
    {"EMAIL", "ENVIAR_CONFIG", &TVariaveis::EMAIL_ENVIAR_CONFIG, Form::kFlag, "False"},
    {"TARGET", "PATH", &TVariaveis::TargetPath, Form::kText, kDefaultTargetPath},
}};

// Used when a number is present but unreadable. A missing key takes the table's default instead,
// so the two have to change together if DELAY is to keep one default.
constexpr double kDelayFallback = 24;

double ParseNumber(std::string_view text) {
  // std::from_chars rejects a leading plus sign, so it is dropped first and "+1.5" reads as 1.5.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12h" stops at the "h" and gives 24, not 12. The finite
  // check is needed because from_chars also accepts "inf" and "nan".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return kDelayFallback;
  }
  return value;
}

std::string FormatNumber(double value) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // with a point whatever the locale: 24.0 becomes "24". It adds no terminating zero, hence the
  // string built from two pointers.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string CannotOpenWarning(const Key& key) {
  const std::string where = "[" + std::string(key.section) + "] " + std::string(key.name);
  // The name alone decides, so the PASS keys of all sections are called a password and ACCESS_SALT
  // a value; the section in the text tells the passwords apart.
  if (key.name == "PASS") {
    return "{warning} A senha da chave " + where +
           " não pôde ser aberta neste computador; ficou vazia.";
  }
  return "{warning} O valor da chave " + where +
         " não pôde ser aberto neste computador; ficou vazio.";
}

// The account's vault, made on first need: a file without protected values
// never touches the key.
class LazyVault {
 public:
  // The reference is valid as long as this object. If creating the vault throws, the optional
  // stays empty and the next call tries again.
  const PasswordVault& Get() {
    if (!vault_) vault_.emplace(PasswordVault::ForCurrentAccount());
    return *vault_;
  }

 private:
  std::optional<PasswordVault> vault_;
};

}  // namespace

// Derived from the table, so a new row with the protected form appears here without further
// changes. The result keeps table order, starting with ACCESS_SALT.
std::vector<ConfigKeyName> ProtectedConfigKeys() {
  std::vector<ConfigKeyName> keys;
  for (const Key& key : kKeys) {
    if (key.form == Form::kProtected) keys.push_back({key.section, key.name});
  }
  return keys;
}

// Only stores the folder; no file is read until Initialize is called.
TVariaveis::TVariaveis(fs::path home) : home_(std::move(home)) {}

fs::path TVariaveis::ConfigPath() const { return home_ / "config.ini"; }

std::vector<std::string> TVariaveis::Initialize() {
  const fs::path path = ConfigPath();
  std::error_code ec;
  // Only a definite "not there" takes this branch. If the check itself fails, ec is set and
  // reading goes on. Without a file just the five MySQL members are set here; the others keep the
  // values they already hold.
  if (!fs::exists(path, ec) && !ec) {
    MYSQL_HOST.clear();  // there is no built-in catalogue host
    MYSQL_USER = "root";
    MYSQL_PASS.clear();
    MYSQL_PORT = "3306";
    MYSQL_DB = "backup";
    return {};
  }

  std::vector<std::string> warnings;
  LazyVault vault;
  const IniFile ini(path);
  for (const Key& key : kKeys) {
    // A missing key yields the default as text, which then goes through the same conversion as a
    // stored value.
    std::string value = ini.ReadString(key.section, key.name, key.default_value);
    switch (key.form) {
      case Form::kText:
        this->*std::get<std::string TVariaveis::*>(key.member) = std::move(value);
        break;
      case Form::kFlag:
        // Everything else is false, including "1" and "yes", even for a key whose default is
        // "True".
        this->*std::get<bool TVariaveis::*>(key.member) = text::AsciiUpper(value) == "TRUE";
        break;
      case Form::kNumber:
        this->*std::get<double TVariaveis::*>(key.member) = ParseNumber(value);
        break;
      case Form::kProtected: {
        std::string& target = this->*std::get<std::string TVariaveis::*>(key.member);
        // Plain text is accepted as it stands and needs no vault; the next SaveConfig writes it
        // back protected.
        if (!PasswordVault::IsProtected(value)) {
          target = std::move(value);  // written by hand or by an older version
          break;
        }
        // The try covers both creating the vault and opening the value. A VaultError costs just
        // this key: it is emptied, a warning is added and the loop continues with the next row.
        try {
          target = vault.Get().Unprotect(value);
        } catch (const VaultError&) {
          target.clear();
          warnings.push_back(CannotOpenWarning(key));
        }
        break;
      }
    }
  }
  return warnings;
}

// Leaves the record unchanged: protected text goes only into the file, and the members keep their
// plain values.
void TVariaveis::SaveConfig() const {
  LazyVault vault;
  IniFile ini(ConfigPath());
  for (const Key& key : kKeys) {
    // Declared inside the loop so that every row starts empty; an empty secret relies on this,
    // since its case assigns nothing.
    std::string value;
    switch (key.form) {
      case Form::kText:
        value = this->*std::get<std::string TVariaveis::*>(key.member);
        break;
      case Form::kFlag:
        value = this->*std::get<bool TVariaveis::*>(key.member) ? "True" : "False";
        break;
      case Form::kNumber:
        value = FormatNumber(this->*std::get<double TVariaveis::*>(key.member));
        break;
      case Form::kProtected: {
        // An empty secret is stored empty: there is nothing to hide, and the file
        // then stays usable on a machine without this account's key.
        const std::string& plain = this->*std::get<std::string TVariaveis::*>(key.member);
        if (!plain.empty()) value = vault.Get().Protect(plain);
        break;
      }
    }
    // Every row is written, even one still at its default. After a save the file therefore holds
    // all keys, and a later change to a default in the table no longer affects that installation.
    ini.SetString(key.section, key.name, value);
  }
  // Once, at the end: a failure on any key leaves the file as it was.
  ini.Save();
}
