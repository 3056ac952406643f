#pragma once
// The freezing proxy (tests/fixtures/freezing_proxy.py) as a child of the test: a
// server that falls silent on an open connection, in front of a real one.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/child_process.h"

class FreezingProxy {
 public:
  /// Starts the proxy in front of `targetHost`:`targetPort`, with the freeze
  /// options of the fixture (e.g. {"--freeze-on-client", "INFO_CLIENTE"}), and
  /// waits until it listens. Its output goes to `outDir`. Throws when it does not
  /// come up.
  FreezingProxy(const std::string& targetHost, const std::string& targetPort,
                const std::vector<std::string>& options, const std::filesystem::path& outDir);

  int Port() const { return port_; }
  /// Freezes it now and waits until it says so.
  void Freeze();
  /// When it froze, or nothing while it has not.
  std::optional<std::chrono::system_clock::time_point> FrozenAt() const;

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};
