/*
 * Sets up and takes down the surroundings of a whole synchronization run, and gives tests the
 * helpers to stage uploads and read back what a run left. SetUp first checks that the servers are
 * there, then makes the folders, gathers the settings in ini_, writes them out, stores the FTP
 * settings in the catalogue and resets the parent server's answer. Later Ini calls change ini_
 * alone, so WriteConfig has to run again before the core reads the file. Folders and settings
 * belong to one scene, while the costly Firebird files sit in function-local statics that later
 * tests reuse.
 */
#include "integration/run_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/funcoes.h"
#include "fixtures/scoped_env.h"
#include "integration/loopback.h"

namespace fs = std::filesystem;

namespace {

// The databases and backups every scene draws on, made once per test program.
struct Templates {
  // The three paths below lie inside this folder, so it has to live as long as they are used.
  TempFolder folder;
  fs::path oldDatabase;    // "antigo"
  fs::path goodBackup;     // of a database marked "novo"
  fs::path failingBackup;  // of a database marked "a"

  // The databases "novo" and "a" serve only as sources for the backups, which is why they get no
  // field.
  explicit Templates(const FirebirdServer& server) {
    oldDatabase = folder.path() / "antigo.fdb";
    CreateDatabase(server, oldDatabase, "antigo");
    const fs::path good = folder.path() / "novo.fdb";
    const fs::path failing = folder.path() / "a.fdb";
    CreateDatabase(server, good, "novo");
    CreateDatabase(server, failing, "a");
    goodBackup = folder.path() / "novo.fbk";
    failingBackup = folder.path() / "a.fbk";
    BackUp(server, good, goodBackup);
    BackUp(server, failing, failingBackup);
  }
  static const Templates& Get(const FirebirdServer& server) {
    // Built on the first call with that call's server; later calls ignore their argument. If the
    // constructor throws, the next call tries again.
    static const Templates templates(server);
    return templates;
  }
};

}  // namespace

void RunScene::SetUp() {
  if (!catalogue_.Available() || !ftp_.Available()) return;  // marked skipped already
  const auto firebird = FirebirdFromEnvironment();
  if (!firebird) GTEST_SKIP() << "No test Firebird server (scripts/services/firebird.sh)";
  firebird_ = *firebird;
  parentPort_ = EnvOrEmpty("PARENT_PORT");
  if (EnvOrEmpty("PARENT_HOST").empty() || parentPort_.empty() || EnvOrEmpty("PARENT_SALT").empty())
    GTEST_SKIP() << "No parent-server stand-in (scripts/services/parent-server.sh)";

  home_ = tmp_.Make("home");
  target_ = tmp_.Make("destino");
  // The account's key folder of this process: config.ini holds plain values only,
  // but nothing of the test may touch the real account's files.
  configHome_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", tmp_.Make("config").string());

  const MySqlParams db = catalogue_.Params();
  Ini("CONFIG", "ID_SISTEMAS", "1");
  Ini("CONFIG", "INTERVALO_DIAS", "0");
  Ini("CONFIG", "HOST", EnvOrEmpty("PARENT_HOST"));
  Ini("CONFIG", "PORT", parentPort_);
  Ini("CONFIG", "USER", EnvOrEmpty("PARENT_USER"));
  Ini("CONFIG", "DELAY_ACTIVE", "True");
  Ini("CONFIG", "HOUR_START", "22:00");
  Ini("CONFIG", "ACCESS_SALT", EnvOrEmpty("PARENT_SALT"));
  Ini("MYSQL_BACKUP", "HOST", db.host);
  Ini("MYSQL_BACKUP", "USER", db.user);
  Ini("MYSQL_BACKUP", "PASS", db.password);
  Ini("MYSQL_BACKUP", "PORT", db.port);
  Ini("MYSQL_BACKUP", "DATABASE", db.database);
  // The test servers' certificates come from the test CA: with it trusted the
  // catalogue's TLS (Auto) verifies, and nothing is trusted on first use.
  if (!EnvOrEmpty("CATALOGUE_CA_FILE").empty())
    Ini("CONFIG", "CA_FILE", EnvOrEmpty("CATALOGUE_CA_FILE"));
  Ini("FIREBIRD", "HOST", firebird_.host);
  Ini("FIREBIRD", "USER", firebird_.user);
  Ini("FIREBIRD", "PASS", firebird_.password);
  Ini("FIREBIRD", "PORT", firebird_.port);
  Ini("FIREBIRD", "SQL_VALIDACAO", kValidation);
  Ini("FIREBIRD", "VERBOSE", "False");
  Ini("EMAIL", "ACTIVE", "False");
  Ini("TARGET", "PATH", target_.string());
  // A config.ini is in place from here on, even for a test that changes no key.
  WriteConfig();

  // The row must have ID 1, because UseFtpServer updates that row. The password goes in as
  // converted by ConvertStringBase31, not as plain text.
  catalogue_.Exec(
      "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, CAMINHO) "
      "VALUES (1, ?, ?, ?, '1', '')",
      {ftp_.Server(), ftp_.User(), TFuncoes::ConvertStringBase31(ftp_.Password())});
  ParentAnswers({});
}

void RunScene::TearDown() {
  // GoogleTest calls TearDown even after a skipped SetUp. The port is still empty when SetUp
  // returned before reading it, and std::stoi would throw on that.
  if (!parentPort_.empty()) PostParentControl(std::stoi(parentPort_), "{}");
}

// A repeated key overwrites the earlier value, so a test can override what SetUp chose.
void RunScene::Ini(const std::string& section, const std::string& key, const std::string& value) {
  ini_[section][key] = value;
}

void RunScene::WriteConfig() const {
  // Binary mode keeps the explicit "\r\n" from being translated, and truncation drops the text of
  // an earlier write.
  std::ofstream out(home_ / "config.ini", std::ios::binary | std::ios::trunc);
  for (const auto& [section, keys] : ini_) {
    out << "[" << section << "]\r\n";
    for (const auto& [key, value] : keys) out << key << "=" << value << "\r\n";
    out << "\r\n";
  }
  // A stream error sticks, so this one check also catches a failed open.
  if (!out) throw std::runtime_error("cannot write config.ini");
}

void RunScene::UseFtpServer(const std::string& hostPort) {
  catalogue_.Exec("UPDATE bkp_config SET SERVIDORFTP = ? WHERE ID = 1", {hostPort});
}

void RunScene::ParentAnswers(const std::vector<int>& entities) {
  nlohmann::json rows = nlohmann::json::array();
  for (const int entity : entities) rows.push_back({{"ENT_CODIGO", entity}});
  // For entities 10 and 20 the body is {"result":[[{"ENT_CODIGO":10},{"ENT_CODIGO":20}]]}; for
  // none it is {"result":[[]]}. The explicit array() call guarantees the outer of the two array
  // levels.
  ParentAnswers(200, nlohmann::json{{"result", nlohmann::json::array({rows})}}.dump());
}

void RunScene::ParentAnswers(int status, const std::string& body) {
  const std::string control = nlohmann::json{{"status", status}, {"body", body}}.dump();
  // The 200 is the status of the control request itself; the `status` argument, say 500, travels
  // inside `control`. The port comes from parentPort_, so this still works when a test points PORT
  // in config.ini elsewhere. A failed ASSERT leaves only this function, not the calling test.
  ASSERT_EQ(PostParentControl(std::stoi(parentPort_), control).status, 200);
}

std::string RunScene::AddUpload(int entity, int system, const std::string& file, int corrupted) {
  // The pair's last synchronization, three days ago: only a pair with one is due.
  catalogue_.Exec(
      "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
      "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES "
      "(?, ?, 'antiga', 'antigo_FBK.zip', '2023-12-01 10:00:00', 0, 1, "
      "TIMESTAMP(CURDATE() - INTERVAL 3 DAY, '12:00:00'))",
      {std::int64_t{entity}, std::int64_t{system}});
  catalogue_.Exec(
      "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
      "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES (?, ?, ?, ?, "
      "'2024-01-01 10:00:00', ?, 0)",
      {std::int64_t{entity}, std::int64_t{system}, ftp_.Folder(), file, std::int64_t{corrupted}});
  // The highest ID is that of the pending row because it is inserted last; swapping the two
  // inserts would return the history row.
  return catalogue_.Query("SELECT MAX(ID) AS ID FROM envio_autom").Field(0, "ID");
}

void RunScene::PutZippedBackup(const std::string& file, const fs::path& backup) const {
  // "CLI10_20240101_FBK.zip" unpacks to "CLI10_20240101.FBK".
  std::string inside = file;
  // `file` must contain "_FBK.zip": otherwise rfind gives npos and replace throws
  // std::out_of_range.
  inside.replace(inside.rfind("_FBK.zip"), std::string("_FBK.zip").size(), ".FBK");
  const fs::path archive = ftp_.OnDisk(ftp_.Folder() + "/" + file);
  fs::create_directories(archive.parent_path());
  MakeZip(archive, {{inside, backup}});
}

fs::path RunScene::PutLiveDatabase(int entity, const std::string& name) const {
  const fs::path live = EntityFolder(entity) / name;
  fs::create_directories(live.parent_path());
  // Without an overwrite option copy_file throws when the target exists, so a name can be put once
  // per entity. Working on a copy keeps the shared template unchanged.
  fs::copy_file(Templates::Get(firebird_).oldDatabase, live);
  return live;
}

fs::path RunScene::EntityFolder(int entity) const { return target_ / std::to_string(entity); }

std::string RunScene::Marker(const fs::path& path) const { return MarkerAt(firebird_, path); }

std::vector<fs::path> RunScene::FilesIn(const fs::path& folder, const std::string& prefix,
                                        const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With `ec` a folder that does not exist gives an empty result instead of an exception.
  // Subfolders are matched by name just like files.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length check keeps prefix and suffix from sharing characters and the subtraction from
    // wrapping. With "bkp_" and "_CLI10.FDB", the name "bkp_CLI10.FDB" has 13 characters where 14
    // are needed, so it does not match.
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes an index into the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

fs::path RunScene::GoodBackup() const { return Templates::Get(firebird_).goodBackup; }
fs::path RunScene::FailingBackup() const { return Templates::Get(firebird_).failingBackup; }

fs::path RunScene::BackupWithRows(int rows) const {
  struct Made {
    TempFolder folder;
    std::map<int, fs::path> backups;
  };
  static Made made;
  // A size asked for the first time gets an empty path here, which marks it as not made yet.
  fs::path& backup = made.backups[rows];
  if (backup.empty()) {
    const std::string name = "linhas-" + std::to_string(rows);
    const fs::path database = made.folder.path() / (name + ".fdb");
    CreateDatabase(firebird_, database, "novo", rows);
    const fs::path file = made.folder.path() / (name + ".fbk");
    BackUp(firebird_, database, file);
    // The backup is all that later calls need, so the larger database does not stay on disk.
    fs::remove(database);
    // Set last: if a step above throws, the path stays empty and the next call does not return an
    // unfinished backup.
    backup = file;
  }
  return backup;
}

MySqlResult RunScene::RunRows() {
  // SemMensagem is "1" for a NULL message, which lets a test tell NULL from an empty text.
  return catalogue_.Query(
      "SELECT id, DataHoraInicio, DataHoraFinal, Status, Entidades, MensagemErro, "
      "MensagemErro IS NULL AS SemMensagem, QtdeArquivos FROM contingencia ORDER BY id");
}

MySqlResult RunScene::DetailRows() {
  return catalogue_.Query(
      "SELECT Id_contingencia, Id_backup, Status, MensagemErro, MensagemErro IS NULL AS "
      "SemMensagem FROM contingencia_detalhe ORDER BY id");
}

void RunScene::ClearUploadsAndRuns() {
  // bkp_config is left alone, so the FTP settings still hold for the next case.
  catalogue_.Exec("DELETE FROM envio_autom");
  catalogue_.Exec("DELETE FROM contingencia");
  catalogue_.Exec("DELETE FROM contingencia_detalhe");
}

std::string RunScene::UploadState(const std::string& id) {
  return catalogue_.Query("SELECT SINC_CONTINGENCIA FROM envio_autom WHERE ID = ?", {id})
      .Field(0, "SINC_CONTINGENCIA");
}

std::map<std::string, std::string> RunScene::ChildEnvironment() const {
  // These folders are separate from the "config" folder that configHome_ sets for the test
  // process.
  return {{"XDG_CONFIG_HOME", tmp_.Make("child-config").string()},
          {"XDG_RUNTIME_DIR", tmp_.Make("child-runtime").string()}};
}

std::string RetryHourAt(const DateTime& t) {
  // The remainder wraps past midnight: 23:50 is 1430 minutes, plus 15 is 1445, which leaves 5 and
  // gives "00:05". Seconds are dropped, so 21:50:30 gives "22:05".
  const int minutes = (t.hour * 60 + t.minute + 15) % (24 * 60);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

bool ContainsBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
  // Lines must match whole and in order; for a log held newest first, the block is written newest
  // first too. An empty block is found in any non-empty list, but not in an empty one.
  return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ContainsPart(const std::vector<std::string>& lines, const std::string& part) {
  // An empty `part` matches any line, yet the result is still false when there are no lines.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::string FileText(const fs::path& file) {
  // Binary mode keeps "\r\n" as stored, so tests can compare line ends exactly. If the open fails,
  // the iterators meet at once and the text is empty.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
