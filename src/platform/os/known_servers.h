#pragma once
// The keys of servers trusted on first use, kept the way SSH keeps its known
// hosts: a server whose certificate no trusted authority vouches for is accepted
// with the key it showed the first time, and from then on with that key only.
//
// One line per server: "<server> <key>", e.g.
//   ftp://arquivos.example:21 sha256//n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=
// Other lines (comments, blank lines) are kept as they stand. Deleting a server's
// line makes the next connection trust its key anew.

#include <filesystem>
#include <optional>
#include <string>

class KnownServers {
 public:
  explicit KnownServers(std::filesystem::path file);

  const std::filesystem::path& File() const { return file_; }

  /// The key remembered for `server`, if any. A missing file knows no server.
  /// Throws std::runtime_error with the user's text when the file cannot be read.
  std::optional<std::string> KeyOf(const std::string& server) const;

  /// Remembers `key` for `server`, in place of a key remembered before. The file
  /// is replaced whole (a kill leaves the old file or the new one) and made with
  /// mode 0600; concurrent calls of this process do not lose each other's lines.
  /// Throws std::invalid_argument when either text is empty or holds a blank or a
  /// control character, std::runtime_error with the user's text when the file
  /// cannot be read or written.
  void Remember(const std::string& server, const std::string& key);

 private:
  std::filesystem::path file_;
};
