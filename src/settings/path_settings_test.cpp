/*
 * Checks that a target folder holding a control character is refused with the exact message, and
 * that ordinary paths, accents and the empty path pass.
 */
#include "settings/path_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kRefused =
    "O caminho configurado em TARGET/PATH contém caracteres de controle.";

TEST(PathSettings, TargetFolderWithAControlCharacterIsRefused) {
  struct Case {
    std::string path;
    bool refused;
  };
  // The two paths with a NUL give their length, as a plain literal would end at it. The bytes of
  // "€" are all above 127, so they must not be mistaken for control codes.
  const std::vector<Case> cases = {
      {"/var/lib/DBStoregeSync/", false},
      {"", false},
      {"/srv/Contingência/bases com espaço/", false},
      {"C:\\DBStoregeSync\\", false},
      {"/srv/€/", false},
      {std::string("/srv/a\0/b/", 10), true},
      {std::string("/srv/a/\0", 8), true},
      {"/srv/a\r/b/", true},
      {"/srv/a\n/b/", true},
      {"/srv/a\t/b/", true},
      {"\t/srv/a/", true},
      {"/srv/\x1B[2J/", true},
      {"/srv/\x1F/", true},
      {"/srv/\x7F/", true},
  };
  for (const auto& c : cases) {
    TVariaveis settings{""};
    settings.TargetPath = c.path;
    if (!c.refused) {
      EXPECT_NO_THROW(CheckPathSettings(settings)) << c.path;
      continue;
    }
    try {
      CheckPathSettings(settings);
      ADD_FAILURE() << "accepted " << testing::PrintToString(c.path);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kRefused);
    }
  }
}

}  // namespace
