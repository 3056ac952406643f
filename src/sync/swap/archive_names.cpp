#include "sync/swap/archive_names.h"

#include <filesystem>

#include "common/path_parts.h"
#include "common/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

/// Position of the extension's "." in the file name part, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const std::string_view name = SplitAtLastSeparator(path, "/").name;
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string::npos : path.size() - name.size() + dot;
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  const auto dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         text::AsciiLower(text.substr(0, prefix.size())) == text::AsciiLower(prefix);
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text::AsciiLower(text.substr(text.size() - suffix.size())) == text::AsciiLower(suffix);
}

/// True when the file that goes live would carry a name that only databases the
/// turn did not make carry: a live database (named up to the first "_", so never
/// holding one), a set-aside copy ("bkp_") or a put-back failure ("Erro-").
bool NamesAForeignDatabase(const std::string& path) {
  const std::string name = FileNameOf(path);
  if (!EndsWithIgnoringCase(name, ".FDB")) return false;
  return name.find('_') == std::string::npos || StartsWithIgnoringCase(name, "bkp_") ||
         StartsWithIgnoringCase(name, "Erro-");
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const PathParts parts = SplitAtLastSeparator(path, "/");
  return parts.hasFolder ? std::string(parts.folder) : ".";
}

std::string FileNameOf(const std::string& path) {
  return std::string(SplitAtLastSeparator(path, "/").name);
}

std::string RestoreTempName(const std::string& restoredFile, const std::string& runId) {
  return FolderOf(restoredFile) + "/." + FileNameOf(restoredFile) + ".restaurando-" + runId;
}

std::string ErrorNameOf(const std::string& path) {
  return FolderOf(path) + "/Erro-" + FileNameOf(path);
}

bool SamePath(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

ArchiveNames WorkOutArchiveNames(const std::string& archivePath, bool backup, const DateTime& now) {
  ArchiveNames n;
  const std::string folder = FolderOf(archivePath);
  const std::string fileName = FileNameOf(archivePath);

  const auto dot = ExtensionDot(archivePath);
  n.extension = dot == std::string::npos ? "" : text::AsciiLower(archivePath.substr(dot + 1));
  n.extension = ReplaceAll(n.extension, ".", "");

  const auto underscore = fileName.find('_');
  n.databaseName = (underscore == std::string::npos ? "" : fileName.substr(0, underscore)) + ".FDB";
  n.databasePath = folder + "/" + n.databaseName;
  n.setAsidePath = folder + "/bkp_" + FormatDateTime(now, "ddmmyyyy-hhnnss") + "_" + n.databaseName;

  // The kind marker is matched in the case the catalogue writes it, so an
  // archive named in other letters keeps its own name here. Only the file name is
  // searched: a folder whose name holds the marker must not move the files out of
  // the archive's folder.
  const std::string folderPart = archivePath.substr(0, archivePath.size() - fileName.size());
  n.extractedFile = folderPart + (backup ? ReplaceAll(fileName, "_FBK." + n.extension, ".FBK")
                                         : ReplaceAll(fileName, "_FDB." + n.extension, ".FDB"));
  n.restoredFile = ChangeExtension(n.extractedFile, ".FDB");
  return n;
}

std::optional<std::string> DatabaseTheTurnWouldTouch(const ArchiveNames& names, bool backup) {
  const std::string& newFile = backup ? names.restoredFile : names.extractedFile;
  if (NamesAForeignDatabase(newFile)) return newFile;
  if (SamePath(names.extractedFile, names.databasePath) ||
      SamePath(names.restoredFile, names.databasePath)) {
    return names.databasePath;
  }
  return std::nullopt;
}

std::string LocalArchivePath(const std::string& targetPath, const std::string& entity,
                             const std::string& file) {
  return GarantirSeparador(targetPath, kSeparator) + entity + kSeparator +
         std::string(SplitAtLastSeparator(file, "/\\").name);
}

std::string GarantirSeparador(const std::string& text, char separator) {
  if (text.empty() || text.back() == separator) return text;
  return text + separator;
}
