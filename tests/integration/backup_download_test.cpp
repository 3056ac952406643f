// The selection and download step against the test catalogue and the test FTP
// server (scripts/services/mariadb.sh and ftp.sh).

#include "sync/download/backup_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "integration/ftp_test_area.h"
#include "sync/download/download_record.h"

namespace fs = std::filesystem;

namespace {

// The run's errors start with one of these two prefixes and end with the cause, so tests compare
// only the start of what(). The other two texts are run log lines: kOtherSize is a whole line,
// kDownloading is followed by the remote path. Accents and the \r\n must match byte for byte.
const std::string kConnectFailed = "Não foi possível efetuar conexão com o servidor FTP.\r\nErro: ";
const std::string kDownloadFailed = "Ocorreu um erro no download do arquivo.\r\nErro: ";
const std::string kOtherSize =
    "O arquivo já existe, mas está com tamanho diferente do arquivo do FTP. Deletando e efetuando "
    "download novamente.";
const std::string kDownloading = "Efetuando download do arquivo: ";

// Makes missing parent folders first, so a test can place a file in an entity's folder before any
// run has made it. Binary mode keeps the size equal to content.size(), which the size comparisons
// rely on; empty content gives an empty file, and an existing file is replaced.
void WriteLocal(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The separator is added only when the text is not empty and does not already end in that same
// character. An empty text has to stay empty: "/" would turn a missing folder into the root.
TEST(GarantirSeparador, AppendsTheSeparatorOnce) {
  struct Case {
    std::string text;
    char separator;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CLI01", '/', "CLI01/"},
      {"CLI01/", '/', "CLI01/"},
      {"/srv/a", '/', "/srv/a/"},
      {"C:\\Dados", '\\', "C:\\Dados\\"},
      {"C:\\Dados\\", '\\', "C:\\Dados\\"},
      {"pasta\\", '/', "pasta\\/"},  // only the separator asked for counts
      {"", '/', ""},                 // empty stays empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GarantirSeparador(c.text, c.separator), c.expected) << c.text;
  }
}

// Each test fills the catalogue with AddSynchronized and AddPending, puts files on the server
// through area, adjusts settings and calls Run. It then checks the returned list, the run log in
// view, the files under target and, for missing archives, the rows from Details. A pending upload
// is selected only if its entity and system pair also has a synchronized one, so most tests start
// with AddSynchronized.
class BaixarBackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below touches
    // a catalogue or server that is not there.
    if (!catalogue.Available() || !area.Available()) GTEST_SKIP();
    session.Open(catalogue.Params());
    settings.FTPServer = area.Server();
    settings.FTPUser = area.User();
    settings.FTPPass = area.Password();
    settings.FTPTipo = "1";
    // The plain test server; the TLS session and its warnings have tests of their own.
    settings.FTP_TLS = "Off";
    // The tests' uploads belong to systems 1 and 2. A row of another system would need this list
    // widened before a test could expect it to be fetched.
    settings.ID_SISTEMAS = "1, 2";
    settings.INTERVALO = "0";
    settings.TargetPath = target.path().string();
  }

  // A pending upload of the pair in the area's folder; returns its ID.
  std::string AddPending(int entity, int system, const std::string& file,
                         const std::string& sentAt = "2024-01-01 10:00:00", int corrupted = 0) {
    // SINC_CONTINGENCIA 0 is what makes the row pending. DATAHORA_ENVIO decides between several
    // pending rows of one pair, so tests that add two give them different times.
    catalogue.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES (?, ?, ?, ?, ?, ?, 0)",
        {std::int64_t{entity}, std::int64_t{system}, area.Folder(), file, sentAt,
         std::int64_t{corrupted}});
    // LAST_INSERT_ID() belongs to the connection, so this has to come right after the insert on
    // the same one. The ID stays text because the tests join it into the expected Text() of an
    // archive and compare it with Id_backup.
    return catalogue.Query("SELECT LAST_INSERT_ID() AS ID").Field(0, "ID");
  }

  // A synchronized upload of the pair, `daysAgo` days before the server's date.
  void AddSynchronized(int entity, int system, int daysAgo = 3) {
    // The synchronization time is worked out by the database server from its own CURDATE(), not
    // from the fixed clock, so the row keeps its age on whatever day the tests run. With daysAgo 3
    // it is noon three days before the server's date.
    catalogue.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES "
        "(?, ?, 'antiga', 'antigo_FBK.zip', '2023-01-01 10:00:00', 0, 1, "
        "TIMESTAMP(CURDATE() - INTERVAL ? DAY, '12:00:00'))",
        {std::int64_t{entity}, std::int64_t{system}, std::int64_t{daysAgo}});
  }

  PendingArchiveList Run(const std::string& entities = "10", const std::string& runId = "77") {
    // The context is built anew for each call, so settings changed between two runs of one test
    // take effect. The FTP client is the fixture's own and outlives the call, which lets tests
    // look at Connected() or set a retry policy beforehand.
    const RunContext context{view, settings, clock, home.path(), stop, session};
    return BaixarBackups(context, ftp, entities, runId);
  }

  // The run log oldest line first.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines = view.Lines();
    // The view keeps the newest line at the front, which is why tests read the latest line with
    // view.log.front() and why the order is turned round here for comparing a whole log.
    std::reverse(lines.begin(), lines.end());
    return lines;
  }
  bool Logged(const std::string& line) const {
    return std::find(view.log.begin(), view.log.end(), line) != view.log.end();
  }
  bool LoggedStartingWith(const std::string& prefix) const {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the line.
    return std::any_of(view.log.begin(), view.log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

  std::string Remote(const std::string& file) const { return area.Folder() + "/" + file; }
  std::string Local(int entity, const std::string& name) const {
    // Built from the target folder itself and not from settings.TargetPath, so tests that change
    // the setting still compare against the same place: Local(10, "a.zip") is a.zip in the folder
    // 10 under target.
    return (target.path() / std::to_string(entity) / name).string();
  }

  MySqlResult Details() {
    return catalogue.Query(
        "SELECT Id_contingencia, Id_backup, Status, MensagemErro FROM contingencia_detalhe "
        "ORDER BY id");
  }

  TestCatalogue catalogue;
  FtpTestArea area;
  TempFolder home;
  TempFolder target;
  RecordingView view;
  // Initialized from home.path(), so home must stay declared above it: members are constructed in
  // the order of their declaration.
  TVariaveis settings{home.path()};
  FixedClock clock{{2024, 1, 2, 22, 0, 0, 0}};
  // A requested stop stays in force until ClearStop, also across calls of Run. A test that runs
  // again after a stop has to clear it first.
  RunState stop;
  RunCatalogue session;
  FtpClient ftp;
};

// The pair has a pending upload but no synchronized one, so nothing is selected. The log then goes
// from the count of 0 straight to the disconnect line, without "Conectando no FTP", and a
// connection attempt would have ended the run with an exception.
TEST_F(BaixarBackupsTest, NothingSelectedMakesNoConnection) {
  settings.FTPServer = "127.0.0.1:1";  // nothing listens: a connection would fail
  AddPending(10, 1, "nunca_sincronizado_FBK.zip");

  EXPECT_TRUE(Run().empty());

  EXPECT_EQ(Log(), (std::vector<std::string>{"", "Efetuando download dos backups disponíveis",
                                             "Quantidade de arquivos disponíveis: 0",
                                             "Desconectando do FTP", ""}));
  EXPECT_FALSE(ftp.Connected());
}

// Covers choice, order and count together: the list comes back ordered by entity and system
// although the entities are passed as "11, 10", and it holds one archive per pair, while the
// logged count covers all four pending rows.
TEST_F(BaixarBackupsTest, FetchesTheNewestPendingUploadOfEachPair) {
  AddSynchronized(10, 1);
  AddSynchronized(10, 2, 1);
  AddSynchronized(11, 1, 2);
  AddPending(10, 1, "CLI10_S1_antigo_FBK.zip", "2024-01-01 10:00:00");
  const std::string newest = AddPending(10, 1, "CLI10_S1_novo_FBK.zip", "2024-01-02 10:00:00");
  // The last argument marks the upload as corrupted. It is downloaded like the others and shows up
  // as the 1 before the equals sign in Text() and as "FDB Corrompido." in the log.
  const std::string copy = AddPending(10, 2, "CLI10_S2_FDB.zip", "2024-01-01 11:00:00", 1);
  const std::string other = AddPending(11, 1, "CLI11_S1_FBK.zip");
  const std::vector<std::string> files = {"CLI10_S1_antigo_FBK.zip", "CLI10_S1_novo_FBK.zip",
                                          "CLI10_S2_FDB.zip", "CLI11_S1_FBK.zip"};
  unsigned seed = 0;
  for (const std::string& file : files) {
    ++seed;
    // Each file gets its own size, 50001 to 50004 bytes, and its own pattern, so contents swapped
    // between two archives would fail the comparison with the server's disk below.
    area.Put(file, PatternBytes(50000 + seed, seed));
  }

  const PendingArchiveList archives = Run("11, 10");

  ASSERT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives[0].Text(), newest + "|10|1|0=" + Local(10, "CLI10_S1_novo_FBK.zip"));
  EXPECT_EQ(archives[1].Text(), copy + "|10|2|1=" + Local(10, "CLI10_S2_FDB.zip"));
  EXPECT_EQ(archives[2].Text(), other + "|11|1|0=" + Local(11, "CLI11_S1_FBK.zip"));
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "",
                       "Efetuando download dos backups disponíveis",
                       "Quantidade de arquivos disponíveis: 4",  // the older upload counts too
                       "",
                       "Conectando no FTP",
                       kDownloading + Remote("CLI10_S1_novo_FBK.zip"),
                       "Situação do arquivo: Backup funcionando.",
                       kDownloading + Remote("CLI10_S2_FDB.zip"),
                       "Situação do arquivo: FDB Corrompido.",
                       kDownloading + Remote("CLI11_S1_FBK.zip"),
                       "Situação do arquivo: Backup funcionando.",
                       "Desconectando do FTP",
                       "",
                   }));
  for (const PendingArchive& archive : archives) {
    const std::string name = fs::path(archive.path).filename().string();
    EXPECT_EQ(ReadFile(archive.path), ReadFile(area.OnDisk(Remote(name)))) << name;
  }
  EXPECT_FALSE(fs::exists(Local(10, "CLI10_S1_antigo_FBK.zip")));
  EXPECT_EQ(area.LoginsSinceStart(), 1);  // one connection for the whole run
  EXPECT_FALSE(ftp.Connected());
  EXPECT_TRUE(Details().Empty());
  // The status text is not cleared at the end of the run, so it still shows the last archive at
  // 100%.
  EXPECT_NE(view.statusText.find("CLI11_S1_FBK.zip: "), std::string::npos) << view.statusText;
  EXPECT_NE(view.statusText.find("(100%)"), std::string::npos) << view.statusText;
}

// When a pair's newest upload is missing on the server, the pair yields no archive: neither the
// older upload, which is on the server, nor a local copy of the right name takes its place. The
// miss becomes a detail row with status 1, provided the run has an id to store in it.
TEST_F(BaixarBackupsTest, NewestUploadMissingOnTheServer) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_antigo_FBK.zip", "2024-01-01 10:00:00");
  const std::string newest = AddPending(10, 1, "CLI10_novo_FBK.zip", "2024-01-02 10:00:00");
  area.Put("CLI10_antigo_FBK.zip", PatternBytes(1000));
  // A local copy does not make up for the server's.
  WriteLocal(Local(10, "CLI10_novo_FBK.zip"), PatternBytes(1000));
  const std::string missing = "O arquivo " + Remote("CLI10_novo_FBK.zip") + " não existe no FTP";

  // Without a run id the archive is only logged.
  EXPECT_TRUE(Run("10", "").empty());
  EXPECT_TRUE(Logged(missing));
  EXPECT_TRUE(Details().Empty());

  // Without clearing, the line logged by the first run would satisfy the check of the second.
  view.ClearLog();
  EXPECT_TRUE(Run("10", "77").empty());
  EXPECT_TRUE(Logged(missing));
  EXPECT_FALSE(LoggedStartingWith(kDownloading));  // the older upload is not tried
  EXPECT_FALSE(fs::exists(Local(10, "CLI10_antigo_FBK.zip")));
  const MySqlResult details = Details();
  ASSERT_EQ(details.RowCount(), 1u);
  EXPECT_EQ(details.Field(0, "Id_contingencia"), "77");
  EXPECT_EQ(details.Field(0, "Id_backup"), newest);
  EXPECT_EQ(details.Field(0, "Status"), "1");
  EXPECT_EQ(details.Field(0, "MensagemErro"), missing);
}

// An archive counts as present only if the server reports a size above zero. A server that reports
// none therefore makes even the 1000 byte file count as missing, and each of the two misses gets
// its detail row.
TEST_F(BaixarBackupsTest, EmptyArchivesAndServersWithoutSizeCountAsMissing) {
  AddSynchronized(10, 1);
  AddSynchronized(10, 2);
  AddPending(10, 1, "vazio_FBK.zip");
  AddPending(10, 2, "cheio_FBK.zip");
  area.Put("vazio_FBK.zip", "");
  area.Put("cheio_FBK.zip", PatternBytes(1000));

  settings.FTPServer = area.NoSizeServer();
  EXPECT_TRUE(Run().empty());
  EXPECT_TRUE(Logged("O arquivo " + Remote("vazio_FBK.zip") + " não existe no FTP"));
  EXPECT_TRUE(Logged("O arquivo " + Remote("cheio_FBK.zip") + " não existe no FTP"));
  EXPECT_EQ(Details().RowCount(), 2u);

  // The same two rows are still pending, so the second run selects them again. With sizes
  // available only the empty file remains missing.
  view.ClearLog();
  settings.FTPServer = area.Server();
  const PendingArchiveList archives = Run();
  ASSERT_EQ(archives.size(), 1u);  // the empty one is still missing
  EXPECT_EQ(archives[0].path, Local(10, "cheio_FBK.zip"));
  EXPECT_TRUE(Logged("O arquivo " + Remote("vazio_FBK.zip") + " não existe no FTP"));
}

// With no download record beside it, a local file is judged by size alone. The two patterns
// differ, so finding pattern 2 afterwards proves that the file was neither fetched nor rewritten.
// The archive is still listed, but without a download or situation line.
TEST_F(BaixarBackupsTest, LocalCopyOfTheSameSizeIsKept) {
  AddSynchronized(10, 1);
  const std::string id = AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(4096, 1));
  const std::string local = Local(10, "CLI10_FBK.zip");
  WriteLocal(local, PatternBytes(4096, 2));  // same size, other bytes

  const PendingArchiveList archives = Run();

  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].Text(), id + "|10|1|0=" + local);
  EXPECT_TRUE(Logged("Não será necessário efetuar o download porque o arquivo já existe " + local));
  EXPECT_FALSE(LoggedStartingWith(kDownloading));
  EXPECT_FALSE(LoggedStartingWith("Situação do arquivo: "));
  EXPECT_EQ(ReadFile(local), PatternBytes(4096, 2));
}

// One byte of difference, 4095 against 4096, is enough to delete the local file. With no record
// beside it, the file is fetched whole and not continued from byte 4095.
TEST_F(BaixarBackupsTest, LocalCopyOfAnotherSizeIsReplaced) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(4096, 1));
  const std::string local = Local(10, "CLI10_FBK.zip");
  WriteLocal(local, PatternBytes(4095, 1));

  ASSERT_EQ(Run().size(), 1u);

  const std::vector<std::string> log = Log();
  // The three lines must follow each other directly: the notice of the deletion, the download of
  // the same file and its situation. Checking each one on its own would miss a wrong order.
  const auto deleted = std::find(log.begin(), log.end(), kOtherSize);
  ASSERT_NE(deleted, log.end());
  ASSERT_LT(deleted + 2, log.end());
  EXPECT_EQ(*(deleted + 1), kDownloading + Remote("CLI10_FBK.zip"));
  EXPECT_EQ(*(deleted + 2), "Situação do arquivo: Backup funcionando.");
  EXPECT_EQ(ReadFile(local), PatternBytes(4096, 1));
}

TEST_F(BaixarBackupsTest, SizesOver4GiBAreComparedWhole) {
  // Sparse files: nothing of these sizes is written or sent.
  const std::int64_t big = (std::int64_t{5} << 30) + 3;
  const std::int64_t over = (std::int64_t{4} << 30) + 10;  // a 32-bit size would read 10
  AddSynchronized(10, 1);
  AddSynchronized(10, 2);
  AddPending(10, 1, "grande_FBK.zip");
  AddPending(10, 2, "maior_FBK.zip");
  area.PutSparse("grande_FBK.zip", big);
  area.PutSparse("maior_FBK.zip", over);
  WriteLocal(Local(10, "grande_FBK.zip"), "");
  // Growing the empty file sets its length without writing the content, so the local copy has the
  // server's size at hardly any cost.
  fs::resize_file(Local(10, "grande_FBK.zip"), static_cast<std::uintmax_t>(big));
  WriteLocal(Local(10, "maior_FBK.zip"), PatternBytes(10));
  // The second one must be fetched again: stop as soon as its download starts.
  view.onProcessEvents = [&] {
    // If the first file were fetched by mistake, the stop would already come at its download line,
    // and the check for the "já existe" line below would fail.
    if (!view.log.empty() && view.log.front().rfind(kDownloading, 0) == 0) stop.RequestStop();
  };

  try {
    Run();
    ADD_FAILURE() << "the download of maior_FBK.zip did not start";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), kCanceledByUser);
  }
  EXPECT_TRUE(Logged("Não será necessário efetuar o download porque o arquivo já existe " +
                     Local(10, "grande_FBK.zip")));
  EXPECT_TRUE(Logged(kOtherSize));
  EXPECT_TRUE(Logged(kDownloading + Remote("maior_FBK.zip")));
}

// The folder stored in the catalogue and the target setting may each end in a slash or not; the
// logged remote path and the local path must come out the same, without a doubled slash. A leading
// slash is kept, since it makes the path start at the server's root.
TEST_F(BaixarBackupsTest, SeparatorsOfFolderAndTargetAreAddedOnce) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(2000));
  const std::string folder = area.Folder();
  const std::string targetText = target.path().string();
  struct Case {
    std::string nomePasta;
    std::string targetPath;
    std::string remotePath;
  };
  const std::vector<Case> cases = {
      {folder, targetText, folder + "/CLI10_FBK.zip"},
      {folder + "/", targetText, folder + "/CLI10_FBK.zip"},
      {folder, targetText + "/", folder + "/CLI10_FBK.zip"},
      {folder + "/", targetText + "/", folder + "/CLI10_FBK.zip"},
      {"/" + folder, targetText, "/" + folder + "/CLI10_FBK.zip"},  // from the server's root
  };
  const std::string local = targetText + "/10/CLI10_FBK.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nomePasta + " | " + c.targetPath);
    // Limited to the pending row, so the synchronized row that makes the pair eligible stays as it
    // was. The same pending row serves all the cases because a run does not mark it as
    // synchronized.
    catalogue.Exec("UPDATE envio_autom SET NOME_PASTA = ? WHERE SINC_CONTINGENCIA = 0",
                   {c.nomePasta});
    settings.TargetPath = c.targetPath;
    // Without this, the file of the previous case would have the right size and be kept, and no
    // download line would be logged.
    fs::remove_all(target.path() / "10");
    view.ClearLog();

    const PendingArchiveList archives = Run();

    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].path, local);
    EXPECT_TRUE(Logged(kDownloading + c.remotePath));
    EXPECT_EQ(ReadFile(local), PatternBytes(2000));
  }
}

// The remote path keeps the stored name whole, while locally both "/" and "\" count as folder
// separators and only what follows the last one is used. The local file thus lands directly in the
// entity's folder.
TEST_F(BaixarBackupsTest, FileNamesWithFoldersKeepOnlyTheirLastPartLocally) {
  AddSynchronized(10, 1);
  AddSynchronized(10, 2);
  AddPending(10, 1, "sub/pasta/CLI10_S1_FBK.zip");
  AddPending(10, 2, "sub\\CLI10_S2_FBK.zip");  // a server file whose name holds a "\"
  area.Put("sub/pasta/CLI10_S1_FBK.zip", PatternBytes(3000, 1));
  area.Put("sub\\CLI10_S2_FBK.zip", PatternBytes(3000, 2));

  const PendingArchiveList archives = Run();

  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(archives[0].path, Local(10, "CLI10_S1_FBK.zip"));
  EXPECT_EQ(archives[1].path, Local(10, "CLI10_S2_FBK.zip"));
  EXPECT_TRUE(Logged(kDownloading + Remote("sub/pasta/CLI10_S1_FBK.zip")));
  EXPECT_TRUE(Logged(kDownloading + Remote("sub\\CLI10_S2_FBK.zip")));
  EXPECT_EQ(ReadFile(archives[0].path), PatternBytes(3000, 1));
  EXPECT_EQ(ReadFile(archives[1].path), PatternBytes(3000, 2));
}

// In each of these names the part after the last slash is empty, "." or "..", so there is no file
// name to store under. The run must end with the download error before it makes even the entity's
// folder, as the empty target at the end shows.
TEST_F(BaixarBackupsTest, FileNamesThatNameNoFileFail) {
  AddSynchronized(10, 1);
  // The name "x" is only a placeholder; the loop replaces it by ID before each run.
  const std::string id = AddPending(10, 1, "x");
  area.Put("sub/CLI10_FBK.zip", PatternBytes(100));
  for (const std::string name : {"sub/", "..", "sub/..", "."}) {
    SCOPED_TRACE(name);
    catalogue.Exec("UPDATE envio_autom SET NOME_ARQUIVO = ? WHERE ID = ?", {name, id});
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(kDownloadFailed, 0), 0u) << error.what();
    }
  }
  // Nothing was written in or above the download folder.
  EXPECT_TRUE(fs::is_empty(target.path()));
}

// One case has a bad entity list, the other a bad system list. The log must stop after its title,
// before the count line, which shows that the text was refused before any selection was reported.
TEST_F(BaixarBackupsTest, ListsThatAreNotWholeNumbersFailBeforeTheSelection) {
  // The messages of each kind of list are checked with the selection's own tests.
  settings.FTPServer = "127.0.0.1:1";
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  struct Case {
    std::string entities;
    std::string systems;
  };
  for (const Case& c : std::vector<Case>{{"0", "1"}, {"10", "1) OR (1=1"}}) {
    SCOPED_TRACE(c.entities + " | " + c.systems);
    settings.ID_SISTEMAS = c.systems;
    view.ClearLog();
    EXPECT_THROW(Run(c.entities), std::runtime_error);
    EXPECT_EQ(Log(), (std::vector<std::string>{"", "Efetuando download dos backups disponíveis"}));
  }
  EXPECT_FALSE(ftp.Connected());
}

// A stop is noticed at entry and before each row, and ends the run with the cancel message as an
// exception. Archives finished before it stay on disk: in the third case the first file remains
// and the second is not begun.
TEST_F(BaixarBackupsTest, StopBeforeARow) {
  AddSynchronized(10, 1);
  AddSynchronized(10, 2);
  AddPending(10, 1, "CLI10_S1_FBK.zip");
  AddPending(10, 2, "CLI10_S2_FBK.zip");
  area.Put("CLI10_S1_FBK.zip", PatternBytes(1000, 1));
  area.Put("CLI10_S2_FBK.zip", PatternBytes(1000, 2));
  struct Case {
    std::string name;
    bool stopAtEntry;
    std::string stopAfterLine;  // Stop is pressed once this is the log's top line
    std::vector<std::string> downloaded;
  };
  const std::vector<Case> cases = {
      {"at entry", true, "", {}},
      {"before the first row", false, "Conectando no FTP", {}},
      {"before the second row",
       false,
       "Situação do arquivo: Backup funcionando.",
       {"CLI10_S1_FBK.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target.path() / "10");
    view.ClearLog();
    // Sets the flag both ways because the previous case left a stop in force, which would end the
    // next run at its entry.
    c.stopAtEntry ? stop.RequestStop() : stop.ClearStop();
    view.onProcessEvents = [&] {
      // The callback runs while the view processes events, so the stop arrives between two steps
      // of the run, as a button press would. The front of the log tells which step was the last.
      if (!view.log.empty() && view.log.front() == c.stopAfterLine) stop.RequestStop();
    };
    try {
      Run();
      ADD_FAILURE() << "not stopped";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), kCanceledByUser);
    }
    if (c.stopAtEntry) {
      // A stop already in force at entry is noticed before the title lines are logged.
      EXPECT_TRUE(view.log.empty());
    }
    for (const std::string name : {"CLI10_S1_FBK.zip", "CLI10_S2_FBK.zip"}) {
      const bool expected =
          std::find(c.downloaded.begin(), c.downloaded.end(), name) != c.downloaded.end();
      EXPECT_EQ(fs::exists(Local(10, name)), expected) << name;
    }
  }
}

// The slow server gives the callback time to stop the transfer partway. The partial file and its
// record must both survive the exception, because the next run needs the pair of them to continue
// instead of starting over.
TEST_F(BaixarBackupsTest, StopDuringATransferIsContinuedByTheNextRun) {
  const std::int64_t size = 4 * 1024 * 1024;
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(size));
  settings.FTPServer = area.SlowServer();
  const std::string local = Local(10, "CLI10_FBK.zip");
  view.onProcessEvents = [&] {
    std::error_code ignored;
    if (fs::exists(local) && fs::file_size(local, ignored) > 0) stop.RequestStop();
  };

  try {
    Run();
    ADD_FAILURE() << "not stopped";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), kCanceledByUser);
  }
  ASSERT_TRUE(fs::exists(local));
  const auto kept = static_cast<std::int64_t>(fs::file_size(local));
  EXPECT_LT(kept, size);
  EXPECT_FALSE(LoggedStartingWith("Situação do arquivo: "));
  EXPECT_TRUE(fs::exists(DownloadRecordPath(local)));
  // Read before the second run, so that the bytes of the two transfers can be told apart. The
  // second argument is the number of transfers of the file that the log should hold: 1 here, 2
  // after the next run.
  const std::int64_t sentBefore = area.BytesSent(Remote("CLI10_FBK.zip"), 1);

  // The next run finds the partial file and its record, goes on from its last byte
  // and lists the archive.
  stop.ClearStop();
  // The callback stops as soon as the local file has any bytes, and the partial file already has
  // some, so leaving it in place would cancel the second run too.
  view.onProcessEvents = nullptr;
  view.ClearLog();
  settings.FTPServer = area.Server();
  ASSERT_EQ(Run().size(), 1u);
  EXPECT_TRUE(Logged("Continuando o download do arquivo " + Remote("CLI10_FBK.zip") +
                     " a partir do byte " + std::to_string(kept) + " de " + std::to_string(size)))
      << ::testing::PrintToString(Log());
  EXPECT_FALSE(Logged(kOtherSize));
  EXPECT_TRUE(ReadFile(local) == PatternBytes(size)) << "the downloaded bytes differ";
  EXPECT_FALSE(fs::exists(DownloadRecordPath(local)));
  // What the stopped transfer sent beyond the bytes kept is all that is sent twice.
  const std::int64_t sent = area.BytesSent(Remote("CLI10_FBK.zip"), 2);
  // If 1 MiB was kept, the second transfer must send exactly the other 3 MiB. The next check
  // limits the total to 5% above the file's size, about 210 KB, for bytes that were sent but not
  // stored before the stop.
  EXPECT_EQ(sent - sentBefore, size - kept);
  EXPECT_LE(sent, size + size / 20);
}

// A partial file and the record an earlier run left beside it: the download goes
// on from the file's last byte only while the record names this remote file with
// the server's size and time of now; anything else is deleted and fetched whole.
TEST_F(BaixarBackupsTest, ARecordOfAnEarlierRunIsTrustedOnlyWhileItMatchesTheServer) {
  // The three enums describe the state before the run: how much of the old file is on disk, what
  // its record says and what has since happened to the server's copy. kHalf means the first 524288
  // of 1048576 bytes.
  enum class Kept { kNone, kHalf, kWhole };
  enum class Record { kNone, kMatching, kOtherPath, kGarbage, kHuge, kUnwritable };
  enum class OnServer { kSame, kOtherSize, kLaterTime };
  struct Case {
    std::string name;
    Kept local;
    Record record;
    OnServer remote;
    bool continued;          // the download goes on from the half kept
    std::int64_t transfers;  // RETRs of the file
  };
  const std::vector<Case> cases = {
      {"matching record", Kept::kHalf, Record::kMatching, OnServer::kSame, true, 1},
      {"file replaced, other size", Kept::kHalf, Record::kMatching, OnServer::kOtherSize, false, 1},
      {"file replaced, same size, later time", Kept::kHalf, Record::kMatching, OnServer::kLaterTime,
       false, 1},
      {"record without a file", Kept::kNone, Record::kMatching, OnServer::kSame, false, 1},
      {"record of another path", Kept::kHalf, Record::kOtherPath, OnServer::kSame, false, 1},
      {"garbage record", Kept::kHalf, Record::kGarbage, OnServer::kSame, false, 1},
      {"record of 1 MiB", Kept::kHalf, Record::kHuge, OnServer::kSame, false, 1},
      // Killed after its last byte: the file is complete.
      {"matching record, whole file", Kept::kWhole, Record::kMatching, OnServer::kSame, false, 0},
      // The whole size of an older file of the same size: not taken as today's.
      {"whole file, file replaced", Kept::kWhole, Record::kMatching, OnServer::kLaterTime, false,
       1},
      // No record can be written: the download still ends well, without one.
      {"record cannot be written", Kept::kNone, Record::kUnwritable, OnServer::kSame, false, 1},
  };
  const std::int64_t size = 1024 * 1024;
  int entity = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new entity for each case, 11 to 20, keeps the cases apart: Run is given that entity alone,
    // so the rows and files of earlier cases are not selected.
    ++entity;
    const std::string name = "CLI" + std::to_string(entity) + "_FBK.zip";
    AddSynchronized(entity, 1);
    AddPending(entity, 1, name);
    const std::string old = PatternBytes(static_cast<std::size_t>(size), 1);
    area.Put(name, old);
    const fs::path local = Local(entity, name);
    fs::create_directories(local.parent_path());
    if (c.local == Kept::kHalf) WriteLocal(local, old.substr(0, size / 2));
    if (c.local == Kept::kWhole) WriteLocal(local, old);
    FtpClient asker;
    asker.Configure({area.Server(), area.User(), area.Password(), true},
                    {FtpTlsMode::kOff, "", "", {}});
    // The stamp has to be taken before the server's file is replaced further down, since it stands
    // for what an earlier run saw. A separate client takes it, so the fixture's own stays
    // unconnected before the run.
    const FtpFileStamp stamp = asker.Stamp(Remote(name));
    ASSERT_TRUE(stamp.Known());
    const fs::path record = DownloadRecordPath(local);
    switch (c.record) {
      case Record::kNone:
        break;
      case Record::kMatching:
        ASSERT_TRUE(WriteDownloadRecord(local, {Remote(name), stamp}));
        break;
      case Record::kOtherPath:
        ASSERT_TRUE(WriteDownloadRecord(local, {Remote("outro_" + name), stamp}));
        break;
      case Record::kGarbage:
        // Names the right file and the right size, yet must not count as a record: the half file
        // has to be fetched again from its first byte.
        WriteLocal(record, "remoto=" + Remote(name) + "\ntamanho=" + std::to_string(size) + "\n");
        break;
      case Record::kHuge:
        WriteLocal(record, std::string(1024 * 1024, 'x'));
        break;
      case Record::kUnwritable:
        // A folder that is not empty where the record is written first.
        WriteLocal(local.parent_path() / ("." + name + ".baixando.tmp") / "x", "x");
        break;
    }
    std::string fresh = old;
    if (c.remote != OnServer::kSame) {
      fresh = PatternBytes(
          static_cast<std::size_t>(c.remote == OnServer::kOtherSize ? size + 1000 : size), 2);
      const fs::path onDisk = area.OnDisk(Remote(name));
      area.Put(name + ".novo", fresh);
      // Ten seconds later than the old file, so the change shows even where times are given in
      // whole seconds. The time is set before the rename, which keeps it, so the final name goes
      // straight from the old file to the new one.
      fs::last_write_time(area.OnDisk(Remote(name + ".novo")),
                          fs::last_write_time(onDisk) + std::chrono::seconds(10));
      fs::rename(area.OnDisk(Remote(name + ".novo")), onDisk);
    }
    view.ClearLog();
    FtpTestArea marker;  // to count only this case's transfers

    ASSERT_EQ(Run(std::to_string(entity)).size(), 1u) << ::testing::PrintToString(Log());

    EXPECT_TRUE(ReadFile(local) == fresh) << "the local file is not the server's";
    // Once the download is complete the record has no more use and must be gone, also when it did
    // not match or the file was already whole.
    EXPECT_FALSE(fs::exists(record));
    const auto freshSize = static_cast<std::int64_t>(fresh.size());
    const std::string continuing = "Continuando o download do arquivo " + Remote(name) +
                                   " a partir do byte " + std::to_string(size / 2) + " de " +
                                   std::to_string(freshSize);
    EXPECT_EQ(Logged(continuing), c.continued) << ::testing::PrintToString(Log());
    // The plain download line is expected for whole fetches only: a continued download logs its
    // own line, and a file that is already complete logs neither of the two.
    EXPECT_EQ(Logged(kDownloading + Remote(name)), !c.continued && c.transfers > 0);
    EXPECT_EQ(LoggedStartingWith("{warning} Não foi possível gravar o registro do download"),
              c.record == Record::kUnwritable);
    const std::int64_t sent = marker.BytesSent(Remote(name), static_cast<std::size_t>(c.transfers));
    // Three outcomes: a continued download sends the missing 524288 bytes, a fresh one sends the
    // whole current file (1048576 bytes, or 1049576 after the change of size), and a complete
    // local file sends nothing.
    EXPECT_EQ(sent, c.continued ? size - size / 2 : c.transfers > 0 ? freshSize : 0);
  }
}

// Spaces around the number are accepted; "0" and an empty setting mean no limit and give no
// warning. Text that is not a whole number also means no limit, but with a warning that quotes it.
// Only the capped cases check the time, because an uncapped download has no duration that holds on
// every machine.
TEST_F(BaixarBackupsTest, MaxDownloadKbpsCapsTheRunsDownloads) {
  struct Case {
    std::string setting;
    bool capped;  // at 2000 KB of 1000 bytes a second
    bool warned;
  };
  const std::vector<Case> cases = {
      {"2000", true, false}, {" 2000 ", true, false}, {"0", false, false},
      {"", false, false},    {"2 MB", false, true},
  };
  const std::int64_t size = 2 * 1024 * 1024;
  const std::string content = PatternBytes(static_cast<std::size_t>(size), 4);
  int entity = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE("MAX_DOWNLOAD_KBPS=" + c.setting);
    ++entity;
    const std::string name = "CLI" + std::to_string(entity) + "_FBK.zip";
    AddSynchronized(entity, 1);
    AddPending(entity, 1, name);
    area.Put(name, content);
    settings.MAX_DOWNLOAD_KBPS = c.setting;
    view.ClearLog();
    const auto start = std::chrono::steady_clock::now();

    ASSERT_EQ(Run(std::to_string(entity)).size(), 1u);

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At most the cap's rate, less one receive buffer of credit and one block read
    // before a wait (a buffer holds 1/50 s of the cap).
    const double shortest = static_cast<double>(size - 2 * 40000) / 2'000'000;
    if (c.capped) {
      EXPECT_GE(seconds, shortest);
    }
    EXPECT_EQ(Logged("{warning} MAX_DOWNLOAD_KBPS=" + c.setting +
                     " não é um número inteiro de KB/s: downloads sem limite de velocidade"),
              c.warned)
        << ::testing::PrintToString(Log());
    EXPECT_TRUE(ReadFile(Local(entity, name)) == content) << "the downloaded bytes differ";
  }
}

// The window stays alive because events are processed during the transfer and not just between
// rows. Each different status text is collected on the way, since the view holds only the latest
// one.
TEST_F(BaixarBackupsTest, SlowDownloadKeepsTheWindowAliveAndShowsProgress) {
  const std::int64_t size = 3 * 1024 * 1024;
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(size));
  settings.FTPServer = area.SlowServer();
  std::vector<std::string> statusTexts;
  view.onProcessEvents = [&] {
    if (!view.statusText.empty() &&
        (statusTexts.empty() || statusTexts.back() != view.statusText)) {
      statusTexts.push_back(view.statusText);
    }
  };

  ASSERT_EQ(Run().size(), 1u);

  EXPECT_GT(view.processEventsCalls, 3);  // one before the row, the rest during the transfer
  // At most two digits are allowed for the percentage, so the final 100% text cannot pass for
  // progress. A text such as "CLI10_FBK.zip: 1,5 MB de 3,0 MB (50%) 800 KB/s" matches; 3 * 1024 *
  // 1024 bytes are shown as 3,0 MB, with a decimal comma.
  const std::regex midway(
      R"(CLI10_FBK\.zip: [0-9]+(,[0-9])? [KM]?B de 3,0 MB \([0-9]{1,2}%\) [0-9]+(,[0-9])? [KM]?B/s)");
  EXPECT_TRUE(std::any_of(statusTexts.begin(), statusTexts.end(), [&](const std::string& text) {
    return std::regex_match(text, midway);
  })) << (statusTexts.empty() ? "no status text" : statusTexts.back());
  const std::regex done(R"(CLI10_FBK\.zip: 3,0 MB de 3,0 MB \(100%\) [0-9]+(,[0-9])? [KM]?B/s)");
  EXPECT_TRUE(std::regex_match(view.statusText, done)) << view.statusText;
}

// The setting is compared exactly, so " 1" with its space means active mode, unlike
// MAX_DOWNLOAD_KBPS, where spaces are ignored.
TEST_F(BaixarBackupsTest, PassiveOnlyWhenTheSettingIsOne) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(100000));
  struct Case {
    std::string ftpTipo;
    bool passive;
  };
  for (const Case& c : std::vector<Case>{{"1", true}, {"0", false}, {"", false}, {" 1", false}}) {
    SCOPED_TRACE("FTPTipo '" + c.ftpTipo + "'");
    settings.FTPTipo = c.ftpTipo;
    // A file that is already there would be kept, and the server log would then show no data
    // connection for this case.
    fs::remove_all(target.path() / "10");
    FtpTestArea marker;  // to read only this case's part of the server log
    ASSERT_EQ(Run().size(), 1u);
    const std::string log = marker.LogSinceStart();
    // The client may use the extended command or the older one for the same mode, so either
    // counts. Checking both modes also catches a run that falls back from one to the other.
    const bool passive =
        log.find("<- EPSV") != std::string::npos || log.find("<- PASV") != std::string::npos;
    const bool active =
        log.find("<- EPRT") != std::string::npos || log.find("<- PORT") != std::string::npos;
    EXPECT_EQ(passive, c.passive) << log;
    EXPECT_EQ(active, !c.passive) << log;
  }
}

// Errors from connecting and from downloading get different prefixes, with the cause after them.
// For the wrong password the cause must contain 530, the FTP reply for a refused login. The log
// then ends at the connecting line, without the disconnect line of a normal run.
TEST_F(BaixarBackupsTest, FailuresOfTheConnectionAndTheDownloadAreWrapped) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(100));

  settings.FTPPass = "senha errada";
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind(kConnectFailed, 0), 0u) << message;
    EXPECT_NE(message.find("530"), std::string::npos) << message;
  }
  EXPECT_EQ(view.log.front(), "Conectando no FTP");

  // The entity's folder cannot be made: a file is in the way.
  settings.FTPPass = area.Password();
  const fs::path blocker = target.path() / "arquivo";
  WriteLocal(blocker, "x");
  // The target is now a regular file, so no folder for entity 10 can be made under it. The right
  // password is back by then, which lets the run get past the connection and fail in the download
  // step.
  settings.TargetPath = blocker.string();
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind(kDownloadFailed, 0), 0u) << error.what();
  }
}

// The file is not on the server, so the run has to store a detail row, and the run id is text that
// the database refuses. The error keeps its own type MySqlError and is not turned into the
// download error.
TEST_F(BaixarBackupsTest, RejectedDetailInsertPassesOnUnchanged) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "nao_existe_FBK.zip");
  EXPECT_THROW(Run("10", "não é um número"), MySqlError);
}

// A link that breaks halfway costs a pause and a line, not the archive: the run's
// log names the file and the byte the transfer goes on from.
TEST_F(BaixarBackupsTest, ABrokenLinkGoesOnFromTheBytesKept) {
  const std::int64_t size = 4 * 1024 * 1024;
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  const std::string content = PatternBytes(size);
  area.Put("CLI10_FBK.zip", content);
  settings.FTPServer = area.CutServer();
  FtpRetryPolicy quick;
  // One pause allows one new attempt, which is the "1 de 1" in the expected line; 50 ms keeps the
  // test short.
  quick.pauses = {std::chrono::milliseconds(50)};
  ftp.SetRetryPolicy(quick);

  ASSERT_EQ(Run().size(), 1u);

  EXPECT_EQ(ReadFile(Local(10, "CLI10_FBK.zip")), content);
  const std::regex retry(
      "Conexão interrompida no download do arquivo " +
      std::regex_replace(Remote("CLI10_FBK.zip"), std::regex(R"([.])"), R"(\.)") +
      R"( \(.+\): continuando a partir do byte ([0-9]+), tentativa 1 de 1)");
  std::smatch match;
  const auto line = std::find_if(view.log.begin(), view.log.end(), [&](const std::string& text) {
    // match keeps iterators into the text it matched. They remain valid because text refers to the
    // element in view.log itself, so the log must not change before match[1] is read below.
    return std::regex_match(text, match, retry);
  });
  ASSERT_NE(line, view.log.end()) << testing::PrintToString(view.log);
  // The server cuts the link after half the file, so the transfer must go on from byte 2097152 of
  // 4194304.
  EXPECT_EQ(std::stoll(match[1]), size / 2);
  EXPECT_TRUE(Logged("Situação do arquivo: Backup funcionando."));
}

}  // namespace

// FTP_TLS reaches the session: a plain server under each value, with the run log's
// warnings (a typo counts as Auto and says so) and Required's refusal, wrapped as
// every connection failure is.
TEST_F(BaixarBackupsTest, TheTlsSettingOfTheRun) {
  AddSynchronized(10, 1);
  AddPending(10, 1, "CLI10_FBK.zip");
  area.Put("CLI10_FBK.zip", PatternBytes(100));
  const std::string plain = "{warning} O servidor FTP " + area.Server() +
                            " não oferece TLS: usuário e senha seguem sem criptografia";
  // The values are accepted in any case, as "auto" and "REQUIRED" show. Under Auto a server
  // without TLS costs a warning and the file still comes; under Required the run fails before any
  // download. The misspelt value gives two warnings, first about the setting and then about the
  // server.
  const struct {
    std::string value;
    std::vector<std::string> warnings;  // oldest first
    std::string error;                  // "" when the file comes
  } cases[] = {
      {"Off", {}, ""},
      {"auto", {plain}, ""},
      {"Requried",
       {"{warning} FTP_TLS=Requried não é Auto, Required nem Off: vale Auto", plain},
       ""},
      {"REQUIRED",
       {},
       kConnectFailed + "O servidor FTP " + area.Server() + " não oferece TLS (FTP_TLS=Required)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Makes the existence check below speak for this case alone; a file left by the case before
    // would hide that Required fetched nothing.
    fs::remove_all(target.path() / "10");
    view.ClearLog();
    settings.FTP_TLS = c.value;
    std::string error;
    try {
      Run();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // An empty text stands for a run without an exception, so one comparison covers both success
    // and the exact error message.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::exists(Local(10, "CLI10_FBK.zip")), c.error.empty());
    std::vector<std::string> warnings;
    for (const std::string& line : Log())
      if (line.rfind("{warning}", 0) == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings);
  }
}
