// Start-up of the core with a recording view: the state it leaves, its log lines
// and the scheduler switched on last.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixtures/recording_view.h"
#include "fixtures/temp_folder.h"
#include "sync/sincronizador.h"

namespace {

// Runs the core's Inicializar against a temporary home folder and a recording view, then compares
// the core's public fields, its loaded settings and what the view recorded. The tests that need
// settings write config.ini before they build the core. The environment variable set in SetUp
// belongs to the whole process and stays set after the test.
class Startup : public testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.Make("home");
    ::setenv("XDG_CONFIG_HOME", tmp_.Make("config").c_str(), 1);
  }
  void WriteConfig(const std::string& text) {
    std::ofstream(home_ / "config.ini", std::ios::binary) << text;
  }

  TempFolder tmp_;
  std::filesystem::path home_;
  RecordingView view_;
};

TEST_F(Startup, LoadsTheSettingsAndSwitchesTheSchedulerOn) {
  WriteConfig("[CONFIG]\r\nHOUR_START=06:30\r\n[MYSQL_BACKUP]\r\nHOST=10.1.2.3\r\n");
  Sincronizador core(view_, home_);
  // These four start away from their expected values, so the checks below show that Inicializar
  // resets them.
  core.FPararProcessamento = true;
  core.FProcessando = true;
  core.FOriginalHourStart = "22:00";
  core.FTentativas = 2;

  core.Inicializar();

  EXPECT_FALSE(core.FPararProcessamento);
  EXPECT_FALSE(core.FProcessando);
  EXPECT_EQ(core.FOriginalHourStart, "");
  EXPECT_EQ(core.FTentativas, 0);
  EXPECT_EQ(core.Variaveis().HOUR_START, "06:30");
  EXPECT_EQ(core.Variaveis().MYSQL_HOST, "10.1.2.3");
  EXPECT_TRUE(core.Variaveis().DELAY_ACTIVE);
  ASSERT_FALSE(view_.log.empty());
  EXPECT_EQ(view_.log.back(), "Carregando as configurações");
  EXPECT_TRUE(view_.timerEnabled);
}

TEST_F(Startup, AProtectedPasswordFromAnotherMachineIsAWarningNotAFailure) {
  WriteConfig("[MYSQL_BACKUP]\r\nPASS=enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
  Sincronizador core(view_, home_);
  core.Inicializar();
  EXPECT_EQ(core.Variaveis().MYSQL_PASS, "");
  ASSERT_GE(view_.log.size(), 2u);
  // rfind with position 0 matches only at the start, so the first line itself must be the warning,
  // and it must name the key whose value was dropped.
  EXPECT_EQ(view_.log.front().rfind("{warning}", 0), 0u) << view_.log.front();
  EXPECT_NE(view_.log.front().find("PASS"), std::string::npos);
  EXPECT_TRUE(view_.timerEnabled);
}

TEST_F(Startup, CloseIsAllowedWhenNoRunIsInProgress) {
  Sincronizador core(view_, home_);
  EXPECT_TRUE(core.CloseWhenIdle());
  EXPECT_FALSE(core.CloseRequested());
}

}  // namespace
