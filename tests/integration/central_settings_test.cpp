// Central settings and start-up against the real catalogue server.

#include "settings/central_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/funcoes.h"
#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "sync/sincronizador.h"

namespace {

// Every column of contingencia_config with a value that tells it apart.
const char* kCentralRow =
    "INSERT INTO contingencia_config (ID_SISTEMAS, INTERVALO_DIAS, PAI_HOST, PAI_PORTA, "
    "PAI_USUARIO, AGENDAMENTO_ATIVADO, HORA_INICIO, DIAS_SEMANA, MYSQL_HOST, MYSQL_USUARIO, "
    "MYSQL_SENHA, MYSQL_PORTA, MYSQL_BANCO, FB_HOST, FB_USUARIO, FB_SENHA, FB_PORTA, "
    "FB_SQL_VALIDACAO, FB_VERBOSE, EMAIL_ATIVADO, EMAIL_SSL, EMAIL_TIPO_ENVIO, EMAIL_PARA, "
    "EMAIL_DE, EMAIL_NOME, EMAIL_ASSUNTO, EMAIL_MENSAGEM, EMAIL_SMTP_HOST, EMAIL_SMTP_PORTA, "
    "EMAIL_USUARIO, EMAIL_SENHA, EMAIL_ENVIAR_CONFIG, PASTA_DESTINO) VALUES ('2,4', '7', "
    "'10.0.0.5', '9090', 'PAIUSER', 'S', '05:15', 'seg,qua', 'db.central', 'cuser', 'c-pw', "
    "'3307', 'catalogo', 'fb.central', 'FBUSER', 'fb-pw', '3051', 'SELECT 1 FROM RDB$DATABASE', "
    "'S', 'S', 'S', '2', 'ops@example.com', 'from@example.com', 'Contingência', 'Assunto', "
    "'Mensagem', 'smtp.example.com', '2525', 'mailer', 'mail-pw', 'S', '/srv/bancos/')";

// The order of the members matters. They are destroyed from the last to the first, so session_
// closes before db_ drops the database, and settings_ takes its path from tmp_, which must exist
// by then. Without a server, db_ marks the test skipped and SetUp does not run.
class CentralSettings : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", tmp_.Make("config").c_str(), 1);
    // A second connection to the same database: the tests prepare rows mostly through db_, while
    // the code under test reads them through this one.
    session_ = std::make_unique<MySqlSession>(db_.Params());
  }

  TestCatalogue db_;
  TempFolder tmp_;
  TVariaveis settings_{tmp_.path()};
  std::unique_ptr<MySqlSession> session_;
};

TEST_F(CentralSettings, TheFirstRowOverlaysEverySettingItHolds) {
  db_.Exec(kCentralRow);
  // This row must have no effect: the expectations below hold the values of the row inserted
  // first.
  db_.Exec("INSERT INTO contingencia_config (ID_SISTEMAS, PAI_HOST) VALUES ('9', 'second.row')");
  // These three have no column in the row. They start with values that tell "left alone" from
  // "reset" after the load.
  settings_.DELAY = 24;
  settings_.EMAIL_ConfirmReceipt = true;
  settings_.FTPServer = "kept";

  CarregarConfigCentral(*session_, settings_);

  const TVariaveis& s = settings_;
  EXPECT_EQ(s.ID_SISTEMAS, "2,4");
  EXPECT_EQ(s.INTERVALO, "7");
  EXPECT_EQ(s.CONFIG_HOST, "10.0.0.5");
  EXPECT_EQ(s.CONFIG_PORT, "9090");
  EXPECT_EQ(s.CONFIG_USER, "PAIUSER");
  EXPECT_TRUE(s.DELAY_ACTIVE);
  EXPECT_EQ(s.HOUR_START, "05:15");
  EXPECT_EQ(s.DAYS_OF_WEEK, "seg,qua");
  EXPECT_EQ(s.MYSQL_HOST, "db.central");
  EXPECT_EQ(s.MYSQL_USER, "cuser");
  EXPECT_EQ(s.MYSQL_PASS, "c-pw");
  EXPECT_EQ(s.MYSQL_PORT, "3307");
  EXPECT_EQ(s.MYSQL_DB, "catalogo");
  EXPECT_EQ(s.FB_HOST, "fb.central");
  EXPECT_EQ(s.FB_USER, "FBUSER");
  EXPECT_EQ(s.FB_PASS, "fb-pw");
  EXPECT_EQ(s.FB_PORT, "3051");
  EXPECT_EQ(s.FB_SQL_VALIDACAO, "SELECT 1 FROM RDB$DATABASE");
  EXPECT_TRUE(s.FB_VERBOSE);
  EXPECT_TRUE(s.EMAIL_ACTIVE);
  EXPECT_TRUE(s.EMAIL_SSL);
  // EMAIL_TIPO_ENVIO is '2' in the row, the value that stands for sending only with errors.
  EXPECT_TRUE(s.EMAIL_ONLY_WITH_ERROR);
  EXPECT_EQ(s.EMAIL_To, "ops@example.com");
  EXPECT_EQ(s.EMAIL_From, "from@example.com");
  EXPECT_EQ(s.EMAIL_FromName, "Contingência");
  EXPECT_EQ(s.EMAIL_Subject, "Assunto");
  EXPECT_EQ(s.EMAIL_Message, "Mensagem");
  // It was true before the load and the row has no column for it, so the load itself switches it
  // off. This happens only when a row exists.
  EXPECT_FALSE(s.EMAIL_ConfirmReceipt);
  EXPECT_EQ(s.EMAIL_SmtpHost, "smtp.example.com");
  EXPECT_EQ(s.EMAIL_SmtpPort, "2525");
  EXPECT_EQ(s.EMAIL_Login, "mailer");
  EXPECT_EQ(s.EMAIL_Pass, "mail-pw");
  EXPECT_TRUE(s.EMAIL_ENVIAR_CONFIG);
  EXPECT_EQ(s.TargetPath, "/srv/bancos/");
  // Not central settings.
  EXPECT_EQ(s.DELAY, 24);
  EXPECT_EQ(s.FTPServer, "kept");
}

// The row may name another parent server, but a config.ini that asks for HTTPS
// keeps it: the access hash never goes in clear because of a catalogue row.
TEST_F(CentralSettings, AnHttpsParentServerStaysHttpsWhateverTheRowSays) {
  struct Case {
    const char* local;
    const char* central;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"https://pai.local", "pai.central", "https://pai.central"},
      {" HTTPS://pai.local", "http://pai.central", "https://pai.central"},
      {"https://pai.local", "HTTP://pai.central", "https://pai.central"},
      {"https://pai.local", "https://pai.central", "https://pai.central"},
      {"https://pai.local", "", ""},
      {"pai.local", "pai.central", "pai.central"},
      {"http://pai.local", "https://pai.central", "https://pai.central"},
  };
  for (const Case& c : cases) {
    // The first row is the one that counts, so the row of the previous case has to go.
    db_.Exec("DELETE FROM contingencia_config");
    db_.Exec(std::string("INSERT INTO contingencia_config (PAI_HOST) VALUES ('") + c.central +
             "')");
    // Set again for each case because the load before it overwrote this very field.
    settings_.CONFIG_HOST = c.local;
    CarregarConfigCentral(*session_, settings_);
    EXPECT_EQ(settings_.CONFIG_HOST, c.expected) << c.local << " | " << c.central;
  }
}

TEST_F(CentralSettings, WithoutARowNothingChanges) {
  settings_.HOUR_START = "06:30";
  // With a row this flag would end as false; that it stays true shows that an empty table leaves
  // even the fixed resets undone.
  settings_.EMAIL_ConfirmReceipt = true;
  CarregarConfigCentral(*session_, settings_);
  EXPECT_EQ(settings_.HOUR_START, "06:30");
  EXPECT_TRUE(settings_.EMAIL_ConfirmReceipt);
}

TEST_F(CentralSettings, FlagsAreAnUpperCaseSAndSendOnlyWithErrorIsTwo) {
  struct Case {
    // The literals bring their own quotes, which lets NULL stand in the same place as a quoted
    // text.
    const char* flag;  // SQL literal for AGENDAMENTO_ATIVADO and EMAIL_SSL
    const char* kind;  // SQL literal for EMAIL_TIPO_ENVIO
    bool flagValue;
    bool onlyWithError;
  };
  // The comparison is exact. 's' and '1' are not 'S', and neither ' 2' with its blank nor '22' is
  // '2'; NULL and the empty text count as no.
  const Case cases[] = {{"'S'", "'2'", true, true},     {"'s'", "'1'", false, false},
                        {"'N'", "''", false, false},    {"'1'", "NULL", false, false},
                        {"NULL", "' 2'", false, false}, {"''", "'22'", false, false}};
  for (const Case& c : cases) {
    db_.Exec("DELETE FROM contingencia_config");
    db_.Exec(std::string("INSERT INTO contingencia_config (AGENDAMENTO_ATIVADO, EMAIL_SSL, "
                         "EMAIL_TIPO_ENVIO) VALUES (") +
             c.flag + ", " + c.flag + ", " + c.kind + ")");
    // Each flag starts as the opposite of what is expected, so a load that skips the field cannot
    // pass by chance.
    settings_.DELAY_ACTIVE = !c.flagValue;
    settings_.EMAIL_SSL = !c.flagValue;
    settings_.EMAIL_ONLY_WITH_ERROR = !c.onlyWithError;
    CarregarConfigCentral(*session_, settings_);
    EXPECT_EQ(settings_.DELAY_ACTIVE, c.flagValue) << c.flag;
    EXPECT_EQ(settings_.EMAIL_SSL, c.flagValue) << c.flag;
    EXPECT_EQ(settings_.EMAIL_ONLY_WITH_ERROR, c.onlyWithError) << c.kind;
  }
}

// A row that exists is taken whole. The password from config.ini is lost when the row has none,
// unlike the case without a row, where everything stays.
TEST_F(CentralSettings, NullColumnsOverwriteWithEmptyText) {
  db_.Exec("INSERT INTO contingencia_config (ID_SISTEMAS) VALUES ('1')");
  settings_.HOUR_START = "22:00";
  settings_.MYSQL_PASS = "from-ini";
  settings_.FB_VERBOSE = true;
  CarregarConfigCentral(*session_, settings_);
  EXPECT_EQ(settings_.HOUR_START, "");
  EXPECT_EQ(settings_.MYSQL_PASS, "");
  EXPECT_FALSE(settings_.FB_VERBOSE);
}

// The settings are assigned one after the other, straight into the object and without a rollback.
// MYSQL_DB comes before FB_HOST and has its new value; FB_HOST and FB_USER still hold the old one.
TEST_F(CentralSettings, AMissingColumnStopsWithWhatCameBeforeItAssigned) {
  db_.Exec(kCentralRow);
  // The table belongs to this test's own database, so changing its columns does not reach other
  // tests.
  db_.Exec("ALTER TABLE contingencia_config DROP COLUMN FB_HOST");
  settings_.FB_HOST = "before";
  settings_.FB_USER = "before";
  try {
    CarregarConfigCentral(*session_, settings_);
    FAIL() << "no error for the missing column";
  } catch (const FieldNotFoundError& e) {
    // The error has to name the column, or an outdated table would be hard to tell from other
    // failures.
    EXPECT_NE(std::string(e.what()).find("FB_HOST"), std::string::npos) << e.what();
  }
  EXPECT_EQ(settings_.MYSQL_DB, "catalogo");
  EXPECT_EQ(settings_.FB_HOST, "before");
  EXPECT_EQ(settings_.FB_USER, "before");
}

TEST_F(CentralSettings, FtpSettingsComeFromTheRowWithIdOne) {
  // The table holds the password encoded, and the load has to decode it; the "ê" checks that text
  // beyond ASCII survives both ways.
  const std::string encoded = TFuncoes::ConvertStringBase31("ftp-sênha");
  // Inserted before the row with ID 1, so a load that simply took the first row inserted would
  // bring "other".
  db_.Exec(
      "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, "
      "CAMINHO) VALUES (2, 'other', 'other', '', '0', '/other')");
  // The encoded password goes in as a bound value, so whatever characters the encoding yields need
  // no quoting.
  session_->Execute(
      "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, CAMINHO) "
      "VALUES (1, 'ftp.example.com:2121', 'backup', ?, '1', '/backups')",
      {encoded});
  CarregarConfigFTP(*session_, settings_);
  EXPECT_EQ(settings_.FTPServer, "ftp.example.com:2121");
  EXPECT_EQ(settings_.FTPUser, "backup");
  EXPECT_EQ(settings_.FTPPass, "ftp-sênha");
  EXPECT_EQ(settings_.FTPTipo, "1");
  EXPECT_EQ(settings_.FTPPath, "/backups");
}

// Unlike the central settings, a missing row here clears the old values. The row with ID 2 is
// present to show that no other row steps in.
TEST_F(CentralSettings, WithoutTheFtpRowTheFtpSettingsAreEmpty) {
  db_.Exec("INSERT INTO bkp_config (ID, SERVIDORFTP) VALUES (2, 'other')");
  settings_.FTPServer = "old";
  settings_.FTPPass = "old";
  CarregarConfigFTP(*session_, settings_);
  EXPECT_EQ(settings_.FTPServer, "");
  EXPECT_EQ(settings_.FTPPass, "");
  EXPECT_EQ(settings_.FTPTipo, "");
}

// --- start-up as a whole ---

class StartupWithCatalogue : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", tmp_.Make("config").c_str(), 1);
    home_ = tmp_.Make("home");
  }
  // Replaces the whole file. The values are written as they are, control characters included, and
  // "more" follows directly after the [MYSQL_BACKUP] keys, so it has to begin with a section
  // header of its own.
  void WriteConfig(const MySqlParams& p, const std::string& more = "") {
    std::ofstream(home_ / "config.ini", std::ios::binary | std::ios::trunc)
        << "[MYSQL_BACKUP]\r\nHOST=" << p.host << "\r\nPORT=" << p.port << "\r\nUSER=" << p.user
        << "\r\nPASS=" << p.password << "\r\nDATABASE=" << p.database << "\r\n"
        << more;
  }

  TestCatalogue db_;
  TempFolder tmp_;
  std::filesystem::path home_;
  RecordingView view_;
};

TEST_F(StartupWithCatalogue, LogsItsStepsAndSwitchesTheSchedulerOnLast) {
  db_.Exec(kCentralRow);
  db_.Exec("INSERT INTO bkp_config (ID, SERVIDORFTP) VALUES (1, 'ftp.local')");
  // The catalogue's certificate verifies: TLS without a word in the log.
  const char* ca = std::getenv("CATALOGUE_CA_FILE");
  // With CA_FILE the certificate verifies; without it the first-use warning would add a line and
  // break the exact comparison of the log.
  WriteConfig(db_.Params(), ca ? "[CONFIG]\r\nCA_FILE=" + std::string(ca) + "\r\n" : "");
  Sincronizador core(view_, home_);

  core.Inicializar();

  // The view keeps the newest line first, so the steps ran from the bottom up: settings,
  // connection, FTP.
  EXPECT_EQ(view_.Lines(),
            (std::vector<std::string>{"Carregando as configurações do FTP",
                                      "Conectando no banco mysql", "Carregando as configurações"}));
  EXPECT_TRUE(view_.timerEnabled);
  // A start-up that succeeds closes its connection again, whereas one that fails while loading
  // from the catalogue leaves it open.
  EXPECT_FALSE(core.CatalogueOpen());
  EXPECT_EQ(core.Variaveis().FTPServer, "ftp.local");
  // The central row's catalogue address changes the settings, not the connection.
  EXPECT_EQ(core.Variaveis().MYSQL_HOST, "db.central");
  // The row names "db.central", yet the connection parameters still come from config.ini, the
  // address through which the row was read.
  EXPECT_EQ(core.CatalogueParams().host, db_.Params().host);
  EXPECT_EQ(core.CatalogueParams().database, db_.Params().database);
}

// A catalogue certificate that no trusted root vouches for (the test CA is not in
// the system's store) is trusted on first use with a warning in the run log.
TEST_F(StartupWithCatalogue, CertificateTrustedOnFirstUseIsLoggedOnce) {
  if (!std::getenv("CATALOGUE_CA_FILE")) GTEST_SKIP() << "the catalogue offers no TLS";
  db_.Exec(kCentralRow);
  db_.Exec("INSERT INTO bkp_config (ID, SERVIDORFTP) VALUES (1, 'ftp.local')");
  // No CA_FILE is written, which leaves the certificate without a root to verify it.
  WriteConfig(db_.Params());
  // Both rounds use a new Sincronizador on the same home_, so the second can know the certificate
  // only from the known_servers file of the first.
  for (const bool first : {true, false}) {
    view_.log.clear();
    Sincronizador core(view_, home_);
    core.Inicializar();
    // Newest first: the line after "Conectando no banco mysql" is the one before it.
    const std::vector<std::string> lines = view_.Lines();
    const auto connecting = std::find(lines.begin(), lines.end(), "Conectando no banco mysql");
    ASSERT_NE(connecting, lines.end());
    // The line wanted is the one before this iterator, which does not exist if the connection step
    // was the last thing logged.
    ASSERT_NE(connecting, lines.begin());
    const std::string next = *(connecting - 1);
    const std::string warning = "{warning} Certificado do servidor MySQL " + db_.Params().host +
                                " aceito na primeira conexão: ";
    // Expects the warning in the first round and its absence in the second, with one comparison
    // for both.
    EXPECT_EQ(next.rfind(warning, 0) == 0, first) << next;
  }
  EXPECT_TRUE(std::filesystem::exists(home_ / "known_servers"));
}

TEST_F(StartupWithCatalogue, AnUnreachableCatalogueLeavesTheSchedulerOff) {
  MySqlParams closed = db_.Params();
  closed.port = "1";  // nothing listens there
  WriteConfig(closed);
  Sincronizador core(view_, home_);
  EXPECT_THROW(core.Inicializar(), MySqlError);
  ASSERT_FALSE(view_.log.empty());
  // The newest line is the connection step, so the start-up stopped there and never reached the
  // FTP settings.
  EXPECT_EQ(view_.log.front(), "Conectando no banco mysql");
  EXPECT_FALSE(view_.timerEnabled);
  EXPECT_FALSE(core.CatalogueOpen());
}

TEST_F(StartupWithCatalogue, AMissingTableStopsAfterConnectingAndTheConnectionStaysOpen) {
  // The catalogue is reachable but incomplete, so the failure comes in the step after the
  // connection.
  db_.Exec("DROP TABLE bkp_config");
  WriteConfig(db_.Params());
  Sincronizador core(view_, home_);
  EXPECT_THROW(core.Inicializar(), MySqlError);
  EXPECT_EQ(view_.log.front(), "Carregando as configurações do FTP");
  EXPECT_FALSE(view_.timerEnabled);
  // The error leaves the connection open; a caller that handles the exception cannot take it for
  // closed.
  EXPECT_TRUE(core.CatalogueOpen());
}

// A folder setting cut by a NUL, or bent by a line break or tab, would make the run
// work on another folder than the one configured: the start-up refuses it.
TEST_F(StartupWithCatalogue, AControlCharacterInTheTargetFolderStopsTheStartUp) {
  struct Case {
    const char* what;
    std::string path;
    bool central;  // from contingencia_config, else from config.ini
  };
  // No config.ini case with a line feed: it ends the line, so the value read is
  // the part before it.
  const std::vector<Case> cases = {
      {"NUL in config.ini", std::string("/srv/a\0/b/", 10), false},
      {"CR in config.ini", "/srv/a\r/b/", false},
      {"TAB in config.ini", "/srv/a\t/b/", false},
      {"NUL in the central row", std::string("/srv/a\0/b/", 10), true},
      {"CR in the central row", "/srv/a\r/b/", true},
      {"LF in the central row", "/srv/a\n/b/", true},
      {"TAB in the central row", "/srv/a\t/b/", true},
  };
  for (const auto& c : cases) {
    // Without a row the path from config.ini stands, which the first three cases need.
    db_.Exec("DELETE FROM contingencia_config");
    if (c.central) {
      // A bound value carries the NUL and the line breaks unchanged into the column.
      db_.Exec("INSERT INTO contingencia_config (PASTA_DESTINO) VALUES (?)", {c.path});
      // The path in config.ini has no control characters, so the refusal can come only from the
      // row that replaces it.
      WriteConfig(db_.Params(), "[TARGET]\r\nPATH=/srv/limpo/\r\n");
    } else {
      WriteConfig(db_.Params(), "[TARGET]\r\nPATH=" + c.path + "\r\n");
    }
    // A view for each case, so that a timer switched on in one does not show in the next.
    RecordingView view;
    Sincronizador core(view, home_);
    try {
      core.Inicializar();
      // Not fatal, so the remaining cases still run and report.
      ADD_FAILURE() << c.what << ": the start-up went on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "O caminho configurado em TARGET/PATH contém caracteres de controle.")
          << c.what;
    }
    // The setting holds the complete value, with everything after the NUL: the text was refused as
    // configured and not cut or repaired first.
    EXPECT_EQ(core.Variaveis().TargetPath, c.path) << c.what;
    EXPECT_FALSE(view.timerEnabled) << c.what;
    EXPECT_FALSE(core.CatalogueOpen()) << c.what;
  }
}

}  // namespace
