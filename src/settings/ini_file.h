#pragma once
// Reader and writer of a profile file (config.ini): lines "[SECTION]" open a
// section, lines "KEY=value" give a key its value; every other line (comments,
// blank lines, lines before the first section) is kept as it is.
//
// Reading:
// - section and key names match without regard to letter case (ASCII letters);
//   blanks (spaces, tabs) around names and values are dropped;
// - a value enclosed in a matching pair of double or single quotes loses them;
// - at most 2047 characters (UTF-16 code units) of a value are returned;
// - when a section or key appears twice, the first one counts;
// - a missing key gives the caller's default; a key with an empty value gives "".
//
// Writing:
// - an existing key gets its new value where it stands (the file's own spelling of
//   the key is kept); a new key goes after the last line of its section that is not
//   blank, even when other sections follow; a new section goes at the end of the
//   file, after a blank line unless the file already ends with one;
// - each run of CR/LF characters inside a value is written as one blank, so every
//   key stays on one line;
// - changes are made in memory (SetString) and reach the disk with Save, which
//   replaces the whole file in one step (see ReplaceFileContents): a kill or a full
//   disk during a save leaves the old file whole, a symbolic link stays a link, and
//   owner, group and mode are kept; WriteString is one change and its save;
// - a file that does not exist is created by the first save, with mode 0600.
//
// Encodings: a file that begins with the UTF-16LE byte-order mark is read and
// written as UTF-16LE with the mark. Any other file is 8-bit text: UTF-8 when it is
// valid UTF-8, else Windows-1252 (a file brought from a Windows machine); it is
// written back as UTF-8, with the UTF-8 mark only when it had one. Lines may end in
// CR LF or LF; a rewrite uses the ending of the file's first line, and a new file
// gets CR LF, so it still reads on Windows.
//
// The file is read once, when the object is made; it is not locked. Strings in and
// out are UTF-8. Not thread-safe.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
 public:
  /// Reads the file at `path` when it exists. A file that exists but cannot be read
  /// behaves as an empty one for reads, and every save to it fails.
  explicit IniFile(std::filesystem::path path);

  /// The value of `key` in `section`, or `default_value` when there is no such key.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  /// Sets `key` in `section` to `value` in memory only; Save writes it.
  void SetString(std::string_view section, std::string_view key, std::string_view value);

  /// Writes the whole contents to the file in one step. Throws std::runtime_error
  /// "Unable to write to <full path>" when the file cannot be replaced (a read-only
  /// file among others); the file is then unchanged.
  void Save() const;

  /// SetString and Save in one. When the save fails the object keeps the contents
  /// it had before the call.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  const std::filesystem::path& Path() const { return path_; }

 private:
  enum class Encoding { kEightBit, kUtf8WithMark, kUtf16Le };

  struct Range {
    std::size_t begin = 0;  // the section's header line
    std::size_t end = 0;    // one past its last line
  };

  bool FindSection(std::string_view section, Range& range) const;
  bool FindKey(const Range& range, std::string_view key, std::size_t& line) const;
  std::string Serialize(const std::vector<std::string>& lines) const;

  std::filesystem::path path_;
  std::vector<std::string> lines_;  // UTF-8, without line endings
  Encoding encoding_ = Encoding::kEightBit;
  std::string line_ending_ = "\r\n";
  bool unreadable_ = false;
};
