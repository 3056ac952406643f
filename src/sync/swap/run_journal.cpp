#include "sync/swap/run_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/os/file_move.h"
#include "platform/os/file_replace.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunPrefix = "execucao-";
constexpr const char* kRunStartPrefix = "inicio-";
constexpr const char* kTurnPrefix = "turno-";
constexpr const char* kSetAsideSuffix = ".invalido";

// The form of the records this program writes. A record of another form (another
// version's) is never acted on; records written before the line existed have the
// form of version 1.
constexpr const char* kVersionKey = "version";
constexpr const char* kVersion = "1";

// No record of this program comes near this size (an entity list of thousands of
// codes included); a bigger file is not one of them.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;

/// The fields of a turn record, in the order they are written.
struct Field {
  const char* key;
  std::string TurnRecord::*member;
};
// The phase comes first, before these.
constexpr const char* kPhaseKey = "phase";
constexpr Field kFields[] = {
    {"run", &TurnRecord::runId},           {"upload", &TurnRecord::archiveId},
    {"entity", &TurnRecord::entityId},     {"system", &TurnRecord::systemId},
    {"archive", &TurnRecord::archivePath}, {"extracted", &TurnRecord::extractedFile},
    {"live", &TurnRecord::databasePath},   {"aside", &TurnRecord::setAsidePath},
    {"new", &TurnRecord::newPath},         {"restore", &TurnRecord::restoreTemp},
};

constexpr std::pair<TurnPhase, const char*> kPhaseTexts[] = {
    {TurnPhase::kRestore, "restore"},
    {TurnPhase::kSwap, "swap"},
    {TurnPhase::kMark, "mark"},
};

const char* PhaseText(TurnPhase phase) {
  for (const auto& [p, text] : kPhaseTexts) {
    if (p == phase) return text;
  }
  return "";
}

std::optional<TurnPhase> PhaseOf(const std::string& text) {
  for (const auto& [p, phaseText] : kPhaseTexts) {
    if (text == phaseText) return p;
  }
  return std::nullopt;
}

/// Ids become file names: only digits, so no id can name another file.
bool IsId(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// "yyyy-mm-dd hh:nn:ss", digits where the pattern has letters.
bool IsCatalogueTime(const std::string& text) {
  const std::string pattern = "dddd-dd-dd dd:dd:dd";
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

/// The digits of a catalogue time: the part of a run start record's name.
std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (IsDigit(c)) digits += c;
  }
  return digits;
}

/// An entity list as the run stores it: the parent server's codes joined by ", ",
/// on one line. Only ever a bound value of a query, so any other text will do.
bool IsEntityList(const std::string& text) {
  return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool IsSetAside(const std::string& name) {
  const std::string suffix = kSetAsideSuffix;
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The records of one kind in the folder: names that begin with `prefix`, except
/// those set aside.
std::vector<fs::path> RecordFiles(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && !IsSetAside(name)) files.push_back(entry.path());
  }
  return files;
}

/// The fields of a record file, or why it cannot be read as one. Every field of
/// `keys` must be there once, and nothing else: a field missing or a last line
/// without its end is a record cut short; an unknown or repeated field is garbage.
struct Fields {
  std::map<std::string, std::string> values;
  std::string problem;
};
Fields ReadFields(const fs::path& file, const std::set<std::string>& keys, bool versionRequired) {
  Fields fields;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) {
    fields.problem = "não é um arquivo comum";
    return fields;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    fields.problem = "não pôde ser lido";
    return fields;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRecordBytes) {
    fields.problem = "registro grande demais";
    return fields;
  }
  if (text.empty() || text.back() != '\n') {
    fields.problem = "registro incompleto";
    return fields;
  }
  if (text.find('\0') != std::string::npos || text.find('\r') != std::string::npos) {
    fields.problem = "registro ilegível";
    return fields;
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const auto eq = line.find('=');
    const std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
    if ((key != kVersionKey && keys.count(key) == 0) || fields.values.count(key) != 0) {
      fields.problem = "registro ilegível";
      return fields;
    }
    fields.values[key] = line.substr(eq + 1);
  }
  const auto version = fields.values.find(kVersionKey);
  if (version == fields.values.end() ? versionRequired : version->second != kVersion) {
    fields.problem = "versão desconhecida do registro";
    return fields;
  }
  for (const std::string& key : keys) {
    if (fields.values.count(key) == 0) {
      fields.problem = "registro incompleto";
      return fields;
    }
  }
  return fields;
}

std::string RecordError(const fs::path& file, int error) {
  return "Não foi possível gravar o registro de recuperação " + file.string() + ": " +
         std::strerror(error);
}

std::string VersionLine() { return std::string(kVersionKey) + "=" + kVersion + "\n"; }

void RemoveRecord(const fs::path& folder, const fs::path& file) noexcept {
  std::error_code ec;
  fs::remove(file, ec);
  SyncFolder(folder);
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

void RunJournal::RecordRunStart(const std::string& start, const std::string& entities) const {
  if (!IsCatalogueTime(start) || !IsEntityList(entities)) {
    throw std::runtime_error("Registro de recuperação sem início ou entidades válidos");
  }
  WriteRecord(folder_ / (kRunStartPrefix + DigitsOf(start)),
              VersionLine() + "start=" + start + "\nentities=" + entities + "\n");
}

void RunJournal::DropRunStart(const std::string& start) const noexcept {
  if (!IsCatalogueTime(start)) return;
  RemoveRecord(folder_, folder_ / (kRunStartPrefix + DigitsOf(start)));
}

std::vector<RunStartRecord> RunJournal::RunStarts(std::vector<InvalidRecord>* invalid) const {
  std::vector<RunStartRecord> records;
  for (const fs::path& file : RecordFiles(folder_, kRunStartPrefix)) {
    Fields fields = ReadFields(file, {"start", "entities"}, true);
    RunStartRecord record{fields.values["start"], fields.values["entities"], file};
    if (fields.problem.empty()) {
      if (!IsCatalogueTime(record.start) ||
          file.filename().string() != kRunStartPrefix + DigitsOf(record.start)) {
        fields.problem = "início da execução inválido";
      } else if (!IsEntityList(record.entities)) {
        fields.problem = "lista de entidades inválida";
      }
    }
    if (!fields.problem.empty()) {
      if (invalid) invalid->push_back({file, fields.problem});
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

void RunJournal::OpenRun(const std::string& runId) const {
  if (!IsId(runId)) throw std::runtime_error("Id de execução inválido: " + runId);
  WriteRecord(folder_ / (kRunPrefix + runId), VersionLine() + "run=" + runId + "\n");
}

void RunJournal::CloseRun(const std::string& runId) const noexcept {
  if (!IsId(runId)) return;
  std::error_code ec;
  fs::remove(folder_ / (kRunPrefix + runId), ec);
}

std::vector<std::string> RunJournal::OpenRuns(std::vector<InvalidRecord>* invalid) const {
  std::vector<std::string> ids;
  for (const fs::path& file : RecordFiles(folder_, kRunPrefix)) {
    Fields fields = ReadFields(file, {"run"}, false);
    const std::string& id = fields.values["run"];
    if (fields.problem.empty() && (!IsId(id) || file.filename().string() != kRunPrefix + id)) {
      fields.problem = "id de execução inválido";
    }
    if (!fields.problem.empty()) {
      if (invalid) invalid->push_back({file, fields.problem});
      continue;
    }
    ids.push_back(id);
  }
  return ids;
}

void RunJournal::WriteTurn(TurnRecord& record) const {
  if (!IsId(record.runId) || !IsId(record.archiveId)) {
    throw std::runtime_error("Registro de recuperação sem ids válidos");
  }
  std::string text = VersionLine() + kPhaseKey + "=" + PhaseText(record.phase) + "\n";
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
  record.file = folder_ / (kTurnPrefix + record.runId + "-" + record.archiveId);
  WriteRecord(record.file, text);
}

void RunJournal::RemoveTurn(const TurnRecord& record) const noexcept {
  if (record.file.empty()) return;
  RemoveRecord(folder_, record.file);
}

std::vector<TurnRecord> RunJournal::Turns(std::vector<InvalidRecord>* invalid) const {
  std::set<std::string> keys{kPhaseKey};
  for (const Field& f : kFields) keys.insert(f.key);

  std::vector<TurnRecord> records;
  for (const fs::path& file : RecordFiles(folder_, kTurnPrefix)) {
    Fields fields = ReadFields(file, keys, false);
    TurnRecord record;
    for (const Field& f : kFields) record.*f.member = fields.values[f.key];
    record.file = file;
    if (fields.problem.empty()) {
      const std::optional<TurnPhase> phase = PhaseOf(fields.values[kPhaseKey]);
      if (!phase) {
        fields.problem = "fase desconhecida";
      } else if (!IsId(record.runId) || !IsId(record.archiveId) ||
                 file.filename().string() != kTurnPrefix + record.runId + "-" + record.archiveId) {
        fields.problem = "ids inválidos";
      } else {
        record.phase = *phase;
      }
    }
    if (!fields.problem.empty()) {
      if (invalid) invalid->push_back({file, fields.problem});
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<fs::path> RunJournal::SetAside(const fs::path& file) const noexcept {
  try {
    // Never over another record set aside earlier: each is kept for the operator.
    for (int n = 1; n < 100; ++n) {
      const std::string suffix =
          n == 1 ? kSetAsideSuffix : "." + std::to_string(n) + kSetAsideSuffix;
      fs::path aside = file;
      aside += suffix;
      if (MoveWithoutOverwrite(file.string(), aside.string())) {
        SyncFolder(folder_);
        return aside;
      }
      if (errno != EEXIST) return std::nullopt;
    }
  } catch (...) {
  }
  return std::nullopt;
}

bool RunJournal::Empty() const {
  for (const char* prefix : {kRunPrefix, kRunStartPrefix, kTurnPrefix}) {
    if (!RecordFiles(folder_, prefix).empty()) return false;
  }
  return true;
}
