#include "sync/turn/archive_extraction.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "common_io/funcoes_console.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

/// The extraction tool: the one in the program's home folder, else the one on PATH.
std::string Tool(const fs::path& home, const std::string& name) {
  const fs::path local = home / name;
  std::error_code ec;
  if (!home.empty() && fs::is_regular_file(local, ec) && ::access(local.c_str(), X_OK) == 0)
    return local.string();
  return name;
}

/// The tools read their archive argument as a name pattern (unzip would unpack
/// every archive that "CLI[1]_x.zip" matches, and not the file of that name), so an
/// archive whose path holds pattern characters is handed over through a link with a
/// plain name, in a private temporary folder that goes with this object.
class PlainArchiveName {
 public:
  PlainArchiveName(const fs::path& archive, const std::string& extension) {
    const std::string path = archive.string();
    if (path.find_first_of("*?[") == std::string::npos) {
      name_ = path;
      return;
    }
    if (!folder_.Create((fs::temp_directory_path() / "sincronizador-arquivo-").string())) {
      throw std::runtime_error("Não foi possível criar a pasta temporária " +
                               folder_.Path().string() + ": " + ::strerror(errno));
    }
    const fs::path link = folder_.Path() / (extension == "rar" ? "arquivo.rar" : "arquivo.zip");
    fs::create_symlink(archive, link);
    name_ = link.string();
  }
  PlainArchiveName(const PlainArchiveName&) = delete;
  PlainArchiveName& operator=(const PlainArchiveName&) = delete;

  const std::string& get() const { return name_; }

 private:
  TemporaryFolder folder_;
  std::string name_;
};

/// The last line of the output that holds more than blanks, without the blanks
/// around it.
std::string LastLine(const std::string& output) {
  std::size_t end = output.size();
  while (end > 0) {
    const std::size_t begin = output.find_last_of("\r\n", end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    std::string line = text::TrimControl(std::string_view(output).substr(from, end - from));
    if (!line.empty()) return line;
    if (begin == std::string::npos) break;
    end = begin;
  }
  return "";
}

// Parts of the tools' lines that name a fault, most telling first: unzip ends a
// complaint about a file that is no zip with a line that names "A.zip.zip", a file
// that never existed, and a full disk with the truncated file's name.
constexpr const char* kFaultMarks[] = {
    "No space left on device",
    "disk full",
    "bad CRC",
    "CRC failed",
    "checksum error",
    "End-of-central-directory signature not found",
    "not a RAR archive",
    "unable to get password",
    "incorrect password",
    "wrong password",
};

std::vector<std::string> NonEmptyLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= output.size()) {
    const std::size_t end = std::min(output.find_first_of("\r\n", from), output.size());
    std::string line = text::TrimControl(std::string_view(output).substr(from, end - from));
    if (!line.empty()) lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

// The line cut after the sentence that holds `at`: ".  " ends a sentence in the
// tools' texts.
std::string SentenceFrom(const std::string& line, std::size_t at) {
  const std::size_t stop = line.find(".  ", at);
  return stop == std::string::npos ? line : line.substr(0, stop + 1);
}

/// Why a tool's run is not a good extraction, in the tool's own words where it has any.
std::string Reason(const ConsoleRunResult& run, const std::string& tool) {
  const std::string last = ExtractionFaultLine(run.output);
  switch (run.ending) {
    case ConsoleRunResult::Ending::NotStarted:
      return tool + ": " + text::DecodeUtf8OrCp1252(::strerror(run.code));
    case ConsoleRunResult::Ending::NotWaited:
      return last.empty() ? text::DecodeUtf8OrCp1252(::strerror(run.code)) : last;
    case ConsoleRunResult::Ending::Signaled: {
      const std::string signal = "encerrado pelo sinal " + std::to_string(run.code);
      return last.empty() ? signal : last + " (" + signal + ")";
    }
    case ConsoleRunResult::Ending::Exited:
      break;
  }
  return last.empty() ? "código de saída " + std::to_string(run.code) : last;
}

/// The largest number on the first line, after the last line of dashes, that holds
/// more than blanks: the listings' totals ("   200000      1 file" for unzip, the
/// count first for one unrar and the size first for another).
std::optional<std::uint64_t> ListingTotal(const std::string& listing) {
  const std::vector<std::string> lines = NonEmptyLines(listing);
  std::size_t dashes = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("---", 0) == 0) dashes = i;
  }
  if (dashes + 1 >= lines.size()) return std::nullopt;
  std::optional<std::uint64_t> largest;
  const std::string& totals = lines[dashes + 1];
  for (std::size_t at = 0; at < totals.size();) {
    if (!std::isdigit(static_cast<unsigned char>(totals[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < totals.size() && std::isdigit(static_cast<unsigned char>(totals[end]))) ++end;
    const auto number =
        ParseWholeNumber<std::uint64_t>(std::string_view(totals).substr(at, end - at));
    if (!number) return std::nullopt;  // beyond any disk: not a listing to trust
    if (!largest || *number > *largest) largest = number;
    at = end;
  }
  return largest;
}

bool IsEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

/// The regular file directly in `folder` named `expectedName` (see ExtractArchive).
/// A name that matches byte for byte comes first, then one read as Windows-1252,
/// then one read as code page 850; each reading gives every name its own text, so
/// no two files can match in the same way.
std::optional<fs::path> FindExtracted(const fs::path& folder, const std::string& expectedName) {
  std::optional<fs::path> exact, windows, dos;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.symlink_status(ec))) continue;
    const std::string name = entry.path().filename().string();
    if (name == expectedName) {
      exact = entry.path();
    } else if (!text::IsValidUtf8(name)) {
      if (text::Cp1252ToUtf8(name) == expectedName) windows = entry.path();
      if (text::Cp850ToUtf8(name) == expectedName) dos = entry.path();
    }
  }
  if (exact) return exact;
  if (windows) return windows;
  return dos;
}

}  // namespace

std::string ExtractionFaultLine(const std::string& output) {
  const std::vector<std::string> lines = NonEmptyLines(output);
  for (const char* mark : kFaultMarks) {
    for (const std::string& line : lines) {
      const std::size_t at = text::AsciiLower(line).find(text::AsciiLower(mark));
      if (at != std::string::npos) return SentenceFrom(line, at);
    }
  }
  return lines.empty() ? "" : lines.back();
}

std::optional<std::uint64_t> UnpackedSize(const fs::path& home, const std::string& archive,
                                          const std::string& extension) {
  const PlainArchiveName source(fs::absolute(archive), extension);
  const bool rar = extension == "rar";
  const std::string tool = Tool(home, rar ? "unrar" : "unzip");
  const std::vector<std::string> command = rar ? std::vector<std::string>{tool, "l", source.get()}
                                               : std::vector<std::string>{tool, "-l", source.get()};
  const ConsoleRunResult run = TFuncoes::RunConsoleProgram(command, home);
  if (!run.Succeeded()) return std::nullopt;
  return ListingTotal(run.output);
}

std::optional<fs::path> ExtractArchive(const fs::path& home, const std::string& archive,
                                       const std::string& extension, const fs::path& staging,
                                       const std::string& expectedName) {
  const std::string failure = "Falha ao descompactar o arquivo " + archive + ": ";
  // The tool runs in the home folder: paths relative to this process's folder
  // would name other files there.
  const PlainArchiveName source(fs::absolute(archive), extension);
  const std::string destination = fs::absolute(staging).string();
  // unrar-free overwrites only with "-o+" and extracts into a folder named with a
  // final "/"; the other unrar takes the same switches.
  const bool rar = extension == "rar";
  const std::string tool = Tool(home, rar ? "unrar" : "unzip");
  const std::vector<std::string> command =
      rar ? std::vector<std::string>{tool, "e", "-o+", "-y", source.get(), destination + "/"}
          : std::vector<std::string>{tool, "-o", source.get(), "-d", destination};

  const ConsoleRunResult run = TFuncoes::RunConsoleProgram(command, home);
  if (!run.Succeeded()) throw std::runtime_error(failure + Reason(run, tool));
  // unrar-free reports an archive without entries as a success.
  if (IsEmptyFolder(staging)) {
    const std::string last = LastLine(run.output);
    throw std::runtime_error(failure + "nenhum arquivo extraído" +
                             (last.empty() ? "" : " (" + last + ")"));
  }
  return FindExtracted(staging, expectedName);
}
