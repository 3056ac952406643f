/*
 * Keeps small text records in one folder under the home, so that a later start can find what a
 * killed run left. An "execucao-" file marks an open run; a "turno-" file holds one archive's turn
 * as key=value lines. Writers go through WriteRecord, which replaces a file whole; readers list
 * the folder and pick files by prefix. The object holds only the folder's path, so the files are
 * the sole state.
 */
#include "sync/run_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/os/file_replace.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunPrefix = "execucao-";
constexpr const char* kTurnPrefix = "turno-";

/// The fields of a turn record, in the order they are written.
struct Field {
  const char* key;
  std::string TurnRecord::*member;
};
// WriteTurn and Turns both walk this table, so a field added here is written and read back alike.
// After a key is renamed, records already on disk read that field as empty.
constexpr Field kFields[] = {
    {"phase", &TurnRecord::phase},
    {"run", &TurnRecord::runId},
    {"upload", &TurnRecord::archiveId},
    {"entity", &TurnRecord::entityId},
    {"system", &TurnRecord::systemId},
    {"archive", &TurnRecord::archivePath},
    {"extracted", &TurnRecord::extractedFile},
    {"live", &TurnRecord::databasePath},
    {"aside", &TurnRecord::setAsidePath},
    {"new", &TurnRecord::newPath},
    {"restore", &TurnRecord::restoreTemp},
};

/// Ids become file names: only digits, so no id can name another file.
bool IsId(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string RecordError(const fs::path& file, int error) {
  return "Não foi possível gravar o registro de recuperação " + file.string() + ": " +
         std::strerror(error);
}

}  // namespace

RunJournal::RunJournal(const fs::path& home) : folder_(home / "em-andamento") {}

void RunJournal::WriteRecord(const fs::path& file, const std::string& text) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) throw std::runtime_error(RecordError(file, ec.value()));

  // A new file beside the record, flushed, renamed over it, and the folder
  // flushed: a kill leaves the old record or the new one, never a cut one.
  if (!ReplaceFileContents(file, text)) throw std::runtime_error(RecordError(file, errno));
}

void RunJournal::OpenRun(const std::string& runId) const {
  if (!IsId(runId)) throw std::runtime_error("Id de execução inválido: " + runId);
  WriteRecord(folder_ / (kRunPrefix + runId), "run=" + runId + "\n");
}

void RunJournal::CloseRun(const std::string& runId) const noexcept {
  // OpenRun refuses such an id, so there is no record to remove. A failed removal is dropped with
  // `ec`.
  if (!IsId(runId)) return;
  std::error_code ec;
  fs::remove(folder_ / (kRunPrefix + runId), ec);
}

std::vector<std::string> RunJournal::OpenRuns() const {
  std::vector<std::string> ids;
  std::error_code ec;
  // With `ec` given, a folder that does not exist yet yields an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kRunPrefix, 0) != 0) continue;
    // "execucao-12" gives "12"; "execucao-12.x" fails IsId and is skipped.
    const std::string id = name.substr(std::strlen(kRunPrefix));
    if (IsId(id)) ids.push_back(id);
  }
  return ids;
}

void RunJournal::WriteTurn(TurnRecord& record) const {
  if (!IsId(record.runId) || !IsId(record.archiveId)) {
    throw std::runtime_error("Registro de recuperação sem ids válidos");
  }
  std::string text;
  for (const Field& f : kFields) {
    const std::string& value = record.*f.member;
    // Paths with line breaks cannot be written line by line; the download and the
    // settings refuse such names long before a turn gets here.
    if (value.find_first_of("\r\n", 0) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw std::runtime_error("Caminho com caracteres de controle: " + value);
    }
    text += std::string(f.key) + "=" + value + "\n";
  }
  // Run 12 and upload 345 give "turno-12-345", so writing a later phase of the same turn replaces
  // its record. The name is set before the write, so RemoveTurn can find the file even if the
  // write throws.
  record.file = folder_ / (kTurnPrefix + record.runId + "-" + record.archiveId);
  WriteRecord(record.file, text);
}

void RunJournal::RemoveTurn(const TurnRecord& record) const noexcept {
  if (record.file.empty()) return;
  std::error_code ec;
  fs::remove(record.file, ec);
  SyncFolder(folder_);
}

std::vector<TurnRecord> RunJournal::Turns(std::vector<fs::path>* unreadable) const {
  std::vector<TurnRecord> records;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (entry.path().filename().string().rfind(kTurnPrefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
      // Splits at the first "=" only, so a path that itself holds "=" comes back whole.
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    TurnRecord record;
    // A key missing from the file reads as empty.
    for (const Field& f : kFields) record.*f.member = values[f.key];
    record.file = entry.path();
    const bool known =
        record.phase == "restore" || record.phase == "swap" || record.phase == "mark";
    // Reading to the end sets eof; a file that could not be opened, or whose reading broke off,
    // lacks it.
    if (!in.eof() || !known || !IsId(record.runId) || !IsId(record.archiveId) ||
        record.databasePath.empty()) {
      if (unreadable) unreadable->push_back(entry.path());
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool RunJournal::Empty() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    // Goes by prefix alone: even a record that Turns would reject makes the journal non-empty.
    const std::string name = entry.path().filename().string();
    if (name.rfind(kRunPrefix, 0) == 0 || name.rfind(kTurnPrefix, 0) == 0) return false;
  }
  return true;
}
