#include "sync/download/download_record.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstLine = "sincronizador download 1";
// The last line: a record cut short by a power cut lacks it.
constexpr std::string_view kLastLine = "fim";
// Larger than any record written: a bigger file is not one.
constexpr std::uintmax_t kMaxRecordBytes = 4096;
constexpr std::size_t kMaxRemotePath = 2048;

fs::path WithSuffix(const fs::path& localFile, const std::string& suffix) {
  return localFile.parent_path() / ("." + localFile.filename().string() + suffix);
}

fs::path TemporaryPath(const fs::path& localFile) { return WithSuffix(localFile, ".baixando.tmp"); }

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), text::IsControl);
}

// The value of the line "name=value", or nothing (also for an empty value).
std::optional<std::string_view> Value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() + 1 || !line.starts_with(name) || line[name.size()] != '=') {
    return std::nullopt;
  }
  return line.substr(name.size() + 1);
}

std::optional<DownloadRecord> Parse(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 5 || lines[0] != kFirstLine || lines[4] != kLastLine) return std::nullopt;
  const auto remote = Value(lines[1], "remoto");
  const auto size = Value(lines[2], "tamanho");
  const auto modified = Value(lines[3], "modificado");
  if (!remote || !size || !modified || HasControl(*remote)) return std::nullopt;
  const auto sizeNumber = ParseWholeNumber<std::int64_t>(*size, 0);
  const auto modifiedNumber = ParseWholeNumber<std::int64_t>(*modified, 0);
  if (!sizeNumber || !modifiedNumber) return std::nullopt;
  return DownloadRecord{std::string(*remote), {*sizeNumber, *modifiedNumber}};
}

}  // namespace

fs::path DownloadRecordPath(const fs::path& localFile) {
  return WithSuffix(localFile, ".baixando");
}

std::optional<DownloadRecord> ReadDownloadRecord(const fs::path& localFile) {
  const fs::path path = DownloadRecordPath(localFile);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const auto bytes = fs::file_size(path, ec);
  if (ec || bytes > kMaxRecordBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Grown since its size was asked: not a record of ours.
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  return Parse(text);
}

bool WriteDownloadRecord(const fs::path& localFile, const DownloadRecord& record) {
  if (!record.stamp.Known() || record.remotePath.empty() ||
      record.remotePath.size() > kMaxRemotePath || HasControl(record.remotePath)) {
    return false;
  }
  const std::string text = std::string(kFirstLine) + "\nremoto=" + record.remotePath +
                           "\ntamanho=" + std::to_string(record.stamp.size) +
                           "\nmodificado=" + std::to_string(record.stamp.modified) + "\n" +
                           std::string(kLastLine) + "\n";
  const fs::path temporary = TemporaryPath(localFile);
  std::error_code ec;
  fs::remove(temporary, ec);  // a kill's leftover; a link goes, not what it names
  if (WriteNewPrivateFile(temporary, text)) {
    fs::remove(temporary, ec);
    return false;
  }
  // On the disk before it takes the record's name: a power cut leaves the old
  // record or the whole new one.
  SyncFile(temporary);
  fs::rename(temporary, DownloadRecordPath(localFile), ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  SyncFolder(localFile.parent_path());
  return true;
}

bool RemoveDownloadRecord(const fs::path& localFile) {
  std::error_code ec;
  fs::remove(TemporaryPath(localFile), ec);
  fs::remove(DownloadRecordPath(localFile), ec);
  SyncFolder(localFile.parent_path());
  return !fs::exists(fs::symlink_status(DownloadRecordPath(localFile), ec));
}
