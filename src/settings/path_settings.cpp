#include "settings/path_settings.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text_encoding.h"

namespace {

struct PathSetting {
  std::string_view section;
  std::string_view key;
  std::string TVariaveis::*member;
};

// Every setting that is a path of this machine. FTPPath is a folder of the FTP
// server, and nothing uses it.
const PathSetting kPathSettings[] = {
    {"TARGET", "PATH", &TVariaveis::TargetPath},
};

}  // namespace

void CheckPathSettings(const TVariaveis& settings) {
  for (const PathSetting& setting : kPathSettings) {
    const std::string& value = settings.*setting.member;
    if (std::any_of(value.begin(), value.end(), text::IsControl)) {
      throw std::runtime_error("O caminho configurado em " + std::string(setting.section) + "/" +
                               std::string(setting.key) + " contém caracteres de controle.");
    }
  }
}
