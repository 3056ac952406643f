// The first steps of start-up with a recording view: config.ini into the settings
// record, and the run state. (Start-up with the catalogue: central_settings_test.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "sync/sincronizador.h"

namespace {

// Gives each test a temporary home and points XDG_CONFIG_HOME at a temporary folder too, so that
// the tests do not depend on the user's own configuration.
class Startup : public testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.Make("home");
    ::setenv("XDG_CONFIG_HOME", tmp_.Make("config").c_str(), 1);
  }
  void WriteConfig(const std::string& text) {
    // Binary mode keeps the "\r\n" line ends as given, and the temporary stream closes the file at
    // the end of the statement, before the core reads it.
    std::ofstream(home_ / "config.ini", std::ios::binary) << text;
  }

  TempFolder tmp_;
  std::filesystem::path home_;
  RecordingView view_;
};

// Only the constructor runs here; Inicializar is what switches the timer on.
TEST_F(Startup, StartsWithTheRunStateClearAndTheSchedulerOff) {
  Sincronizador core(view_, home_);
  EXPECT_FALSE(core.StopRequested());
  EXPECT_FALSE(core.Schedule().Processando());
  EXPECT_EQ(core.Schedule().RetryHour(), "");
  EXPECT_EQ(core.Schedule().Tentativas(), 0);
  EXPECT_FALSE(view_.timerEnabled);
  EXPECT_FALSE(core.CatalogueOpen());
}

TEST_F(Startup, LoadsConfigIniWithItsLogLine) {
  WriteConfig("[CONFIG]\r\nHOUR_START=06:30\r\n[MYSQL_BACKUP]\r\nHOST=db.example\r\n");
  Sincronizador core(view_, home_);
  core.CarregarConfigIni();
  EXPECT_EQ(core.Variaveis().HOUR_START, "06:30");
  EXPECT_EQ(core.Variaveis().MYSQL_HOST, "db.example");
  // The file above does not give this setting, so this checks its value when absent.
  EXPECT_TRUE(core.Variaveis().DELAY_ACTIVE);
  EXPECT_EQ(view_.Lines(), std::vector<std::string>{"Carregando as configurações"});
}

TEST_F(Startup, AProtectedPasswordFromAnotherMachineIsAWarningNotAFailure) {
  WriteConfig(
      "[MYSQL_BACKUP]\r\nPASS=enc1:"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
  Sincronizador core(view_, home_);
  core.CarregarConfigIni();
  EXPECT_EQ(core.Variaveis().MYSQL_PASS, "");
  // The newest line is at the front: the warning comes first, the "Carregando" line behind it.
  ASSERT_EQ(view_.log.size(), 2u);
  EXPECT_EQ(view_.log.front().rfind("{warning}", 0), 0u) << view_.log.front();
  EXPECT_NE(view_.log.front().find("PASS"), std::string::npos);
}

TEST_F(Startup, CloseIsAllowedWhenNoRunIsInProgress) {
  Sincronizador core(view_, home_);
  EXPECT_TRUE(core.CloseWhenIdle());
  // A close granted at once is not remembered as a request.
  EXPECT_FALSE(core.CloseRequested());
}

}  // namespace
