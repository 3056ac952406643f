#pragma once
// What one archive turn measured of itself, for the history: the seconds of each
// step and the sizes of its files. A step that did not happen leaves its figure
// absent; a step that failed has the seconds it took until it failed.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/clock.h"

struct TurnFigures {
  std::optional<double> extractSeconds;
  std::optional<double> restoreSeconds;
  std::optional<double> fullValidationSeconds;
  std::optional<double> swapSeconds;
  std::optional<double> validationSeconds;
  std::optional<std::int64_t> backupBytes;    // the extracted backup or database file
  std::optional<std::int64_t> databaseBytes;  // the new database, before it went live
  std::optional<DateTime> liveAt;             // when the new database took the live name
};

/// Writes the seconds from its making to its end into `into`, however the scope
/// is left.
class StepSeconds {
 public:
  explicit StepSeconds(std::optional<double>& into)
      : into_(into), started_(std::chrono::steady_clock::now()) {}
  ~StepSeconds() {
    into_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  StepSeconds(const StepSeconds&) = delete;
  StepSeconds& operator=(const StepSeconds&) = delete;

 private:
  std::optional<double>& into_;
  std::chrono::steady_clock::time_point started_;
};
