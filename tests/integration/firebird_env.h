#pragma once
// The test Firebird server and the files tests make with it: small databases with
// an INFO_CLIENTE table whose one row carries a marker ("antigo", "novo"), their
// backups (made by the server's own gbak), and ZIP and RAR archives holding them.
//
// The server comes from the environment: FB_TEST_HOST, FB_TEST_PORT, FB_TEST_USER
// and FB_TEST_PASSWORD, as printed by scripts/services/firebird.sh env. Without
// them, FirebirdFromEnvironment() gives nothing and the tests mark themselves
// skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/firebird/fb_connection.h"
#include "settings/variaveis.h"

struct FirebirdServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;

  FbConnectionParams Params(const std::filesystem::path& database) const {
    return {host, port, user, password, database.string()};
  }
  /// Gives the settings the server's address and account.
  void ApplyTo(TVariaveis& settings) const;
};

std::optional<FirebirdServer> FirebirdFromEnvironment();

/// Creates `database` on the server with INFO_CLIENTE (ID, NOME) holding the row
/// (1, marker), and `extraRows` rows of a second table DADOS. Throws on failure.
void CreateDatabase(const FirebirdServer& server, const std::filesystem::path& database,
                    const std::string& marker, int extraRows = 0);
/// Backs `database` up into `backup` through the server.
void BackUp(const FirebirdServer& server, const std::filesystem::path& database,
            const std::filesystem::path& backup);
/// Restores `backup` into `database` with the server's own gbak -se (-v when
/// `verbose`). Throws when gbak fails.
void RestoreWithGbak(const FirebirdServer& server, const std::filesystem::path& backup,
                     const std::filesystem::path& database, bool verbose);

/// Damages one record of `database` (a file no server has open) in place: the
/// bytes that tell how the record holding `recordText` is packed are overwritten,
/// so the engine can no longer unpack it. Every other record stays readable.
/// Throws when the text is not in the file.
void DamageRecord(const std::filesystem::path& database, const std::string& recordText);

/// The marker the database at `path` holds; "(nenhum)" when no file is there,
/// "(inválido)" when the server cannot open it.
std::string MarkerAt(const FirebirdServer& server, const std::filesystem::path& path);

/// True when someone else than the asking connection is attached to the database.
bool HasOtherAttachments(const FirebirdServer& server, const std::filesystem::path& database);

/// Files to pack: the name inside the archive and the file whose bytes it gets.
using ArchiveContents = std::vector<std::pair<std::string, std::filesystem::path>>;

/// A ZIP archive made by the zip tool.
void MakeZip(const std::filesystem::path& archive, const ArchiveContents& contents);
/// A RAR (version 4) archive with the files stored uncompressed.
void MakeRar(const std::filesystem::path& archive, const ArchiveContents& contents);

/// Writes `bytes` to a new file.
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
