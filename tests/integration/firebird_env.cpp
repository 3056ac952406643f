#include "integration/firebird_env.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "integration/child_process.h"

namespace fs = std::filesystem;

namespace {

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

std::string ServiceManager(const FirebirdServer& s) {
  return s.host + "/" + s.port + ":service_mgr";
}

std::uint32_t Crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

/// A RAR 4 block: its CRC (low 16 bits of the CRC-32 of the rest) and the rest.
std::string Block(const std::string& rest) {
  std::string block;
  Put16(block, Crc32(rest) & 0xFFFF);
  return block + rest;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  RunTool("/usr/bin/isql-fb", {"-q", "-bail", "-i", script.string()}, database.parent_path());
  fs::remove(script);
}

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
  args.push_back(backup.string());
  args.push_back(database.string());
  RunTool("/usr/bin/gbak", args, database.parent_path());
}

std::string MarkerAt(const FirebirdServer& server, const fs::path& path) {
  if (!fs::exists(path)) return "(nenhum)";
  FbConnection connection;
  try {
    connection.Open(server.Params(path));
  } catch (const FirebirdError&) {
    return "(inválido)";
  }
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
  return connection.QueryReturnsRow(
      "SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
      "AND MON$SYSTEM_FLAG = 0");
}

void MakeZip(const fs::path& archive, const ArchiveContents& contents) {
  // zip stores files under their own names: give them the wanted names first.
  const fs::path staging = archive.string() + ".staging";
  fs::create_directories(staging);
  std::vector<std::string> args{"-q", "-j", archive.string()};
  for (const auto& [name, source] : contents) {
    fs::copy_file(source, staging / name, fs::copy_options::overwrite_existing);
    args.push_back((staging / name).string());
  }
  RunTool("/usr/bin/zip", args, staging);
  fs::remove_all(staging);
}

void MakeRar(const fs::path& archive, const ArchiveContents& contents) {
  std::string out = "Rar!\x1A\x07";
  out += '\0';  // the marker block
  {
    std::string rest;
    rest += static_cast<char>(0x73);  // archive header
    Put16(rest, 0);                   // flags
    Put16(rest, 13);                  // header size
    Put16(rest, 0);
    Put32(rest, 0);
    out += Block(rest);
  }
  for (const auto& [name, source] : contents) {
    const std::string data = ReadAll(source);
    std::string rest;
    rest += static_cast<char>(0x74);  // file header
    Put16(rest, 0x8000);              // data follows the header
    Put16(rest, static_cast<std::uint32_t>(32 + name.size()));
    Put32(rest, static_cast<std::uint32_t>(data.size()));  // packed size
    Put32(rest, static_cast<std::uint32_t>(data.size()));  // unpacked size
    rest += static_cast<char>(3);                          // made on Unix
    Put32(rest, Crc32(data));
    Put32(rest, (44u << 25) | (1u << 21) | (13u << 16));  // 2024-01-13, DOS date
    rest += static_cast<char>(20);                        // version needed: 2.0
    rest += static_cast<char>(0x30);                      // stored
    Put16(rest, static_cast<std::uint32_t>(name.size()));
    Put32(rest, 0100644);  // Unix mode
    rest += name;
    out += Block(rest) + data;
  }
  {
    std::string rest;
    rest += static_cast<char>(0x7B);  // end of archive
    Put16(rest, 0x4000);
    Put16(rest, 7);
    out += Block(rest);
  }
  WriteFile(archive, out);
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}
