/*
 * Keeps one key per server in a text file that is read afresh on each call. Looking up a key scans
 * the lines for the server's entry. Remembering one rebuilds the whole text in memory with that
 * entry changed or added, then replaces the file, under a mutex shared by all objects of the
 * process.
 */
#include "platform/os/known_servers.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/os/file_replace.h"

namespace {

// One writer at a time: each write reads the file, changes one line and writes
// it whole.
std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

bool IsWord(const std::string& text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and count as blanks, refusing UTF-8
    // names.
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7F;
  });
}

// The file's lines; none when it does not exist.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::error_code ec;
  // Only a file known to be absent counts as empty. If the question itself fails, the open below
  // decides, so that an unreadable file is not taken for an empty one and overwritten.
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("Não foi possível ler o arquivo " + file.string() + ": " +
                             std::generic_category().message(errno));
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The server a line names, when it is a "<server> <key>" line.
std::optional<std::pair<std::string, std::string>> Entry(const std::string& line) {
  std::istringstream words(line);
  std::string server, key, more;
  // Exactly two words make an entry; a line with one, three or a leading # is left alone.
  if (!(words >> server >> key) || (words >> more) || server.front() == '#') return std::nullopt;
  return std::pair{server, key};
}

}  // namespace

KnownServers::KnownServers(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> KnownServers::KeyOf(const std::string& server) const {
  for (const std::string& line : ReadLines(file_)) {
    const auto entry = Entry(line);
    if (entry && entry->first == server) return entry->second;
  }
  return std::nullopt;
}

void KnownServers::Remember(const std::string& server, const std::string& key) {
  // A blank or line break would alter the line's structure, and a name starting with # would be
  // read back as a comment.
  if (!IsWord(server) || !IsWord(key) || server.front() == '#')
    throw std::invalid_argument("A server's name or key with a blank: " + server + " " + key);
  // Taken before reading: two writers starting from the same text would lose one's line.
  const std::lock_guard lock(FileMutex());
  std::string text;
  bool written = false;
  for (const std::string& line : ReadLines(file_)) {
    const auto entry = Entry(line);
    if (entry && entry->first == server) {
      // With lines "a 1", "b 2", "a 3", remembering 9 for a leaves "a 9", "b 2".
      if (written) continue;  // a second line of the same server goes
      text += server + " " + key + "\n";
      written = true;
    } else {
      text += line + "\n";
    }
  }
  if (!written) text += server + " " + key + "\n";
  if (!ReplaceFileContents(file_, text)) {
    throw std::runtime_error("Não foi possível gravar o arquivo " + file_.string() + ": " +
                             std::generic_category().message(errno));
  }
}
