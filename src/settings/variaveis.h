#pragma once
// The settings record of the whole program: one object per process, read and
// written directly by every part. Values are held as text (numbers are converted
// where they are used, each user with its own fallback), flags as bools.
//
// config.ini holds 37 keys in the sections CONFIG, MYSQL_BACKUP, FIREBIRD, EMAIL
// and TARGET; the key table in variaveis.cpp gives each key's section, name,
// property, default and form. Flags are written "True"/"False" and read as true
// only when the value is "TRUE" in any letter case; DELAY is written in the "C"
// number format and reads as 24 when it is not a number. The three passwords
// and ACCESS_SALT are stored protected by the account's PasswordVault (an empty
// one is stored empty); a plain value found in the file is taken as it is and
// protected at the next save. A line break inside a text value is written as one
// blank, so the file keeps one line per key. The FTP values are never written.
// Not thread-safe; used from one thread only.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// A key of config.ini by its section and name.
struct ConfigKeyName {
  std::string_view section;
  std::string_view name;
};

/// The keys of config.ini whose values are secrets (the passwords and ACCESS_SALT),
/// the ones stored protected; a copy of the file that leaves the machine has them
/// emptied.
std::vector<ConfigKeyName> ProtectedConfigKeys();

class TVariaveis {
 public:
  /// `home` is the program's home folder, where config.ini lies.
  explicit TVariaveis(std::filesystem::path home);

  /// Loads config.ini (see the key table in variaveis.cpp). A missing file sets
  /// only the five catalogue values. Returns warning lines for the run log, each
  /// beginning with "{warning}": one per protected value that could not be opened
  /// here (file from another machine or account); that value is left empty. The
  /// lines name keys, never values.
  std::vector<std::string> Initialize();

  /// Writes every key back, secrets protected, with one replacement of the whole
  /// file (see IniFile::Save). Throws std::runtime_error "Unable to write to <path>"
  /// when the file cannot be written, or VaultError when a secret cannot be
  /// protected; the file is then unchanged and the record keeps its values.
  void SaveConfig() const;

  /// Full path of config.ini.
  std::filesystem::path ConfigPath() const;

  // Parent server
  std::string CONFIG_HOST;
  std::string CONFIG_PORT;
  std::string CONFIG_USER;
  // Selection and schedule
  std::string ID_SISTEMAS;
  std::string INTERVALO;
  double DELAY = 0;
  bool DELAY_ACTIVE = false;
  std::string HOUR_START;
  std::string DAYS_OF_WEEK;
  // Days past INTERVALO after which --status and the status view call a pair late
  // (twice as many: critical).
  std::string ALERT_DAYS;
  // True: a run downloads the next archive while it restores the current one.
  bool OVERLAP = false;
  // The most archive turns a run works on at once; above 1 the downloads overlap
  // them as with OVERLAP. Empty: 1. config.ini only.
  std::string PARALLEL_TURNS;
  // Minutes a server may answer nothing before the step waiting on it ends.
  std::string SILENCE_MINUTES;
  // Megabytes a step of a run leaves free on the download folder's file system
  // (at most 5 % of it); config.ini only.
  std::string MIN_FREE_MB;
  // The most a download receives a second, in KB of 1000 bytes; 0, empty or not a
  // whole number: no limit. config.ini only.
  std::string MAX_DOWNLOAD_KBPS;
  // TLS on the FTP connection: "Auto" (when the server offers it), "Required" or
  // "Off"; config.ini only.
  std::string FTP_TLS;
  // The FTP server's public key, pinned ("sha256//" and its base64 digest); empty:
  // none. config.ini only.
  std::string FTP_TLS_PIN;
  // A PEM file of CA certificates trusted, besides the system's, by every TLS
  // connection of the program; empty: the system's alone. config.ini only.
  std::string CA_FILE;
  // The Prometheus textfile written at the end of every run and by --status; empty:
  // none. config.ini only.
  std::string METRICS_FILE;
  // A program started after every run's close-out with the run's figures in its
  // environment; empty: none. config.ini only.
  std::string RUN_HOOK;
  // A new database under this percentage of the median of the pair's last five
  // synchronized ones is a warning. config.ini only.
  std::string SHRINK_WARN_PERCENT;
  // A restore over this multiple of the median of the pair's last five is a
  // warning. config.ini only.
  std::string SLOW_RESTORE_FACTOR;
  // Catalogue
  std::string MYSQL_HOST;
  std::string MYSQL_USER;
  std::string MYSQL_PASS;
  std::string MYSQL_PORT;
  std::string MYSQL_DB;
  // TLS on the catalogue connection: "Auto", "Required" or "Off"; config.ini only.
  std::string MYSQL_TLS;
  // FTP: only from the catalogue, never written to config.ini
  std::string FTPServer;
  std::string FTPUser;
  std::string FTPPass;
  std::string FTPTipo;
  std::string FTPPath;
  // Contingency Firebird server
  std::string FB_HOST;
  std::string FB_USER;
  std::string FB_PASS;
  std::string FB_PORT;
  std::string FB_SQL_VALIDACAO;
  bool FB_VERBOSE = false;
  // The server's full check of each new database before it goes live.
  bool FB_DEEP_VALIDATION = false;
  // E-mail report
  bool EMAIL_ACTIVE = false;
  bool EMAIL_SSL = false;
  bool EMAIL_ONLY_WITH_ERROR = false;
  std::string EMAIL_To;
  std::string EMAIL_From;
  std::string EMAIL_FromName;
  std::string EMAIL_Subject;
  std::string EMAIL_Message;
  bool EMAIL_ConfirmReceipt = false;
  std::string EMAIL_SmtpHost;
  std::string EMAIL_SmtpPort;
  std::string EMAIL_Login;
  std::string EMAIL_Pass;
  bool EMAIL_ENVIAR_CONFIG = false;
  // Download folder and live databases
  std::string TargetPath;
  // Salt of the parent server's access hash; kept protected like the passwords,
  // never shown in the settings window.
  std::string ACCESS_SALT;

 private:
  std::filesystem::path home_;
};
