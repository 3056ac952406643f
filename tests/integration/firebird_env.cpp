/*
 * Makes Firebird databases, backups and archives for the integration tests, mostly by running the
 * tools isql-fb, gbak and zip through RunTool, which turns a failing exit status into an
 * exception. The connection details come from the environment as a FirebirdServer, which is then
 * passed to each helper that talks to the server. The server gets paths just as the tests use
 * them, and both touch the same files, so they must share one file system. MarkerAt reads back
 * what CreateDatabase wrote, which tells a test which database now lies at a path.
 */
#include "integration/firebird_env.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "fixtures/archive_files.h"
#include "integration/child_process.h"

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset: an empty FB_TEST_PORT still gives the default port, and an
// empty FB_TEST_HOST means there is no server.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

/// Runs a tool of the machine and throws with its output when it fails.
void RunTool(const fs::path& exe, const std::vector<std::string>& args, const fs::path& outDir) {
  ChildProcess child(exe, args, {}, outDir);
  const int status = child.Wait(std::chrono::seconds(300));
  if (status != 0) {
    throw std::runtime_error(exe.string() + " failed (" + std::to_string(status) +
                             "): " + child.Stdout() + child.Stderr());
  }
}

// gbak's -se option takes this form, for example localhost/3052:service_mgr.
std::string ServiceManager(const FirebirdServer& s) {
  return s.host + "/" + s.port + ":service_mgr";
}

}  // namespace

void FirebirdServer::ApplyTo(TVariaveis& settings) const {
  settings.FB_HOST = host;
  settings.FB_PORT = port;
  settings.FB_USER = user;
  settings.FB_PASS = password;
}

std::optional<FirebirdServer> FirebirdFromEnvironment() {
  const auto host = Env("FB_TEST_HOST");
  if (!host) return std::nullopt;
  return FirebirdServer{*host, Env("FB_TEST_PORT").value_or("3052"),
                        Env("FB_TEST_USER").value_or("SYSDBA"),
                        Env("FB_TEST_PASSWORD").value_or("")};
}

// The script lies beside the database and is removed only after isql succeeds, since RunTool
// throws before that otherwise. The marker and the path go into quoted SQL literals unchanged, so
// they must hold no single quote, and NOME takes at most 50 characters.
void CreateDatabase(const FirebirdServer& server, const fs::path& database,
                    const std::string& marker, int extraRows) {
  const fs::path script = database.string() + ".sql";
  std::string sql = "create database '" + server.host + "/" + server.port + ":" +
                    database.string() + "' user '" + server.user + "' password '" +
                    server.password +
                    "';\n"
                    "create table INFO_CLIENTE (ID integer, NOME varchar(50));\n"
                    "insert into INFO_CLIENTE values (1, '" +
                    marker +
                    "');\n"
                    "create table DADOS (ID integer not null primary key, TXT varchar(200));\n"
                    "commit;\n";
  if (extraRows > 0) {
    // The block has semicolons of its own, so ^ ends statements until it is complete. IDs count
    // from 0: extraRows = 3 inserts 0, 1 and 2.
    sql +=
        "set term ^;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < " +
        std::to_string(extraRows) +
        ") do begin\n"
        "    insert into DADOS values (:i, 'linha de dados ' || :i || ' com um texto de "
        "exemplo');\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n";
  }
  WriteFile(script, sql);
  // Without -bail isql would go on after a failed statement and could leave a half-filled
  // database.
  RunTool("/usr/bin/isql-fb", {"-q", "-bail", "-i", script.string()}, database.parent_path());
  fs::remove(script);
}

// With -se the server itself reads the database and writes the backup, so its account needs access
// to both folders.
void BackUp(const FirebirdServer& server, const fs::path& database, const fs::path& backup) {
  RunTool("/usr/bin/gbak",
          {"-b", "-se", ServiceManager(server), "-user", server.user, "-password", server.password,
           database.string(), backup.string()},
          backup.parent_path());
}

void RestoreWithGbak(const FirebirdServer& server, const fs::path& backup, const fs::path& database,
                     bool verbose) {
  std::vector<std::string> args{"-c",        "-se",       ServiceManager(server), "-user",
                                server.user, "-password", server.password};
  if (verbose) args.push_back("-v");
  // The file names follow the options, source first. With -c gbak creates the target and refuses
  // one that already exists.
  args.push_back(backup.string());
  args.push_back(database.string());
  RunTool("/usr/bin/gbak", args, database.parent_path());
}

void DamageRecord(const fs::path& database, const std::string& recordText) {
  // A record is stored packed: a few control bytes, then runs of its bytes. The
  // control bytes just before the text are the record's own (its header lies
  // further back), so the damage is found as a record error, not as a lost version.
  constexpr std::size_t kControlBytes = 8;
  std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The first match is taken. A match at offset 4100 has bytes 4092 to 4099 overwritten and the
  // text itself left alone; one below offset 8 has no room for control bytes before it.
  const auto at = bytes.find(recordText);
  if (at == std::string::npos || at < kControlBytes) {
    throw std::runtime_error("no record holds \"" + recordText + "\" in " + database.string());
  }
  file.clear();
  // A file stream that has been reading must seek before it may write.
  file.seekp(static_cast<std::streamoff>(at - kControlBytes));
  file.write(std::string(kControlBytes, '\xFF').data(), kControlBytes);
  if (!file) throw std::runtime_error("cannot damage " + database.string());
}

std::string MarkerAt(const FirebirdServer& server, const fs::path& path) {
  if (!fs::exists(path)) return "(nenhum)";
  FbConnection connection;
  // Only the opening is guarded: a query that fails, say because INFO_CLIENTE is missing, throws
  // to the caller.
  try {
    connection.Open(server.Params(path));
  } catch (const FirebirdError&) {
    return "(inválido)";
  }
  // A database with some other marker gives "(sem marca)", so a new marker in a test must be added
  // here.
  for (const char* marker : {"antigo", "novo", "a", "b"}) {
    if (connection.QueryReturnsRow(std::string("SELECT 1 FROM INFO_CLIENTE WHERE NOME = '") +
                                   marker + "'")) {
      return marker;
    }
  }
  return "(sem marca)";
}

bool HasOtherAttachments(const FirebirdServer& server, const fs::path& database) {
  FbConnection connection;
  connection.Open(server.Params(database));
  // The system flag leaves out the engine's own background attachments, which would otherwise look
  // like other users.
  return connection.QueryReturnsRow(
      "SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
      "AND MON$SYSTEM_FLAG = 0");
}

void MakeZip(const fs::path& archive, const ArchiveContents& contents) {
  // zip stores files under their own names: give them the wanted names first.
  const fs::path staging = archive.string() + ".staging";
  fs::create_directories(staging);
  // With -j zip drops the folders, so each entry bears just the name of its staged copy.
  std::vector<std::string> args{"-q", "-j", archive.string()};
  for (const auto& [name, source] : contents) {
    fs::copy_file(source, staging / name, fs::copy_options::overwrite_existing);
    args.push_back((staging / name).string());
  }
  RunTool("/usr/bin/zip", args, staging);
  fs::remove_all(staging);
}

void MakeRar(const fs::path& archive, const ArchiveContents& contents) {
  std::vector<ArchiveEntry> entries;
  for (const auto& [name, source] : contents) entries.push_back({name, ReadFileBytes(source)});
  WriteStoredRar(archive, entries);
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This one check covers a failed opening too, because the stream keeps its error state through
  // the write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}
