// The profile-file reader on any bytes (UTF-16 mark or not): reads keys the file
// names and keys it does not, then writes a key and reads the file again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "settings/ini_file.h"

namespace {

// Section and key names the file itself holds: "[NAME]" lines and "KEY=" starts.
std::vector<std::string> NamesIn(const std::string& bytes) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (begin < bytes.size() && names.size() < 16) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(begin, end - begin);
    if (!line.empty() && line[0] == '[') {
      names.push_back(line.substr(
          1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
    } else if (line.find('=') != std::string::npos) {
      names.push_back(line.substr(0, line.find('=')));
    }
    begin = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder folder;
  const auto path = folder.path() / "config.ini";
  WriteBytes(path, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  IniFile ini(path);
  std::vector<std::string> names = NamesIn(bytes);
  names.push_back("SINCRONIZADOR");
  names.push_back("FB_HOST");
  for (const std::string& section : names) {
    for (const std::string& key : names) {
      const std::string value = ini.ReadString(section, key, "");
      // At most 2047 UTF-16 code units come back, so at most three bytes each.
      if (value.size() > 2047 * 3) std::abort();
    }
  }

  // A key written into whatever the file holds reads back as written, and a key
  // that was there before keeps its value.
  const std::string before = ini.ReadString("SINCRONIZADOR", "FB_HOST", "\x01");
  ini.WriteString("FUZZ", "CHAVE", "valor = ação; \"x\"");
  const IniFile again(path);
  if (again.ReadString("FUZZ", "CHAVE", "") != "valor = ação; \"x\"") std::abort();
  if (again.ReadString("SINCRONIZADOR", "FB_HOST", "\x01") != before) std::abort();
  return 0;
}
