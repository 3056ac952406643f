#include "settings/variaveis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/file_bytes.h"
#include "fixtures/scoped_env.h"
#include "fixtures/scoped_tmpfs.h"
#include "fixtures/scoped_unprivileged.h"
#include "fixtures/temp_folder.h"
#include "platform/os/vault.h"
#include "settings/ini_file.h"

namespace fs = std::filesystem;

namespace {

// Every property as text, so whole records can be compared and failures name the
// property.
std::map<std::string, std::string> Snapshot(const TVariaveis& v) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::ostringstream delay;
  delay << v.DELAY;
  return {
      {"CONFIG_HOST", v.CONFIG_HOST},
      {"CONFIG_PORT", v.CONFIG_PORT},
      {"CONFIG_USER", v.CONFIG_USER},
      {"ID_SISTEMAS", v.ID_SISTEMAS},
      {"INTERVALO", v.INTERVALO},
      {"DELAY", delay.str()},
      {"DELAY_ACTIVE", flag(v.DELAY_ACTIVE)},
      {"HOUR_START", v.HOUR_START},
      {"DAYS_OF_WEEK", v.DAYS_OF_WEEK},
      {"ALERT_DAYS", v.ALERT_DAYS},
      {"OVERLAP", flag(v.OVERLAP)},
      {"SILENCE_MINUTES", v.SILENCE_MINUTES},
      {"MIN_FREE_MB", v.MIN_FREE_MB},
      {"MAX_DOWNLOAD_KBPS", v.MAX_DOWNLOAD_KBPS},
      {"FTP_TLS", v.FTP_TLS},
      {"FTP_TLS_PIN", v.FTP_TLS_PIN},
      {"CA_FILE", v.CA_FILE},
      {"METRICS_FILE", v.METRICS_FILE},
      {"RUN_HOOK", v.RUN_HOOK},
      {"SHRINK_WARN_PERCENT", v.SHRINK_WARN_PERCENT},
      {"SLOW_RESTORE_FACTOR", v.SLOW_RESTORE_FACTOR},
      {"MYSQL_HOST", v.MYSQL_HOST},
      {"MYSQL_USER", v.MYSQL_USER},
      {"MYSQL_PASS", v.MYSQL_PASS},
      {"MYSQL_PORT", v.MYSQL_PORT},
      {"MYSQL_DB", v.MYSQL_DB},
      {"MYSQL_TLS", v.MYSQL_TLS},
      {"FTPServer", v.FTPServer},
      {"FTPUser", v.FTPUser},
      {"FTPPass", v.FTPPass},
      {"FTPTipo", v.FTPTipo},
      {"FTPPath", v.FTPPath},
      {"FB_HOST", v.FB_HOST},
      {"FB_USER", v.FB_USER},
      {"FB_PASS", v.FB_PASS},
      {"FB_PORT", v.FB_PORT},
      {"FB_SQL_VALIDACAO", v.FB_SQL_VALIDACAO},
      {"FB_VERBOSE", flag(v.FB_VERBOSE)},
      {"FB_DEEP_VALIDATION", flag(v.FB_DEEP_VALIDATION)},
      {"EMAIL_ACTIVE", flag(v.EMAIL_ACTIVE)},
      {"EMAIL_SSL", flag(v.EMAIL_SSL)},
      {"EMAIL_ONLY_WITH_ERROR", flag(v.EMAIL_ONLY_WITH_ERROR)},
      {"EMAIL_To", v.EMAIL_To},
      {"EMAIL_From", v.EMAIL_From},
      {"EMAIL_FromName", v.EMAIL_FromName},
      {"EMAIL_Subject", v.EMAIL_Subject},
      {"EMAIL_Message", v.EMAIL_Message},
      {"EMAIL_ConfirmReceipt", flag(v.EMAIL_ConfirmReceipt)},
      {"EMAIL_SmtpHost", v.EMAIL_SmtpHost},
      {"EMAIL_SmtpPort", v.EMAIL_SmtpPort},
      {"EMAIL_Login", v.EMAIL_Login},
      {"EMAIL_Pass", v.EMAIL_Pass},
      {"EMAIL_ENVIAR_CONFIG", flag(v.EMAIL_ENVIAR_CONFIG)},
      {"TargetPath", v.TargetPath},
      {"ACCESS_SALT", v.ACCESS_SALT},
  };
}

// A record in which every property differs from its default and from the others.
TVariaveis FilledRecord(const fs::path& home) {
  TVariaveis v(home);
  v.CONFIG_HOST = "pai.example";
  v.CONFIG_PORT = "9090";
  v.CONFIG_USER = "usuario";
  v.ID_SISTEMAS = "2,4";
  v.INTERVALO = "7";
  v.DELAY = 1.5;
  v.DELAY_ACTIVE = false;
  v.HOUR_START = "05:45";
  v.DAYS_OF_WEEK = "seg,qua";
  v.ALERT_DAYS = "3";
  v.OVERLAP = true;
  v.SILENCE_MINUTES = "0.5";
  v.MIN_FREE_MB = "512";
  v.MAX_DOWNLOAD_KBPS = "20000";
  v.FTP_TLS = "Required";
  v.FTP_TLS_PIN = "sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
  v.CA_FILE = "/etc/sincronizador/ca.pem";
  v.METRICS_FILE = "/var/lib/node-exporter/sincronizador.prom";
  v.RUN_HOOK = "/usr/local/bin/avisar";
  v.SHRINK_WARN_PERCENT = "40";
  v.SLOW_RESTORE_FACTOR = "3.5";
  v.MYSQL_HOST = "catalogo.example";
  v.MYSQL_USER = "leitor";
  v.MYSQL_PASS = "senha do catálogo";
  v.MYSQL_PORT = "3307";
  v.MYSQL_DB = "bkp";
  v.MYSQL_TLS = "Off";
  v.FB_HOST = "fb.example";
  v.FB_USER = "ADMIN";
  v.FB_PASS = "fb=senha;\"x\"";
  v.FB_PORT = "3050";
  v.FB_SQL_VALIDACAO = "SELECT 1 FROM RDB$DATABASE";
  v.FB_VERBOSE = true;
  v.FB_DEEP_VALIDATION = true;
  v.EMAIL_ACTIVE = false;
  v.EMAIL_SSL = true;
  v.EMAIL_ONLY_WITH_ERROR = false;
  v.EMAIL_To = "a@x, b@x";
  v.EMAIL_From = "c@x";
  v.EMAIL_FromName = "Contingência";
  v.EMAIL_Subject = "Relatório";
  v.EMAIL_Message = "Segue o log.";
  v.EMAIL_ConfirmReceipt = true;
  v.EMAIL_SmtpHost = "smtp.example";
  v.EMAIL_SmtpPort = "465";
  v.EMAIL_Login = "login@x";
  v.EMAIL_Pass = "mail pass";
  v.EMAIL_ENVIAR_CONFIG = true;
  v.TargetPath = "/srv/bases/";
  v.ACCESS_SALT = "sal-de-acesso";
  return v;
}

class VariaveisTest : public ::testing::Test {
 protected:
  // The variable has to be set before a test first asks for the account's vault. Only the home
  // folder is created; "xdg" is left absent, so a test can tell from AccountKey() whether a key
  // was made.
  VariaveisTest() : xdg_("XDG_CONFIG_HOME", (temp_.path() / "xdg").string()) {
    fs::create_directory(Home());
  }

  fs::path Home() const { return temp_.path() / "home"; }
  fs::path Config() const { return Home() / "config.ini"; }
  fs::path AccountKey() const { return temp_.path() / "xdg" / "sincronizador" / "vault.key"; }
  void WriteConfig(const std::string& text) const {
    // Binary mode keeps the line endings exactly as the test wrote them. The stream is a temporary
    // that closes at the end of the statement, so the text is on disk before a following Load.
    std::ofstream(Config(), std::ios::binary | std::ios::trunc) << text;
  }
  // Loads a fresh record from disk. A caller that passes no `warnings` states that none are
  // expected, and a warning then fails the test with its first line shown; a caller that passes
  // the vector checks the lines itself.
  TVariaveis Load(std::vector<std::string>* warnings = nullptr) const {
    TVariaveis v(Home());
    auto lines = v.Initialize();
    if (warnings) {
      *warnings = lines;
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    return v;
  }
  // The fallback text separates a key that is absent from one stored with an empty value.
  std::string Stored(const char* section, const char* key) const {
    return IniFile(Config()).ReadString(section, key, "(missing)");
  }

  // Declaration order matters: the constructor builds the variable's value from temp_.path(), so
  // temp_ must be initialized before xdg_. On destruction the order reverses, and the environment
  // is released before the folder goes.
  TempFolder temp_;
  ScopedEnv xdg_;
};

TEST_F(VariaveisTest, NoFileSetsOnlyTheCatalogueValues) {
  // The expectation starts from an untouched record, so a property that Initialize sets beyond the
  // catalogue values makes the maps differ. Only three entries change, because the catalogue's
  // host and password are empty by default as well.
  auto expected = Snapshot(TVariaveis(Home()));
  expected["MYSQL_USER"] = "root";
  expected["MYSQL_PORT"] = "3306";
  expected["MYSQL_DB"] = "backup";
  EXPECT_EQ(Snapshot(Load()), expected);
  // Without a file DELAY stays at 0 and DELAY_ACTIVE at false, whereas a file that merely lacks
  // those keys gives 24 and true. Loading must also leave no trace: neither config.ini nor a vault
  // key appears.
  EXPECT_EQ(expected["DELAY"], "0");
  EXPECT_EQ(expected["DELAY_ACTIVE"], "false");
  EXPECT_FALSE(fs::exists(Config()));
  EXPECT_FALSE(fs::exists(AccountKey()));
}

TEST_F(VariaveisTest, MissingKeysTakeTheirDefaults) {
  WriteConfig("[CONFIG]\r\nHOUR_START=06:30\r\n");
  const std::map<std::string, std::string> expected = {
      {"CONFIG_HOST", "192.168.0.10"},
      {"CONFIG_PORT", "8081"},
      {"CONFIG_USER", "VANTORAWEBEXT"},
      {"ID_SISTEMAS", "1,3,8"},
      {"INTERVALO", "5"},
      {"DELAY", "24"},
      {"DELAY_ACTIVE", "true"},
      {"HOUR_START", "06:30"},
      {"DAYS_OF_WEEK", "seg,ter,qua,qui,sex,sab,dom"},
      {"ALERT_DAYS", "2"},
      {"OVERLAP", "false"},
      {"SILENCE_MINUTES", "5"},
      {"MIN_FREE_MB", "2048"},
      {"MAX_DOWNLOAD_KBPS", "0"},
      {"FTP_TLS", "Auto"},
      {"FTP_TLS_PIN", ""},
      {"CA_FILE", ""},
      {"METRICS_FILE", ""},
      {"RUN_HOOK", ""},
      {"SHRINK_WARN_PERCENT", "50"},
      {"SLOW_RESTORE_FACTOR", "2"},
      {"MYSQL_HOST", ""},
      {"MYSQL_USER", "root"},
      {"MYSQL_PASS", ""},
      {"MYSQL_PORT", "3306"},
      {"MYSQL_DB", "backup"},
      {"MYSQL_TLS", "Auto"},
      {"FTPServer", ""},
      {"FTPUser", ""},
      {"FTPPass", ""},
      {"FTPTipo", ""},
      {"FTPPath", ""},
      {"FB_HOST", "127.0.0.1"},
      {"FB_USER", "SYSDBA"},
      {"FB_PASS", ""},
      {"FB_PORT", "3052"},
      {"FB_SQL_VALIDACAO", "SELECT FIRST 1 1 FROM INFO_CLIENTE"},
      {"FB_VERBOSE", "false"},
      {"FB_DEEP_VALIDATION", "false"},
      {"EMAIL_ACTIVE", "true"},
      {"EMAIL_SSL", "false"},
      {"EMAIL_ONLY_WITH_ERROR", "true"},
      {"EMAIL_To", ""},
      {"EMAIL_From", ""},
      {"EMAIL_FromName", ""},
      {"EMAIL_Subject", ""},
      {"EMAIL_Message", ""},
      {"EMAIL_ConfirmReceipt", "false"},
      {"EMAIL_SmtpHost", ""},
      {"EMAIL_SmtpPort", ""},
      {"EMAIL_Login", ""},
      {"EMAIL_Pass", ""},
      {"EMAIL_ENVIAR_CONFIG", "false"},
      {"TargetPath", "/var/lib/DBStoregeSync/"},
      {"ACCESS_SALT", ""},
  };
  EXPECT_EQ(Snapshot(Load()), expected);
}

TEST_F(VariaveisTest, EmptyValueIsEmptyNotTheDefault) {
  // A key that is present but empty counts as given: the text stays empty and both flags become
  // false although their defaults are true. A value of blanks alone is treated the same way, while
  // the absent ID_SISTEMAS still gets its default.
  WriteConfig("[CONFIG]\nHOUR_START=\nDELAY_ACTIVE=\n[EMAIL]\nACTIVE=  \n");
  const TVariaveis v = Load();
  EXPECT_EQ(v.HOUR_START, "");
  EXPECT_FALSE(v.DELAY_ACTIVE);
  EXPECT_FALSE(v.EMAIL_ACTIVE);
  EXPECT_EQ(v.ID_SISTEMAS, "1,3,8");
}

TEST_F(VariaveisTest, FlagSpellings) {
  struct Case {
    std::string stored;
    bool expected;
  };
  // Surrounding blanks, tabs and a pair of single quotes are removed before the comparison, so "
  // tRuE  " and "'True'" are true. Other common spellings of yes, such as "1", "yes" and "S", are
  // false, and so is "truee", because the whole word has to match.
  const std::vector<Case> cases = {
      {"true", true},   {"True", true}, {"TRUE", true},   {"  tRuE  ", true}, {"\ttrue", true},
      {"'True'", true}, {"1", false},   {"yes", false},   {"-1", false},      {"", false},
      {"truee", false}, {"S", false},   {"False", false},
  };
  for (const auto& c : cases) {
    // DELAY_ACTIVE defaults to true, VERBOSE to false: neither default may leak in.
    WriteConfig("[config]\ndelay_active=" + c.stored + "\n[Firebird]\nVerbose=" + c.stored + "\n");
    const TVariaveis v = Load();
    EXPECT_EQ(v.DELAY_ACTIVE, c.expected) << "[" << c.stored << "]";
    EXPECT_EQ(v.FB_VERBOSE, c.expected) << "[" << c.stored << "]";
  }
}

TEST_F(VariaveisTest, DelayReadsAsCNumberElse24) {
  struct Case {
    std::optional<std::string> stored;  // nullopt: no DELAY key
    double expected;
  };
  // The whole text has to be one finite number in C notation: "2e1" gives 20 and " 7 " gives 7,
  // but "1,5" and "12abc" fall back to 24 instead of being cut to 1 and 12. Zero and negative
  // numbers are kept as they are, and an empty value gives 24.
  const std::vector<Case> cases = {
      {"24", 24},  {"1.5", 1.5}, {"0", 0},           {" 7 ", 7},  {"-3", -3},
      {"2e1", 20}, {"", 24},     {"abc", 24},        {"1,5", 24}, {"12abc", 24},
      {"nan", 24}, {"inf", 24},  {std::nullopt, 24},
  };
  for (const auto& c : cases) {
    // The case without a DELAY key still writes a file, with HOST in it; with no file at all DELAY
    // would be 0 and not 24.
    WriteConfig(c.stored ? "[CONFIG]\nDELAY=" + *c.stored + "\n" : "[CONFIG]\nHOST=h\n");
    EXPECT_EQ(Load().DELAY, c.expected) << c.stored.value_or("(no key)");
  }
}

TEST_F(VariaveisTest, DelayIsWrittenInCFormat) {
  struct Case {
    double value;
    const char* stored;
  };
  // These values are exact in binary, so comparing the doubles for equality after the trip through
  // text is sound. From the second case on, the save replaces the value left in the file by the
  // case before.
  for (const Case& c : std::vector<Case>{{24, "24"}, {1.5, "1.5"}, {0, "0"}, {-0.25, "-0.25"}}) {
    TVariaveis v(Home());
    v.DELAY = c.value;
    v.SaveConfig();
    EXPECT_EQ(Stored("CONFIG", "DELAY"), c.stored);
    EXPECT_EQ(Load().DELAY, c.value);
  }
}

TEST_F(VariaveisTest, SaveWritesEveryKeyInOrder) {
  TVariaveis v = Load();  // no file: mostly empty values
  v.DELAY_ACTIVE = true;
  v.SaveConfig();
  EXPECT_EQ(ReadBytes(Config()),
            "[CONFIG]\r\n"
            "ID_SISTEMAS=\r\n"
            "INTERVALO_DIAS=\r\n"
            "HOST=\r\n"
            "PORT=\r\n"
            "USER=\r\n"
            "DELAY=0\r\n"
            "DELAY_ACTIVE=True\r\n"
            "HOUR_START=\r\n"
            "DAYS_OF_WEEK=\r\n"
            "ALERT_DAYS=\r\n"
            "OVERLAP=False\r\n"
            "PARALLEL_TURNS=\r\n"
            "SILENCE_MINUTES=\r\n"
            "MIN_FREE_MB=\r\n"
            "MAX_DOWNLOAD_KBPS=\r\n"
            "FTP_TLS=\r\n"
            "FTP_TLS_PIN=\r\n"
            "CA_FILE=\r\n"
            "METRICS_FILE=\r\n"
            "RUN_HOOK=\r\n"
            "SHRINK_WARN_PERCENT=\r\n"
            "SLOW_RESTORE_FACTOR=\r\n"
            "ACCESS_SALT=\r\n"
            "\r\n"
            "[MYSQL_BACKUP]\r\n"
            "HOST=\r\n"
            "USER=root\r\n"
            "PASS=\r\n"
            "PORT=3306\r\n"
            "DATABASE=backup\r\n"
            "TLS=\r\n"
            "\r\n"
            "[FIREBIRD]\r\n"
            "HOST=\r\n"
            "USER=\r\n"
            "PASS=\r\n"
            "PORT=\r\n"
            "SQL_VALIDACAO=\r\n"
            "VERBOSE=False\r\n"
            "DEEP_VALIDATION=False\r\n"
            "\r\n"
            "[EMAIL]\r\n"
            "ACTIVE=False\r\n"
            "SSL=False\r\n"
            "ONLY_WITH_ERROR=False\r\n"
            "TO=\r\n"
            "FROM=\r\n"
            "FROMNAME=\r\n"
            "SUBJECT=\r\n"
            "MESSAGE=\r\n"
            "CONFIRMA_RECEBIMENTO=False\r\n"
            "SMTPHOST=\r\n"
            "SMTPPORT=\r\n"
            "LOGIN=\r\n"
            "PASS=\r\n"
            "ENVIAR_CONFIG=False\r\n"
            "\r\n"
            "[TARGET]\r\n"
            "PATH=\r\n");
  // No secret to protect: the account's key is not even created.
  EXPECT_FALSE(fs::exists(AccountKey()));
}

TEST_F(VariaveisTest, SaveAndLoadRoundTrip) {
  const TVariaveis saved = FilledRecord(Home());
  // The save and the load below use the same account key inside the temporary folder, so the four
  // secrets can be opened again and are compared as plain text.
  saved.SaveConfig();
  auto expected = Snapshot(saved);
  for (const char* ftp : {"FTPServer", "FTPUser", "FTPPass", "FTPTipo", "FTPPath"}) {
    expected[ftp] = "";  // never written
  }
  EXPECT_EQ(Snapshot(Load()), expected);
}

TEST_F(VariaveisTest, SaveRewritesAnExistingFileInPlace) {
  // The file differs from a new one in each way a save must respect: a comment, an unknown key,
  // lower-case names, LF endings and EMAIL ahead of CONFIG.
  WriteConfig("; instalação da filial\n[EMAIL]\nto=velho@x\nEXTRA=kept\n\n[config]\nhost=h\n");
  TVariaveis v = Load();
  v.EMAIL_To = "novo@x";
  v.SaveConfig();
  const std::string text = ReadBytes(Config());
  // The old spelling "to" stays and only its value changes. The expected prefix ends after EXTRA
  // because the EMAIL keys the file lacked are written after it.
  EXPECT_TRUE(text.starts_with("; instalação da filial\n[EMAIL]\nto=novo@x\nEXTRA=kept\n")) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "the file's LF endings were not kept";
  // The search is case-sensitive, so it passes over the existing "[config]" and would find only a
  // second section added under the upper-case name.
  EXPECT_EQ(text.find("[CONFIG]"), std::string::npos) << "section added twice";
  EXPECT_EQ(Load().EMAIL_To, "novo@x");
}

TEST_F(VariaveisTest, FtpValuesAreNeverWritten) {
  TVariaveis v(Home());
  v.FTPServer = "ftp-server-value";
  v.FTPUser = "ftp-user-value";
  v.FTPPass = "ftp-pass-value";
  v.FTPTipo = "ftp-tipo-value";
  v.FTPPath = "ftp-path-value";
  v.SaveConfig();
  // All five values share the prefix "ftp-", so one search covers them; the upper-case key names
  // FTP_TLS and FTP_TLS_PIN do not match it.
  EXPECT_EQ(ReadBytes(Config()).find("ftp-"), std::string::npos);
}

TEST_F(VariaveisTest, TextValuesLoseBlanksAndLineBreaks) {
  TVariaveis v(Home());
  v.EMAIL_Subject = "  Relatório  ";
  // A "\r\n" pair and a double "\n" each end up as one blank, and the break at the end disappears.
  // Written raw, "linha 2" would begin a line of its own and could be taken for another entry of
  // the file.
  v.EMAIL_Message = "linha 1\r\nlinha 2\n\nlinha 3\n";
  v.SaveConfig();
  const TVariaveis loaded = Load();
  EXPECT_EQ(loaded.EMAIL_Subject, "Relatório");
  EXPECT_EQ(loaded.EMAIL_Message, "linha 1 linha 2 linha 3");
  EXPECT_EQ(loaded.EMAIL_SmtpHost, "") << "a line break leaked into the next key";
}

TEST_F(VariaveisTest, PlainSecretsLoadAndAreProtectedAtTheNextSave) {
  struct Case {
    const char* section;
    const char* key;
    std::string TVariaveis::*member;
  };
  // The pointer to member lets one loop run the same steps on each of the four secrets. A new
  // protected key belongs in this list too.
  const std::vector<Case> cases = {
      {"MYSQL_BACKUP", "PASS", &TVariaveis::MYSQL_PASS},
      {"FIREBIRD", "PASS", &TVariaveis::FB_PASS},
      {"EMAIL", "PASS", &TVariaveis::EMAIL_Pass},
      {"CONFIG", "ACCESS_SALT", &TVariaveis::ACCESS_SALT},
  };
  for (const auto& c : cases) {
    // The section name makes the plain text distinct, for example "segredo-EMAIL", so finding it
    // anywhere in the saved file proves that the secret leaked.
    const std::string plain = std::string("segredo-") + c.section;
    WriteConfig("[" + std::string(c.section) + "]\n" + c.key + "=" + plain + "\n");
    // Load without an argument also asserts that a plain secret brings no warning.
    TVariaveis v = Load();
    EXPECT_EQ(v.*c.member, plain) << c.section;

    v.SaveConfig();
    const std::string stored = Stored(c.section, c.key);
    EXPECT_TRUE(PasswordVault::IsProtected(stored)) << c.section << " " << c.key;
    EXPECT_EQ(ReadBytes(Config()).find(plain), std::string::npos) << "plain secret in the file";
    EXPECT_EQ(Load().*c.member, plain) << c.section;
  }
}

TEST_F(VariaveisTest, SecretsFromAnotherKeyWarnAndLoadEmpty) {
  // A vault with its own key file plays the part of another machine: what it protects has the
  // protected form but does not open with this account's key.
  PasswordVault other(temp_.path() / "other-machine.key");
  PasswordVault::ForCurrentAccount().Protect("x");  // this account has a key of its own
  const std::string mine = PasswordVault::ForCurrentAccount().Protect("minha senha");
  WriteConfig("[CONFIG]\nACCESS_SALT=" + other.Protect("sal") + "\n[MYSQL_BACKUP]\nPASS=" + mine +
              "\n[FIREBIRD]\nPASS=" + other.Protect("fb") +
              "\n[EMAIL]\nPASS=" + other.Protect("mail") + "\n");
  std::vector<std::string> warnings;
  const TVariaveis v = Load(&warnings);
  // One secret that cannot be opened must not affect the others: the password protected with this
  // account's key still loads between those that fail.
  EXPECT_EQ(v.MYSQL_PASS, "minha senha");
  EXPECT_EQ(v.FB_PASS, "");
  EXPECT_EQ(v.EMAIL_Pass, "");
  EXPECT_EQ(v.ACCESS_SALT, "");
  // The lines are compared in full and in order, CONFIG, FIREBIRD, EMAIL, with none for the
  // MYSQL_BACKUP password that opened. The salt has a wording of its own, "O valor ... vazio",
  // where the passwords have "A senha ... vazia".
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "{warning} O valor da chave [CONFIG] ACCESS_SALT não pôde ser aberto neste "
                "computador; ficou vazio.",
                "{warning} A senha da chave [FIREBIRD] PASS não pôde ser aberta neste "
                "computador; ficou vazia.",
                "{warning} A senha da chave [EMAIL] PASS não pôde ser aberta neste "
                "computador; ficou vazia.",
            }));
}

TEST_F(VariaveisTest, ProtectedValuesWithoutAnyAccountKeyWarn) {
  PasswordVault other(temp_.path() / "other-machine.key");
  // Here the account has no key at all, unlike the test before. The result is the same warning and
  // an empty value, and the attempt to open must not create a key as a side effect.
  WriteConfig("[MYSQL_BACKUP]\nPASS=" + other.Protect("s") + "\n");
  std::vector<std::string> warnings;
  EXPECT_EQ(Load(&warnings).MYSQL_PASS, "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("{warning} A senha da chave [MYSQL_BACKUP] PASS"));
  EXPECT_FALSE(fs::exists(AccountKey()));
}

TEST_F(VariaveisTest, ReadOnlyFileStopsTheSaveWithTheFullPath) {
  WriteConfig("[CONFIG]\nHOST=antigo\n");
  fs::permissions(Config(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root may write to a file whatever its mode, so under root the save has to run as another
  // account for the read-only mode to count.
  if (::geteuid() == 0) {
    // Folder and file belong to the account the test acts as (which keeps root's
    // group), so only the file's own mode can stop the save.
    constexpr uid_t kNobody = 65534;
    // Mode 0711 lets the other account pass through the temporary folder to the home folder
    // without being able to list it.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(Home().c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chown(Config().c_str(), kNobody, 0), 0);
  }
  TVariaveis v(Home());
  v.CONFIG_HOST = "novo";
  // Stays empty if the save throws nothing, so a save that wrongly succeeds fails the comparison
  // below.
  std::string message;
  {
    ScopedUnprivileged unprivileged;
    try {
      v.SaveConfig();
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "Unable to write to " + Config().string());
  EXPECT_EQ(v.CONFIG_HOST, "novo");
  EXPECT_EQ(ReadBytes(Config()), "[CONFIG]\nHOST=antigo\n");
  // Nothing but config.ini may remain, so a failed save must not leave a temporary file behind.
  EXPECT_EQ(Names(Home()), std::vector<std::string>{"config.ini"});
}

// A save is one replacement of the file: a key that fails half-way through leaves
// every key as it was, not the ones before it written.
TEST_F(VariaveisTest, ASecretThatCannotBeProtectedLeavesTheFileAsItWas) {
  const std::string before = "[CONFIG]\r\nHOST=antigo\r\n";
  WriteConfig(before);
  // A file where the account's key folder should be: no key can be made.
  fs::create_directories(AccountKey().parent_path().parent_path());
  std::ofstream(AccountKey().parent_path()) << "not a folder";
  TVariaveis v = FilledRecord(Home());
  EXPECT_THROW(v.SaveConfig(), VaultError);
  EXPECT_EQ(ReadBytes(Config()), before);
  EXPECT_EQ(Names(Home()), std::vector<std::string>{"config.ini"});
}

TEST_F(VariaveisTest, ASaveOnAFullDiskLeavesTheOldFileWhole) {
  ScopedTmpfs disk;
  // The small file system is mounted over the home folder alone. The vault key lies under "xdg",
  // outside it, so filling the disk affects the writing of config.ini and not the protection of
  // the secrets.
  if (const std::string why = disk.Mount(Home(), 64 * 1024); !why.empty()) GTEST_SKIP() << why;
  const TVariaveis old_record = FilledRecord(Home());
  old_record.SaveConfig();
  const std::string before = ReadBytes(Config());

  struct Case {
    const char* what;
    std::size_t free_bytes;
  };
  // The two cases fail at different points: with 0 bytes free no content fits, with 4096 a first
  // part can be written before the space runs out.
  const std::vector<Case> cases = {
      {"no room for the new file", 0},
      {"room for a part of it", 4096},
  };
  for (const auto& c : cases) {
    disk.Fill("filler", c.free_bytes);
    TVariaveis v = FilledRecord(Home());
    // 20000 bytes are more than the 4096 left free in the second case, so the new file cannot fit
    // in either.
    v.EMAIL_Message = std::string(20000, 'm');  // five pages
    try {
      v.SaveConfig();
      ADD_FAILURE() << c.what << ": the save reported success";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + Config().string()) << c.what;
    }
    EXPECT_EQ(ReadBytes(Config()), before) << c.what;
    EXPECT_EQ(Names(Home()), (std::vector<std::string>{"config.ini", "filler"})) << c.what;
    // Beyond equal bytes, the old file must still load as a whole record, with the earlier message
    // and without warnings.
    EXPECT_EQ(Load().EMAIL_Message, "Segue o log.") << c.what;
  }

  // With the filler gone the same record saves, which shows that the failures above came from the
  // lack of space and not from the long message.
  fs::remove(Home() / "filler");
  TVariaveis v = FilledRecord(Home());
  v.EMAIL_Message = std::string(20000, 'm');
  v.SaveConfig();
  EXPECT_EQ(Names(Home()), std::vector<std::string>{"config.ini"});
}

}  // namespace
