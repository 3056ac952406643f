// The Firebird layer against a server that falls silent on an open connection:
// the test server behind the freezing proxy (tests/fixtures/freezing_proxy.py).
// Each call that waits on the silent server must end with fb::SilenceError once
// the limit has passed, and not before.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "integration/firebird_env.h"
#include "integration/freezing_proxy.h"
#include "platform/firebird/fb_connection.h"
#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_silence.h"
#include "platform/firebird/fb_validation_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The freeze points of the proxy, in answers of the server on one connection: an
// attach (database or service manager) takes four, the fifth answers the first
// request after it (a transaction's start, a service's start).
const std::vector<std::string> kAfterAttachAndOneRequest = {"--freeze-connection", "1",
                                                            "--after-replies", "5"};
const std::vector<std::string> kAfterThreeLines = {"--freeze-connection", "1", "--after-replies",
                                                   "8"};

// The shortest limit the setting allows.
constexpr auto kLimit = 3s;
// What the end may take beyond the limit: the shut-down connection's error.
constexpr auto kMargin = 3s;

class FirebirdSilence : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FirebirdFromEnvironment();
    if (!server) GTEST_SKIP() << "No test Firebird server: start scripts/services/firebird.sh";
    server_ = *server;
    database_ = tmp_.path() / "base.fdb";
    CreateDatabase(server_, database_, "novo");
    backup_ = tmp_.path() / "base.fbk";
    BackUp(server_, database_, backup_);
  }

  std::unique_ptr<FreezingProxy> Proxy(const std::vector<std::string>& options) {
    return std::make_unique<FreezingProxy>(server_.host, server_.port, options, tmp_.path());
  }

  /// The server behind `proxy`, as the settings would give it.
  FirebirdServer Through(const FreezingProxy& proxy) const {
    FirebirdServer server = server_;
    server.port = std::to_string(proxy.Port());
    return server;
  }

  /// Runs `call`, which must end with fb::SilenceError no sooner than the limit
  /// after the proxy froze and no later than the margin after that.
  static void ExpectSilenceEnds(const FreezingProxy& proxy, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "the call returned";
      return;
    } catch (const fb::SilenceError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "another error: " << e.what();
      return;
    }
    const auto ended = std::chrono::system_clock::now();
    const auto frozen = proxy.FrozenAt();
    ASSERT_TRUE(frozen) << "the proxy never froze";
    const auto waited = ended - *frozen;
    EXPECT_GE(waited, kLimit - 100ms);
    EXPECT_LE(waited, kLimit + kMargin);
  }

  FirebirdServer server_;
  TempFolder tmp_;
  fs::path database_;
  fs::path backup_;
};

TEST_F(FirebirdSilence, ARestoreFrozenMidwayEndsWithoutTheErrorEvent) {
  const auto proxy = Proxy(kAfterThreeLines);
  FbRestoreService service;
  service.address = server_.host + "/" + std::to_string(proxy->Port());
  service.userName = server_.user;
  service.password = server_.password;
  service.verbose = true;
  service.silenceLimit = kLimit;
  service.backupFiles = {backup_.string()};
  service.database = (tmp_.path() / "restaurado.fdb").string();
  int lines = 0;
  bool errorEvent = false;
  RestoreEvents on;
  on.progress = [&](const std::string&) { ++lines; };
  on.error = [&](const std::string&) { errorEvent = true; };

  ExpectSilenceEnds(*proxy, [&] { service.Restore(on); });
  EXPECT_EQ(lines, 3);  // the lines that came before the freeze
  EXPECT_FALSE(errorEvent);
}

TEST_F(FirebirdSilence, TheWaitOfAStoppedRestoreEndsOnSilence) {
  const auto proxy = Proxy({});
  FbRestoreService service;
  service.address = server_.host + "/" + std::to_string(proxy->Port());
  service.userName = server_.user;
  service.password = server_.password;
  service.verbose = true;
  service.silenceLimit = kLimit;
  service.backupFiles = {backup_.string()};
  service.database = (tmp_.path() / "restaurado.fdb").string();
  struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  bool waiting = false;
  RestoreEvents on;
  on.progress = [&](const std::string&) {
    proxy->Freeze();
    throw Stopped("parado");
  };
  on.waitingForEnd = [&] { waiting = true; };

  EXPECT_THROW(service.Restore(on), Stopped);  // the caller's own exception, once the wait ended
  const auto waited = std::chrono::system_clock::now() - proxy->FrozenAt().value();
  EXPECT_TRUE(waiting);
  EXPECT_GE(waited, kLimit - 100ms);
  EXPECT_LE(waited, kLimit + kMargin);
}

TEST_F(FirebirdSilence, AValidationQueryFrozenMidwayEnds) {
  const auto proxy = Proxy(kAfterAttachAndOneRequest);
  FbConnectionParams params = Through(*proxy).Params(database_);
  params.silenceLimit = kLimit;
  FbConnection connection;
  ASSERT_NO_THROW(connection.Open(params));

  ExpectSilenceEnds(*proxy,
                    [&] { connection.QueryReturnsRow("SELECT FIRST 1 1 FROM INFO_CLIENTE"); });
  // The connection is broken for good: closing it returns at once.
  const auto closing = std::chrono::steady_clock::now();
  connection.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
}

TEST_F(FirebirdSilence, AnAttachToASilentServerEnds) {
  const auto proxy = Proxy({});
  proxy->Freeze();
  FbConnectionParams params = Through(*proxy).Params(database_);
  params.silenceLimit = kLimit;
  FbConnection connection;
  ExpectSilenceEnds(*proxy, [&] { connection.Open(params); });
  EXPECT_FALSE(connection.Connected());

  FbValidationService service;
  service.address = server_.host + "/" + std::to_string(proxy->Port());
  service.userName = server_.user;
  service.password = server_.password;
  service.silenceLimit = kLimit;
  service.database = database_.string();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(service.Validate(), fb::SilenceError);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, kLimit - 100ms);
  EXPECT_LE(waited, kLimit + kMargin);
}

TEST_F(FirebirdSilence, AFullValidationFrozenMidwayEnds) {
  const auto proxy = Proxy({"--freeze-connection", "1", "--after-replies", "6"});
  FbValidationService service;
  service.address = server_.host + "/" + std::to_string(proxy->Port());
  service.userName = server_.user;
  service.password = server_.password;
  service.silenceLimit = kLimit;
  service.database = database_.string();
  ExpectSilenceEnds(*proxy, [&] { service.Validate(); });
}

// Another connection to the same server, opened before the silence, is not the
// silent one's: it goes on working.
TEST_F(FirebirdSilence, OnlyTheSilentConnectionIsShutDown) {
  FbConnectionParams direct = server_.Params(database_);
  FbConnection other;
  ASSERT_NO_THROW(other.Open(direct));

  const auto proxy = Proxy(kAfterAttachAndOneRequest);
  FbConnectionParams params = Through(*proxy).Params(database_);
  params.silenceLimit = kLimit;
  FbConnection connection;
  ASSERT_NO_THROW(connection.Open(params));
  ExpectSilenceEnds(*proxy,
                    [&] { connection.QueryReturnsRow("SELECT FIRST 1 1 FROM INFO_CLIENTE"); });

  EXPECT_TRUE(other.QueryReturnsRow("SELECT FIRST 1 1 FROM INFO_CLIENTE"));
}

}  // namespace
