#include "sync/archive_extraction.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/funcoes.h"
#include "common/text_encoding.h"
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

/// Why a tool's run is not a good extraction, in the tool's own words where it has any.
std::string Reason(const ConsoleRunResult& run, const std::string& tool) {
  const std::string last = LastLine(run.output);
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
