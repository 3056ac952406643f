// The archive turn against the test Firebird server and the test catalogue: real
// archives extracted by the real tools, real restores, real moves.

#include "sync/turn/archive_turn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "integration/catalogue_env.h"
#include "integration/firebird_env.h"

namespace fs = std::filesystem;

namespace {

// The turn derives its other names from this one: "_FBK.zip" becomes ".FBK", so the archive must
// hold CLI01_20180113.FBK; that is restored to CLI01_20180113.FDB; and the part before the
// underscore gives the live name, CLI01.FDB. A change here has to be followed in the literals of
// the tests below.
const std::string kArchiveName = "CLI01_20180113_FBK.zip";
// Any row of INFO_CLIENTE satisfies it, so it shows that the database opens and that this one
// table can be read, and no more.
const std::string kValidation = "SELECT FIRST 1 1 FROM INFO_CLIENTE";
// Built from kTurnTime and the live file's name: day 13, month 01, year 2018, then 22:00:05, give
// "13012018-220005" before "CLI01.FDB". It has to change together with kTurnTime.
const std::string kSetAsideName = "bkp_13012018-220005_CLI01.FDB";

// The instant lies between the uploads of SetUp: after the 10:00:00 of the turn's own and before
// the 23:30:00 of the newer one. It also comes back as text in DATAHORA_CONTINGENCIA and in
// kSetAsideName.
constexpr DateTime kTurnTime{2018, 1, 13, 22, 0, 5, 0};

// --- the turn against the servers ---

/// The databases and backup every turn starts from, made once per test program.
struct Templates {
  TempFolder folder;
  fs::path oldDatabase;  // marker "antigo"
  fs::path newDatabase;  // marker "novo"
  fs::path newBackup;    // backup of newDatabase
  // Marker "novo", one record of DADOS damaged: it opens and answers the
  // validation query, which reads INFO_CLIENTE only.
  fs::path damagedDatabase;

  // The steps depend on their order: newDatabase must exist before it is backed up, and
  // damagedDatabase before a record in it is damaged. The damaged one carries the same marker as
  // the good one, so a test can see by "novo" that it went live.
  explicit Templates(const FirebirdServer& server) {
    oldDatabase = folder.path() / "antigo.fdb";
    newDatabase = folder.path() / "novo.fdb";
    newBackup = folder.path() / "novo.fbk";
    damagedDatabase = folder.path() / "danificado.fdb";
    CreateDatabase(server, oldDatabase, "antigo");
    CreateDatabase(server, newDatabase, "novo");
    BackUp(server, newDatabase, newBackup);
    CreateDatabase(server, damagedDatabase, "novo", 200);
    DamageRecord(damagedDatabase, "linha de dados 150 ");
  }
  // The static is built at the first call, and the server of that call is the one used; later
  // calls get the same object whatever they pass. Tests share these files, so they work on copies
  // or on archives made from them.
  static const Templates& Get(const FirebirdServer& server) {
    static const Templates templates(server);
    return templates;
  }
};

// Members are public: the failure cases below prepare their scenes through them.
class ArchiveTurnTest : public ::testing::Test {
 public:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so a body can rely on the
  // server, the catalogue and templates_ being there.
  void SetUp() override {
    auto server = FirebirdFromEnvironment();
    if (!server) GTEST_SKIP() << "No test Firebird server (scripts/services/firebird.sh)";
    server_ = *server;
    catalogue_ = std::make_unique<TestCatalogue>();
    if (!catalogue_->Available()) GTEST_SKIP() << "No test catalogue";
    catalogue_session_.Open(catalogue_->Params());

    // Taken only after both skip checks, so a machine without the servers never tries to build the
    // databases.
    templates_ = &Templates::Get(server_);
    server_.ApplyTo(settings_);
    // Set as the default for each test; a test that needs another query overwrites it before Run.
    settings_.FB_SQL_VALIDACAO = kValidation;
    // The folder is named after the entity, "100", the same one Entry() and the upload rows carry.
    folder_ = tmp_.Make("100");
    // The name has to stay "home": ctx_ was already given tmp_.path() / "home" when the fixture
    // was constructed, before SetUp ran.
    home_ = tmp_.Make("home");

    catalogue_->Exec(
        "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
        "VALUES ('2018-01-13 22:00:00', '1001-01-01 00:00:00', '1', '100')");
    // The highest id is the row just inserted, as long as nothing else writes to the catalogue
    // meanwhile. The id stays text, the form in which the turn takes it and the queries return it.
    runId_ = catalogue_->Query("SELECT MAX(id) AS ID FROM contingencia").Field(0, "ID");
    // The upload of this turn, among others of the same entity and system and
    // of other ones.
    uploadId_ = AddUpload(100, 1, "2018-01-13 10:00:00", kArchiveName);
    olderId_ = AddUpload(100, 1, "2018-01-12 10:00:00", "CLI01_20180112_FBK.zip");
    newerId_ = AddUpload(100, 1, "2018-01-13 23:30:00", "CLI01_20180113b_FBK.zip");
    otherSystemId_ = AddUpload(100, 2, "2018-01-12 10:00:00", "ERP_20180112_FBK.zip");
    otherEntityId_ = AddUpload(200, 1, "2018-01-12 10:00:00", "CLI09_20180112_FBK.zip");
  }

  std::string AddUpload(int entity, int system, const std::string& sent, const std::string& file) {
    // The statement takes the file before the time, the reverse of this function's parameters, so
    // the argument list below must keep the statement's order. The row starts pending, with
    // SINC_CONTINGENCIA 0.
    catalogue_->Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES (?, ?, 'pasta', ?, ?, 0, 0)",
        {std::int64_t{entity}, std::int64_t{system}, file, sent});
    return catalogue_->Query("SELECT MAX(ID) AS ID FROM envio_autom").Field(0, "ID");
  }

  std::string State(const std::string& id) {
    // The values the tests meet are "0" for an upload still pending, "1" for a synchronized one
    // and "2" for an older one that a later upload superseded.
    return catalogue_->Query("SELECT SINC_CONTINGENCIA FROM envio_autom WHERE ID = ?", {id})
        .Field(0, "SINC_CONTINGENCIA");
  }

  std::size_t DetailRows() {
    // Counts the whole table without a filter, so the expected 0 or 1 holds only if the table is
    // empty when the test starts.
    return catalogue_->Query("SELECT * FROM contingencia_detalhe").RowCount();
  }

  fs::path Live() const { return folder_ / "CLI01.FDB"; }
  fs::path SetAside() const { return folder_ / kSetAsideName; }
  // Besides a database's own marker, the expectations below rely on two answers: "(nenhum)" for a
  // path without a file and "(inválido)" for a file that is no usable database.
  std::string Marker(const fs::path& p) { return MarkerAt(server_, p); }

  // A copy, because the turn moves and deletes the live file while the template serves the other
  // tests. copy_file throws if the target exists, so call it once per test and before anything
  // else takes the name.
  void PutLiveDatabase() { fs::copy_file(templates_->oldDatabase, Live()); }

  /// A ZIP archive in the entity folder holding the new backup under `inside`.
  fs::path ZipBackup(const std::string& name, const std::string& inside = "CLI01_20180113.FBK") {
    const fs::path archive = folder_ / name;
    // `inside` has to be the name the turn derives from `name`, or the extracted file is not
    // found. The default fits kArchiveName; ExtractedFileMissing passes another on purpose.
    MakeZip(archive, {{inside, templates_->newBackup}});
    return archive;
  }

  PendingArchive Entry(const fs::path& archive, ArchiveKind kind = ArchiveKind::kBackup) const {
    // Whatever archive is passed, the entry points to the upload row uploadId_, entity "100" and
    // system "1", so State(uploadId_) is the row to check after any run.
    return {uploadId_, "100", "1", kind, archive.string(), "", {}, {}, false};
  }

  /// True when `arg` names a private extraction folder inside the entity folder,
  /// followed by `suffix`.
  bool IsPrivateExtractionFolder(const std::string& arg, const std::string& suffix) const {
    const std::string prefix = folder_.string() + "/.extracao-";
    // Exactly six characters may stand between the prefix and the suffix, as in
    // ".extracao-AbC123/" for the suffix "/". The length is compared first, so the subtraction in
    // the last test cannot go below zero.
    return arg.rfind(prefix, 0) == 0 && arg.size() == prefix.size() + 6 + suffix.size() &&
           arg.compare(arg.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  /// Runs the turn; returns the error's message, or "" when it returned.
  std::string Run(const PendingArchive& entry) {
    // Done at each run, so that what a test changed in settings_ beforehand counts. It stands
    // outside the try: an exception here fails the test instead of passing for the turn's error.
    turn_.PrepararRestore(settings_);
    try {
      // Kept in a member before the turn starts, so that the names can still be checked after
      // ProcessarBackup has thrown.
      names_ = ArchiveTurn::NamesOf(entry, clock_.Now());
      turn_.ProcessarBackup(ctx_, entry, names_, runId_);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  /// The log lines, oldest first.
  std::vector<std::string> LogInOrder() const { return {view_.log.rbegin(), view_.log.rend()}; }

  FirebirdServer server_;
  std::unique_ptr<TestCatalogue> catalogue_;
  // Null until SetUp has passed its skip checks.
  const Templates* templates_ = nullptr;
  // Declared ahead of settings_ and ctx_, whose initializers call tmp_.path(); members are
  // initialized in the order of their declaration.
  TempFolder tmp_;
  fs::path folder_, home_;
  TVariaveis settings_{tmp_.path()};
  RecordingView view_;
  FixedClock clock_{kTurnTime};
  RunState state_;
  RunCatalogue catalogue_session_;
  // Built from the view, settings, clock, state and catalogue session above, so those must stay
  // declared before it. Tests go on changing these same objects after this point, for instance
  // view_.onProcessEvents.
  RunContext ctx_{view_, settings_, clock_, tmp_.path() / "home", state_, catalogue_session_};
  ArchiveNames names_;  // of the last turn run
  ArchiveTurn turn_;
  std::string runId_, uploadId_, olderId_, newerId_, otherSystemId_, otherEntityId_;
};

TEST_F(ArchiveTurnTest, BackupIsRestoredSwappedValidatedAndRecorded) {
  PutLiveDatabase();
  const fs::path archive = ZipBackup(kArchiveName);
  // ASSERT rather than EXPECT: after a failed turn the checks below would only add noise.
  ASSERT_EQ(Run(Entry(archive)), "");

  const std::string f = folder_.string();
  const std::vector<std::string> expected{
      "Descompactando o arquivo: " + archive.string(),
      "",
      "Efetuando restore do banco: " + f + "/CLI01_20180113.FBK para " + f + "/CLI01_20180113.FDB",
      "Restore finalizado",
      "",
      "Renomeando arquivo do banco original",
      "Renomeando restore para o nome do banco original",
      "Verificando conectividade com o novo banco",
      "Conexão e SQL de validação efetuados com sucesso",
      "Atualizando registro do backup no banco MySql",
      "Registro " + uploadId_ + " do backup atualizado com sucesso!",
      "",
      "Deletando arquivos temporários",
      "",
      ">>>> Sincronização da entidade: 100 concluído com sucesso! <<<<",
      "",
  };
  // Compares the whole log, so an extra, missing or reordered line fails the test, blank lines
  // included.
  EXPECT_EQ(LogInOrder(), expected);

  EXPECT_EQ(Marker(Live()), "novo");
  // Once the new database is validated and recorded, the old one is no longer kept: neither the
  // set-aside copy, nor the extracted backup, nor the archive remains.
  EXPECT_FALSE(fs::exists(SetAside()));
  EXPECT_FALSE(fs::exists(folder_ / "CLI01_20180113.FBK"));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(names_.databasePath, Live().string());
  EXPECT_EQ(names_.setAsidePath, SetAside().string());

  const auto row = catalogue_->Query(
      "SELECT SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA FROM envio_autom WHERE ID = ?", {uploadId_});
  EXPECT_EQ(row.Field(0, "SINC_CONTINGENCIA"), "1");
  // The time comes from the fixed clock, not from the database server, which is why it can be
  // compared exactly.
  EXPECT_EQ(row.Field(0, "DATAHORA_CONTINGENCIA"), "2018-01-13 22:00:05");
  EXPECT_EQ(State(olderId_), "2");        // superseded
  EXPECT_EQ(State(newerId_), "0");        // uploaded after this one: left for the next run
  EXPECT_EQ(State(otherSystemId_), "0");  // other system
  EXPECT_EQ(State(otherEntityId_), "0");  // other entity
  const auto detail = catalogue_->Query(
      "SELECT Id_contingencia, Id_backup, Status, MensagemErro FROM contingencia_detalhe");
  ASSERT_EQ(detail.RowCount(), 1u);
  EXPECT_EQ(detail.Field(0, "Id_contingencia"), runId_);
  EXPECT_EQ(detail.Field(0, "Id_backup"), uploadId_);
  EXPECT_EQ(detail.Field(0, "Status"), "0");
  EXPECT_EQ(detail.Field(0, "MensagemErro"), "");
  EXPECT_GE(view_.processEventsCalls, 1);
}

TEST_F(ArchiveTurnTest, DatabaseFileIsMovedInWithoutRestore) {
  PutLiveDatabase();
  const fs::path archive = folder_ / "CLI01_20180113_FDB.zip";
  // The archive holds the database itself under the name that "_FDB.zip" leads to, so there is
  // nothing to restore and the file is moved in as extracted.
  MakeZip(archive, {{"CLI01_20180113.FDB", templates_->newDatabase}});
  ASSERT_EQ(Run(Entry(archive, ArchiveKind::kDatabaseFile)), "");
  EXPECT_EQ(Marker(Live()), "novo");
  EXPECT_FALSE(fs::exists(SetAside()));
  EXPECT_FALSE(fs::exists(archive));
  const auto lines = LogInOrder();
  // The phrase occurs in the line that announces a restore; none may be logged here.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find("restore do banco") != l.npos; }),
      0);
  EXPECT_EQ(State(uploadId_), "1");
  EXPECT_EQ(DetailRows(), 1u);
}

TEST_F(ArchiveTurnTest, FirstSynchronizationHasNoLiveDatabase) {
  const fs::path archive = ZipBackup(kArchiveName);
  // Without a file at the live path there is nothing to move aside or put back, and that must not
  // count as a failure of the swap.
  ASSERT_EQ(Run(Entry(archive)), "");
  EXPECT_EQ(Marker(Live()), "novo");
  EXPECT_FALSE(fs::exists(SetAside()));
  EXPECT_EQ(State(uploadId_), "1");
}

TEST_F(ArchiveTurnTest, RarArchiveWithToolsFromTheHomeFolderFirst) {
  PutLiveDatabase();
  // An unrar in the home folder, which notes its arguments and hands over to
  // the machine's own.
  const fs::path tool = home_ / "unrar";
  // The script writes one argument per line and then replaces itself with the unrar found through
  // PATH. Had the turn used the machine's tool directly, args.txt would not exist and the count
  // below would be 0.
  WriteFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (home_ / "args.txt").string() +
                      "\"\nexec unrar \"$@\"\n");
  // The tool is started as a program, so it needs the execute permission.
  fs::permissions(tool, fs::perms::owner_all);
  const fs::path archive = folder_ / "CLI01_20180113_FBK.rar";
  MakeRar(archive, {{"CLI01_20180113.FBK", templates_->newBackup}});

  ASSERT_EQ(Run(Entry(archive)), "");
  EXPECT_EQ(Marker(Live()), "novo");
  std::ifstream argsFile(home_ / "args.txt");
  std::vector<std::string> args;
  for (std::string line; std::getline(argsFile, line);) args.push_back(line);
  // The switches, the archive and the target folder make five. The target must end in "/", which
  // the suffix passed below checks; unzip in the next test gets its folder after "-d" without one.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0] + " " + args[1] + " " + args[2], "e -o+ -y");
  EXPECT_EQ(args[3], archive.string());
  EXPECT_TRUE(IsPrivateExtractionFolder(args[4], "/")) << args[4];
}

TEST_F(ArchiveTurnTest, ZipToolGetsItsArgumentsOneByOne) {
  PutLiveDatabase();
  const fs::path tool = home_ / "unzip";
  WriteFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (home_ / "args.txt").string() +
                      "\"\nexec unzip \"$@\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  // A name with a quote and blanks stays one argument.
  const fs::path archive = ZipBackup("CLI01_a \"b\" c_FBK.zip", "CLI01_a \"b\" c.FBK");
  ASSERT_EQ(Run(Entry(archive)), "");
  EXPECT_EQ(Marker(Live()), "novo");
  std::ifstream argsFile(home_ / "args.txt");
  std::vector<std::string> args;
  for (std::string line; std::getline(argsFile, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-o");
  EXPECT_EQ(args[1], archive.string());
  EXPECT_EQ(args[2], "-d");
  EXPECT_TRUE(IsPrivateExtractionFolder(args[3], "")) << args[3];
}

TEST_F(ArchiveTurnTest, VerboseRestoreOutputGoesToTheBottomAfterSuccessOnly) {
  settings_.FB_VERBOSE = true;
  PutLiveDatabase();
  ASSERT_EQ(Run(Entry(ZipBackup(kArchiveName))), "");
  // Lines() gives the window from top to bottom, so text added at the bottom comes last;
  // LogInOrder() would not show where it stands.
  const auto lines = view_.Lines();
  const auto header = std::find(lines.begin(), lines.end(), " -- Log do Restore -- ");
  ASSERT_NE(header, lines.end());
  // Needed before header - 1 is read below.
  ASSERT_NE(header, lines.begin());
  EXPECT_EQ(*(header - 1), "");
  // Below the header only the service's lines, in their order.
  const std::vector<std::string> restoreLines(header + 1, lines.end());
  // Guards the loop and the search below: with no lines at all the prefix check would pass without
  // checking anything.
  ASSERT_GT(restoreLines.size(), 5u);
  for (const auto& l : restoreLines) EXPECT_EQ(l.rfind("gbak:", 0), 0u) << l;
  // The whole output, up to the service's last words.
  EXPECT_TRUE(std::any_of(restoreLines.begin(), restoreLines.end(), [](const std::string& l) {
    return l.find("finishing, closing, and going home") != std::string::npos;
  }));
  // The window was kept alive once per line and after the restore.
  EXPECT_GE(view_.processEventsCalls, static_cast<int>(restoreLines.size()) + 1);

  // A failed restore shows no output at the bottom.
  view_ = RecordingView();
  const fs::path broken = tmp_.path() / "quebrado.fbk";
  // These bytes can be zipped and extracted but are no Firebird backup, so the turn gets as far as
  // the restore and fails there.
  WriteFile(broken, std::string(4096, 'x'));
  const fs::path archive = folder_ / "CLI02_20180113_FBK.zip";
  MakeZip(archive, {{"CLI02_20180113.FBK", broken}});
  EXPECT_NE(Run(Entry(archive)), "");
  const auto after = view_.Lines();
  EXPECT_EQ(std::find(after.begin(), after.end(), " -- Log do Restore -- "), after.end());
}

TEST_F(ArchiveTurnTest, ExtraFilesInTheArchiveNeverReachTheEntityFolder) {
  // An archive that also holds a file named like the live database, and one named
  // like the set-aside copy, must not replace either, even when its backup is bad.
  PutLiveDatabase();
  const fs::path junk = tmp_.path() / "lixo.fdb";
  WriteFile(junk, std::string(4096, 'x'));
  const fs::path archive = folder_ / kArchiveName;
  // The first name is the one the turn looks for, so extraction succeeds and the restore is what
  // fails. Unpacked straight into the entity folder, the second would have overwritten the live
  // database and the third would have left a set-aside copy.
  MakeZip(archive, {{"CLI01_20180113.FBK", junk}, {"CLI01.FDB", junk}, {kSetAsideName, junk}});
  EXPECT_NE(Run(Entry(archive)), "");
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_FALSE(fs::exists(SetAside()));
  EXPECT_EQ(State(uploadId_), "0");
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".extracao-", 0), 0u)
        << "the private extraction folder is removed";
  }
}

TEST_F(ArchiveTurnTest, StopDuringAVerboseRestoreEndsTheTurn) {
  PutLiveDatabase();
  // The callback runs at every call, so the request is repeated; what matters is that it is
  // already there when the first line of output has been handled.
  view_.onProcessEvents = [this] { state_.RequestStop(); };  // Stop pressed at the first line
  settings_.FB_VERBOSE = true;
  EXPECT_EQ(Run(Entry(ZipBackup(kArchiveName))), "Processamento cancelado pelo usuário");
  // The server cannot cancel the restore: the turn waited for its end, and its
  // file of the restore's own name is gone.
  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Aguardando o servidor terminar o restore...");
  EXPECT_EQ(lines[1], "");
  // The restore writes under a temporary name with ".restaurando-" in it; neither that file nor
  // the final CLI01_20180113.FDB may be left.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".restaurando-"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(folder_ / "CLI01_20180113.FDB"));
  // A stop is the user's wish, not a restore error, so it is neither logged as one nor followed by
  // the restore's output.
  for (const auto& l : view_.Lines()) EXPECT_EQ(l.rfind("Erro no restore", 0), l.npos) << l;
  for (const auto& l : view_.Lines()) EXPECT_NE(l, " -- Log do Restore -- ");
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_EQ(State(uploadId_), "0");
  EXPECT_EQ(DetailRows(), 0u);
}

TEST_F(ArchiveTurnTest, StopDuringAQuietRestoreWaitsForTheNextArchive) {
  PutLiveDatabase();
  view_.onProcessEvents = [this] { state_.RequestStop(); };
  settings_.FB_VERBOSE = false;
  // Without verbose output the restore does not react to the stop: the turn runs to its end and
  // returns normally. The request stays set for whoever runs the next archive.
  EXPECT_EQ(Run(Entry(ZipBackup(kArchiveName))), "");
  EXPECT_TRUE(state_.StopRequested());
  EXPECT_EQ(Marker(Live()), "novo");
  EXPECT_EQ(State(uploadId_), "1");
}

TEST_F(ArchiveTurnTest, UpperCaseExtensionFailsAsTheRestoreOfTheArchive) {
  PutLiveDatabase();
  // "_FBK.ZIP" does not match the lower-case marker, so no name is cut out of it. The archive
  // itself is then taken for the backup, and the restore target becomes CLI01_20180113_FBK.FDB.
  const fs::path archive = ZipBackup("CLI01_20180113_FBK.ZIP");
  const std::string error = Run(Entry(archive));
  EXPECT_NE(error, "");
  const auto lines = LogInOrder();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Efetuando restore do banco: " + archive.string() + " para " +
                          folder_.string() + "/CLI01_20180113_FBK.FDB"),
            lines.end());
  // front() is the newest line: the error is the last thing logged, with the same text the turn
  // throws.
  EXPECT_EQ(view_.log.front(), "Erro no restore: " + error);
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(State(uploadId_), "0");
}

// --- the full validation before the swap ---

/// Index of the first log line (oldest first) that starts with `prefix`, or -1.
long FirstLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 can match only at the start of the line, so a prefix further inside a
    // line does not count.
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}

TEST_F(ArchiveTurnTest, DeepValidationPassesASoundRestoreBeforeTheSwap) {
  PutLiveDatabase();
  settings_.FB_DEEP_VALIDATION = true;
  ASSERT_EQ(Run(Entry(ZipBackup(kArchiveName))), "");
  EXPECT_EQ(Marker(Live()), "novo");
  EXPECT_EQ(State(uploadId_), "1");

  const auto lines = LogInOrder();
  const long restored = FirstLineStartingWith(lines, "Restore finalizado");
  const long validating = FirstLineStartingWith(
      lines, "Validando o banco: " + folder_.string() + "/CLI01_20180113.FDB");
  const long cost = FirstLineStartingWith(lines, "Tempo da validação completa: ");
  const long passed = FirstLineStartingWith(lines, "Validação completa sem erros");
  const long swap = FirstLineStartingWith(lines, "Renomeando arquivo do banco original");
  // All must be found before they are compared: a missing line gives -1, which would pass as
  // "earlier" in the next check, and lines[cost] would be read out of range.
  ASSERT_TRUE(restored >= 0 && validating >= 0 && cost >= 0 && passed >= 0 && swap >= 0);
  EXPECT_TRUE(restored < validating && validating < cost && cost < passed && passed < swap);
  EXPECT_NE(lines[cost].find(" bytes"), std::string::npos) << lines[cost];
  // The query check of the live database still follows the swap.
  EXPECT_GT(FirstLineStartingWith(lines, "Verificando conectividade com o novo banco"), swap);
}

/// A kind "1" upload whose database file has a damaged record, with the full
/// validation on or off.
class DamagedUploadTest : public ArchiveTurnTest {
 public:
  fs::path ZipDamaged() {
    const fs::path archive = folder_ / "CLI01_20180113_FDB.zip";
    MakeZip(archive, {{"CLI01_20180113.FDB", templates_->damagedDatabase}});
    return archive;
  }
  // Where the extracted database lies before the swap, and where it stays if it could not be
  // renamed.
  fs::path NewFile() const { return folder_ / "CLI01_20180113.FDB"; }
  fs::path ErrorName() const { return folder_ / "Erro-CLI01_20180113.FDB"; }
};

TEST_F(DamagedUploadTest, OpensAndAnswersTheQuerySoGoesLiveWithoutTheFullValidation) {
  // Checks the premise of these tests: the damage does not keep the database from opening.
  // Otherwise a refusal further down could have a simpler cause than the full validation.
  EXPECT_EQ(Marker(templates_->damagedDatabase), "novo");
  PutLiveDatabase();
  settings_.FB_DEEP_VALIDATION = false;
  ASSERT_EQ(Run(Entry(ZipDamaged(), ArchiveKind::kDatabaseFile)), "");
  EXPECT_EQ(Marker(Live()), "novo");
  EXPECT_EQ(State(uploadId_), "1");
}

TEST_F(DamagedUploadTest, IsRefusedByTheFullValidationAndKeptUnderAnErrorName) {
  PutLiveDatabase();
  settings_.FB_DEEP_VALIDATION = true;
  const fs::path archive = ZipDamaged();
  const std::string error = Run(Entry(archive, ArchiveKind::kDatabaseFile));
  const std::string expected =
      "Validação completa encontrou erros no banco " + NewFile().string() + ": Error: Record ";
  // Only the beginning is compared, because the text after "Record " comes from the server's
  // report.
  EXPECT_EQ(error.rfind(expected, 0), 0u) << error;

  // Nothing was moved: the live database, the upload and the archive are as before.
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_FALSE(fs::exists(SetAside()));
  EXPECT_EQ(State(uploadId_), "0");
  EXPECT_EQ(DetailRows(), 0u);  // the run's archive handler writes the failure's row
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(NewFile()));
  // The refused file is renamed, not deleted, and can still be opened for examination.
  EXPECT_EQ(Marker(ErrorName()), "novo");

  // The server's report is in the log.
  const auto lines = LogInOrder();
  EXPECT_GE(FirstLineStartingWith(lines, "Validando o banco: " + NewFile().string()), 0);
  // The time is logged for a failed validation too, not only for a passed one.
  const long found = FirstLineStartingWith(lines, "Tempo da validação completa: ");
  ASSERT_GE(found, 0);
  bool reported = false;
  for (const auto& l : lines) reported |= l.find("ERRORS found") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_EQ(FirstLineStartingWith(lines, "Validação completa sem erros"), -1);
  // The prefix covers both lines of the swap, so this shows that no rename of the databases was
  // begun.
  EXPECT_EQ(FirstLineStartingWith(lines, "Renomeando"), -1);
}

TEST_F(DamagedUploadTest, StaysWhereItIsWhenTheErrorNameIsTaken) {
  PutLiveDatabase();
  settings_.FB_DEEP_VALIDATION = true;
  // Stands for a file refused earlier. It must survive unchanged, so the new one keeps its own
  // name and the error message says where it is.
  WriteFile(ErrorName(), "de uma execução anterior");
  const std::string error = Run(Entry(ZipDamaged(), ArchiveKind::kDatabaseFile));
  EXPECT_EQ(error.rfind("Validação completa encontrou erros no banco ", 0), 0u) << error;
  EXPECT_NE(error.find("o arquivo ficou em " + NewFile().string()), std::string::npos) << error;
  std::ifstream kept(ErrorName(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "de uma execução anterior");
  EXPECT_EQ(Marker(NewFile()), "novo");
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_EQ(State(uploadId_), "0");
}

TEST_F(ArchiveTurnTest, StopDuringTheFullValidationWaitsForTheServerAndMovesNothing) {
  PutLiveDatabase();
  settings_.FB_DEEP_VALIDATION = true;
  settings_.FB_VERBOSE = false;  // the restore does not stop; the validation does
  view_.onProcessEvents = [this] { state_.RequestStop(); };
  EXPECT_EQ(Run(Entry(ZipBackup(kArchiveName))), "Processamento cancelado pelo usuário");
  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Aguardando o servidor terminar a validação...");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(Marker(Live()), "antigo");
  EXPECT_FALSE(fs::exists(SetAside()));
  // A stopped validation has given no verdict, so the file must not get the name of a refused one.
  EXPECT_FALSE(fs::exists(folder_ / "Erro-CLI01_20180113.FDB"));
  // The server has let go of the file: nobody else is attached to it.
  EXPECT_FALSE(HasOtherAttachments(server_, folder_ / "CLI01_20180113.FDB"));
  EXPECT_EQ(State(uploadId_), "0");
}

// --- failures: the live database is never lost, the upload stays pending ---

struct FailureCase {
  const char* name;
  // Called after the live database is in place. It may change the settings, the catalogue or the
  // folder through the fixture before it returns the entry to run.
  std::function<PendingArchive(ArchiveTurnTest&)> prepare;
  std::string error;  // expected message, "{F}" standing for the entity folder;
                      // "*" any non-empty one
  std::string live;   // marker expected at the live path
  // The same for the set-aside path; "(nenhum)" when no file may be there.
  std::string setAside;
};

// GoogleTest finds this function by its name and uses it to show the parameter in messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ArchiveTurnFailureTest : public ArchiveTurnTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ArchiveTurnFailureTest, LeavesADatabaseInPlaceAndTheUploadPending) {
  const auto& c = GetParam();
  PutLiveDatabase();
  const PendingArchive entry = c.prepare(*this);
  const std::string error = Run(entry);
  if (c.error == "*") {
    EXPECT_NE(error, "");
  } else {
    std::string expected = c.error;
    if (const auto at = expected.find("{F}"); at != std::string::npos) {
      // Replaces the first "{F}" only, so an expected message can name the folder once.
      expected.replace(at, 3, folder_.string());
    }
    EXPECT_EQ(error, expected);
  }
  EXPECT_EQ(Marker(Live()), c.live);
  EXPECT_EQ(Marker(SetAside()), c.setAside);
  // Holds the table of cases to the rule itself: a usable database must remain at one of the two
  // paths. ValidationRaises, with "(inválido)" live, passes only because "antigo" is set aside.
  EXPECT_TRUE(c.live == "antigo" || c.live == "novo" || c.setAside == "antigo");
  EXPECT_EQ(State(uploadId_), "0");
  // The older upload must not be marked superseded by a turn that failed.
  EXPECT_EQ(State(olderId_), "0");
  EXPECT_EQ(DetailRows(), 0u);
  EXPECT_TRUE(fs::exists(entry.path)) << "the archive stays for the next run";
  EXPECT_EQ(names_.databasePath, Live().string());
  EXPECT_EQ(names_.setAsidePath, SetAside().string());
}

PendingArchive BrokenBackup(ArchiveTurnTest& t) {
  const fs::path broken = t.tmp_.path() / "quebrado.fbk";
  WriteFile(broken, std::string(4096, 'x'));
  const fs::path archive = t.folder_ / kArchiveName;
  MakeZip(archive, {{"CLI01_20180113.FBK", broken}});
  return t.Entry(archive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTurnFailureTest,
    ::testing::Values(
        FailureCase{
            "ExtractedFileMissing",
            [](ArchiveTurnTest& t) { return t.Entry(t.ZipBackup(kArchiveName, "OUTRO.FBK")); },
            "Arquivo {F}/CLI01_20180113.FBK não existe", "antigo", "(nenhum)"},
        FailureCase{"RestoreFails", BrokenBackup, "*", "antigo", "(nenhum)"},
        FailureCase{"ValidationFalse",
                    [](ArchiveTurnTest& t) {
                      // The query is valid but returns no row. It runs after the swap, so the new
                      // database stays live and the old one stays set aside; a failed validation
                      // does not move them back.
                      t.settings_.FB_SQL_VALIDACAO = "SELECT 1 FROM INFO_CLIENTE WHERE 1 = 0";
                      return t.Entry(t.ZipBackup(kArchiveName));
                    },
                    "Novo banco não está conectando, ou o sql de validação não é válido.", "novo",
                    "antigo"},
        FailureCase{"ValidationRaises",
                    [](ArchiveTurnTest& t) {
                      // A "database file" that is none.
                      const fs::path junk = t.tmp_.path() / "lixo.fdb";
                      // With no restore to reject it, the junk is moved in and is only noticed
                      // when the validation tries to open it. The good database is then the
                      // set-aside one.
                      WriteFile(junk, std::string(8192, 'x'));
                      const fs::path archive = t.folder_ / "CLI01_20180113_FDB.zip";
                      MakeZip(archive, {{"CLI01_20180113.FDB", junk}});
                      return t.Entry(archive, ArchiveKind::kDatabaseFile);
                    },
                    "*", "(inválido)", "antigo"},
        FailureCase{"MoveInFailsAndTheOldOneGoesBack",
                    [](ArchiveTurnTest& t) {
                      // Nothing under the name that would be moved in.
                      const fs::path archive = t.folder_ / "CLI01_20180113_FDB.zip";
                      // The turn looks for CLI01_20180113.FDB, which the archive does not hold. By
                      // then the live database has been moved aside, so it has to be moved back,
                      // leaving "antigo" live and no set-aside file.
                      MakeZip(archive, {{"OUTRO.FDB", t.templates_->newDatabase}});
                      return t.Entry(archive, ArchiveKind::kDatabaseFile);
                    },
                    "Não foi possível renomear o restore, voltando banco antigo para o nome "
                    "original",
                    "antigo", "(nenhum)"},
        FailureCase{"DatabaseFileArchiveWithoutItsMarkerIsNeverPutLive",
                    [](ArchiveTurnTest& t) {
                      // "_FDB.ZIP" does not match the marker: the archive itself would
                      // be the file that goes live.
                      const fs::path archive = t.folder_ / "CLI01_20180113_FDB.ZIP";
                      MakeZip(archive, {{"CLI01_20180113.FDB", t.templates_->newDatabase}});
                      return t.Entry(archive, ArchiveKind::kDatabaseFile);
                    },
                    "Arquivo {F}/CLI01_20180113_FDB.ZIP recusado: o arquivo extraído teria o "
                    "nome do próprio arquivo compactado",
                    "antigo", "(nenhum)"},
        FailureCase{"MoveInFailsAndTheOldOneCannotGoBack",
                    [](ArchiveTurnTest& t) {
                      // The set-aside name is taken: the live database cannot move
                      // aside, so the new one cannot move in, and nothing can move back.
                      WriteFile(t.SetAside(), "ocupado");
                      return t.Entry(t.ZipBackup(kArchiveName));
                    },
                    "Não foi possível renomear. Verifique", "antigo", "(inválido)"},
        FailureCase{"CatalogueStatementFails",
                    [](ArchiveTurnTest& t) {
                      // The trigger blocks updates only, so State() can still read the table. The
                      // catalogue is updated after the swap and the validation, hence "novo" live,
                      // with the old database kept because the turn never reached its clean-up.
                      t.catalogue_->Exec(
                          "CREATE TRIGGER bloqueia BEFORE UPDATE ON envio_autom FOR EACH ROW "
                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'catálogo bloqueado'");
                      return t.Entry(t.ZipBackup(kArchiveName));
                    },
                    "catálogo bloqueado", "novo", "antigo"},
        // Archives that would unpack or restore onto the live database itself.
        FailureCase{
            "RefusedBackupNamedAsTheDatabase",
            [](ArchiveTurnTest& t) { return t.Entry(t.ZipBackup("CLI01_FBK.zip", "CLI01.FBK")); },
            "*", "antigo", "(nenhum)"},
        FailureCase{"RefusedDatabaseFileNamedAsTheDatabase",
                    [](ArchiveTurnTest& t) {
                      // Without a date in the name, "CLI01_FDB.zip" leads to CLI01.FDB, which is
                      // the live database's own name.
                      const fs::path archive = t.folder_ / "CLI01_FDB.zip";
                      MakeZip(archive, {{"CLI01.FDB", t.templates_->newDatabase}});
                      return t.Entry(archive, ArchiveKind::kDatabaseFile);
                    },
                    "*", "antigo", "(nenhum)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveTurnTest, RefusalTouchesNothing) {
  PutLiveDatabase();
  const fs::path archive = folder_ / "CLI01_FDB.zip";
  MakeZip(archive, {{"CLI01.FDB", templates_->newDatabase}});
  const std::string error = Run(Entry(archive, ArchiveKind::kDatabaseFile));
  EXPECT_EQ(error, "Arquivo " + archive.string() +
                       " recusado: o arquivo extraído teria o nome do banco em uso " +
                       Live().string());
  // An empty log shows that the refusal comes before the first step, since even the extraction
  // announces itself with a line.
  EXPECT_TRUE(view_.log.empty()) << "nothing extracted, nothing logged";
  EXPECT_EQ(Marker(Live()), "antigo");
}

}  // namespace
