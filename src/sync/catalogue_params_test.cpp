/*
 * Checks how settings become connection parameters: a table of TLS spellings goes through
 * CatalogueTlsMode, and a settings object based on a temporary home goes through CatalogueParams.
 */
#include "sync/catalogue_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/temp_folder.h"

namespace {

TEST(CatalogueParams, TlsSettingReadsWithoutRegardToCaseAndUnknownIsAuto) {
  struct Case {
    std::string setting;
    MySqlTlsMode mode;
  };
  // The near misses "Require" and "Sim" show that the whole word must match, and the tab after
  // "REQUIRED" that blanks are more than spaces.
  const std::vector<Case> cases = {
      {"Off", MySqlTlsMode::kOff},
      {"OFF", MySqlTlsMode::kOff},
      {" off ", MySqlTlsMode::kOff},
      {"Required", MySqlTlsMode::kRequired},
      {"required", MySqlTlsMode::kRequired},
      {"REQUIRED\t", MySqlTlsMode::kRequired},
      {"Auto", MySqlTlsMode::kAuto},
      {"auto", MySqlTlsMode::kAuto},
      {"", MySqlTlsMode::kAuto},
      {"Sim", MySqlTlsMode::kAuto},
      {"Require", MySqlTlsMode::kAuto},
      {"0", MySqlTlsMode::kAuto},
  };
  for (const Case& c : cases) {
    // The quotes in the failure text make an empty or blank-padded setting visible.
    EXPECT_EQ(CatalogueTlsMode(c.setting), c.mode) << "\"" << c.setting << "\"";
  }
}

TEST(CatalogueParams, SettingsGiveTheConnectionAndItsTrust) {
  TempFolder tmp;
  const auto home = tmp.Make("home");
  TVariaveis settings(home);
  settings.MYSQL_HOST = "catalogo.exemplo";
  settings.MYSQL_PORT = "3307";
  settings.MYSQL_TLS = "Required";
  settings.CA_FILE = "/srv/ca.pem";
  const MySqlParams params = CatalogueParams(settings, {});
  EXPECT_EQ(params.host, "catalogo.exemplo");
  EXPECT_EQ(params.port, "3307");
  EXPECT_EQ(params.tls, MySqlTlsMode::kRequired);
  EXPECT_EQ(params.caFile, "/srv/ca.pem");
  // Nothing sets this path directly: it follows from the home folder given to the settings object.
  EXPECT_EQ(params.knownServersFile, home / "known_servers");
}

}  // namespace
