/*
 * Holds a profile file in memory as a list of UTF-8 lines and edits that list in place, so lines
 * it does not understand survive a rewrite. The constructor detects the encoding and the line
 * ending, decodes the bytes and fills the list. Lookups scan the list afresh, first for the
 * section's range and then for the key within it, so no index has to be kept in step with
 * insertions. Saving joins the lines again in the remembered encoding and replaces the file,
 * unless loading it had failed.
 */
#include "settings/ini_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/text_encoding.h"
#include "platform/os/file_replace.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxValueLength = 2047;
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool SameName(std::string_view a, std::string_view b) {
  return text::AsciiUpper(a) == text::AsciiUpper(b);
}

// The name of a section header line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = text::TrimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find(']');
  // Without a closing bracket `close` is npos and the rest of the line is the name: "[A" opens A
  // just as "[A] text" does.
  return text::TrimBlanks(line.substr(0, close));
}

// The key name of a "key=value" line, or nothing.
std::optional<std::string_view> KeyName(std::string_view line) {
  const auto equals = line.find('=');
  // A header may contain an equals sign: "[a=b]" opens a section and is no key.
  if (equals == std::string_view::npos || SectionName(line)) return std::nullopt;
  return text::TrimBlanks(line.substr(0, equals));
}

// The line must contain '=', as those found by FindKey do. The first one splits it, so "eq=a=b"
// gives "a=b".
std::string ValueOf(std::string_view line) {
  std::string_view value = text::TrimBlanks(line.substr(line.find('=') + 1));
  // The size check keeps a lone quote from counting as its own closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  // Cut after the quotes are gone, so they do not count towards the limit.
  return text::LeftUtf16(value, kMaxValueLength);
}

// A value must not break the one-line-per-key layout.
std::string OneLine(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '\r' || value[i] == '\n') {
      out += ' ';
      while (i < value.size() && (value[i] == '\r' || value[i] == '\n')) ++i;
    } else {
      out += value[i++];
    }
  }
  return out;
}

std::string DecodeUtf16Le(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd byte left at the end is dropped, as it makes no whole unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts a byte such as 0xE9 could be sign-extended and spoil the other
    // half of the unit.
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text::Utf16ToUtf8(units);
}

std::string EncodeUtf16Le(std::string_view utf8) {
  std::string out;
  const std::u16string units = text::Utf8ToUtf16(utf8);
  out.reserve(units.size() * 2);
  for (const char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string FullPath(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  return (ec ? path : full).string();
}

}  // namespace

IniFile::IniFile(fs::path path) : path_(std::move(path)) {
  std::error_code ec;
  const auto status = fs::status(path_, ec);
  // Tested before `ec`, which may be set for a missing file too. unreadable_ stays false, so the
  // first save can create the file.
  if (status.type() == fs::file_type::not_found) return;
  // Only a regular file is opened: a folder or a pipe in its place is no profile.
  if (ec || !fs::is_regular_file(status)) {
    unreadable_ = true;
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    unreadable_ = true;
    return;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    unreadable_ = true;
    return;
  }

  std::string content;
  if (bytes.starts_with(kUtf16LeMark)) {
    encoding_ = Encoding::kUtf16Le;
    content = DecodeUtf16Le(std::string_view(bytes).substr(kUtf16LeMark.size()));
  } else if (bytes.starts_with(kUtf8Mark)) {
    encoding_ = Encoding::kUtf8WithMark;
    content = text::DecodeUtf8OrCp1252(std::string_view(bytes).substr(kUtf8Mark.size()));
  } else {
    content = text::DecodeUtf8OrCp1252(bytes);
  }
  if (const auto lf = content.find('\n'); lf != std::string::npos) {
    line_ending_ = lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
  }
  lines_ = SplitLines(content);
}

// The range stops at the next header of any name. With "; settings", "[CONFIG]", two keys, a blank
// line and "[EMAIL]", CONFIG gets begin 1 and end 5.
bool IniFile::FindSection(std::string_view section, Range& range) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i]);
    if (!name || !SameName(*name, section)) continue;
    range.begin = i;
    range.end = i + 1;
    while (range.end < lines_.size() && !SectionName(lines_[range.end])) ++range.end;
    return true;
  }
  return false;
}

bool IniFile::FindKey(const Range& range, std::string_view key, std::size_t& line) const {
  for (std::size_t i = range.begin + 1; i < range.end; ++i) {
    const auto name = KeyName(lines_[i]);
    if (name && SameName(*name, key)) {
      line = i;
      return true;
    }
  }
  return false;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  Range range;
  std::size_t line = 0;
  if (FindSection(section, range) && FindKey(range, key, line)) return ValueOf(lines_[line]);
  return std::string(default_value);
}

void IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string entry = std::string(key) + "=" + OneLine(value);
  Range range;
  std::size_t line = 0;
  if (!FindSection(section, range)) {
    if (!lines_.empty() && !text::TrimBlanks(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(entry);
  } else if (FindKey(range, key, line)) {
    // Everything up to '=' stays, the blanks after it do not: "host = old" becomes "host =new".
    std::string& old = lines_[line];
    old = old.substr(0, old.find('=') + 1) + OneLine(value);
  } else {
    std::size_t after = range.end;
    while (after > range.begin + 1 && text::TrimBlanks(lines_[after - 1]).empty()) --after;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after), entry);
  }
}

void IniFile::Save() const {
  // The unreadable_ test comes first, so a file that could not be loaded is not replaced by the
  // few lines set since.
  if (unreadable_ || !ReplaceFileContents(path_, Serialize(lines_))) {
    throw std::runtime_error("Unable to write to " + FullPath(path_));
  }
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The whole list is copied because SetString may insert lines as well as change one.
  std::vector<std::string> before = lines_;
  SetString(section, key, value);
  try {
    Save();
  } catch (...) {
    lines_ = std::move(before);
    throw;
  }
}

std::string IniFile::Serialize(const std::vector<std::string>& lines) const {
  std::string content;
  // The last line gets an ending too, even if the file had none there.
  for (const auto& line : lines) content += line + line_ending_;
  switch (encoding_) {
    case Encoding::kUtf16Le:
      // The line endings are already in `content`, so they are encoded as 16-bit units like the
      // rest.
      return std::string(kUtf16LeMark) + EncodeUtf16Le(content);
    case Encoding::kUtf8WithMark:
      return std::string(kUtf8Mark) + content;
    case Encoding::kEightBit:
      break;
  }
  return content;
}
