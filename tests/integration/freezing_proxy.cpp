/*
 * Starts the Python proxy that stands between a test and the Firebird server, and learns its state
 * from what it prints. The constructor returns only once the port is known, so a test can connect
 * at once. Freezing is asked for by signal and confirmed through the same output.
 */
#include "integration/freezing_proxy.h"

#include <signal.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace {

const char* const kPython = "/usr/bin/python3";

}  // namespace

FreezingProxy::FreezingProxy(const std::string& targetHost, const std::string& targetPort,
                             const std::vector<std::string>& options,
                             const std::filesystem::path& outDir) {
  std::vector<std::string> args{FIXTURES_DIR "/freezing_proxy.py", "--target",
                                targetHost + ":" + targetPort};
  args.insert(args.end(), options.begin(), options.end());
  child_ =
      std::make_unique<ChildProcess>(kPython, args, std::map<std::string, std::string>{}, outDir);
  static const std::regex ready(R"(proxy ready on 127\.0\.0\.1:(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string out = child_->Stdout();
    if (std::regex_search(out, match, ready)) {
      // The proxy picks the port and the test reads it here; the first capture group holds just
      // the digits.
      port_ = std::stoi(match[1]);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the freezing proxy did not start: " + child_->Stderr());
}

// Returns only after the proxy has reported the freeze, so FrozenAt() has a value from then on;
// after about 10 seconds without one it throws.
void FreezingProxy::Freeze() {
  ::kill(child_->pid(), SIGUSR1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FrozenAt()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the freezing proxy did not freeze");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::chrono::system_clock::time_point> FreezingProxy::FrozenAt() const {
  static const std::regex frozen(R"(frozen (\d+\.\d+))");
  std::smatch match;
  const std::string out = child_->Stdout();
  if (!std::regex_search(out, match, frozen)) return std::nullopt;
  // The number is taken as seconds since the system clock's epoch: "frozen 12.5" gives the epoch
  // plus 12.5 seconds.
  const std::chrono::duration<double> since(std::stod(match[1]));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}
