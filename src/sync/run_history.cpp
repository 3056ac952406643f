/*
 * Turns the result of one archive turn into a history row and stores it. HistoryTurnOf builds the
 * row from the archive entry and the turn's figures, converting times through ParseCatalogueTime
 * and HistorySecondsOf; Record then adds early warnings and appends it. The history opens at the
 * first Record, and a std::exception from opening, comparing or writing ends as a log line instead
 * of reaching the caller.
 */
#include "sync/run_history.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

constexpr int kDefaultShrinkPercent = 50;
constexpr double kDefaultSlowRestoreFactor = 2;

}  // namespace

EarlyWarningThresholds EarlyWarningThresholdsOf(const TVariaveis& settings) {
  EarlyWarningThresholds thresholds;
  // The range is part of the parse, so "0", "101" and "25%" give no value and fall back to the
  // default.
  thresholds.shrinkPercent =
      ParseWholeNumber<int>(text::TrimBlanks(settings.SHRINK_WARN_PERCENT), 1, 100)
          .value_or(kDefaultShrinkPercent);
  const auto factor = ParseDecimal(text::TrimBlanks(settings.SLOW_RESTORE_FACTOR));
  // A factor of exactly 1 is refused too: "1" gives 2, while "1,5" gives 1.5.
  thresholds.slowRestoreFactor = factor && *factor > 1 ? *factor : kDefaultSlowRestoreFactor;
  return thresholds;
}

HistorySeconds HistorySecondsOf(const DateTime& local) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so January 2024 is held as 124 and 0.
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // the zone's rule for that date
  // The result counts elapsed seconds, so a difference of two stays right when the clock changes
  // between them: 10:00 to 10:00 over a spring change is 82800 seconds, not 86400.
  return HistorySeconds(std::chrono::seconds(std::mktime(&tm)));
}

std::optional<DateTime> ParseCatalogueTime(const std::string& text) {
  DateTime t;
  int consumed = 0;
  // %n stores how many characters were read and does not count towards the 6 fields. Comparing it
  // with the text's size rejects a tail such as the ".5" in "23:59:58.5"; a date alone stops at 3
  // fields.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &consumed) != 6 ||
      consumed != static_cast<int>(text.size()) || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59 || t.year < 1900)
    return std::nullopt;
  return t;
}

HistoryTurn HistoryTurnOf(const std::string& runId, const PendingArchive& entry,
                          const TurnFigures* figures, TurnOutcome outcome,
                          const std::string& message) {
  HistoryTurn turn;
  turn.runId = runId;
  turn.uploadId = entry.id;
  turn.entity = entry.entityId;
  turn.system = entry.systemId;
  turn.archiveName = std::filesystem::path(entry.path).filename().string();
  turn.archiveKind = entry.kind == ArchiveKind::kBackup ? "backup" : "database";
  const std::optional<DateTime> sent = ParseCatalogueTime(entry.sentAt);
  if (sent) turn.uploadSentAt = HistorySecondsOf(*sent);
  turn.archiveBytes = entry.archiveBytes;
  turn.downloadSeconds = entry.downloadSeconds;
  if (figures) {
    turn.backupBytes = figures->backupBytes;
    turn.databaseBytes = figures->databaseBytes;
    turn.extractSeconds = figures->extractSeconds;
    turn.restoreSeconds = figures->restoreSeconds;
    turn.fullValidationSeconds = figures->fullValidationSeconds;
    turn.swapSeconds = figures->swapSeconds;
    turn.validationSeconds = figures->validationSeconds;
    // Only a database that stayed live has a recovery point. The sent time is read
    // in this machine's zone, as the run's own times are; clocks that disagree
    // (a negative age) give none.
    if (outcome == TurnOutcome::kSynchronized && turn.uploadSentAt && figures->liveAt) {
      // Sent 2024-01-01 10:00:00 and live 2024-01-02 11:00:30 give 90030 seconds, when no clock
      // change lies between.
      const auto age = HistorySecondsOf(*figures->liveAt) - *turn.uploadSentAt;
      if (age.count() >= 0) turn.recoveryPointSeconds = static_cast<double>(age.count());
    }
  }
  turn.outcome = outcome;
  turn.message = outcome == TurnOutcome::kFailed ? message : "";
  return turn;
}

RunHistory::RunHistory(std::filesystem::path home, EarlyWarningThresholds thresholds)
    : home_(std::move(home)), thresholds_(thresholds) {}

RunHistory::~RunHistory() = default;

TurnHistory* RunHistory::History(const Log& log) {
  // After a failed opening this returns null without another try, so the warning is logged once.
  if (history_ || unavailable_) return history_.get();
  try {
    std::optional<std::string> damaged;
    history_ = std::make_unique<TurnHistory>(home_ / TurnHistory::kFileName, &damaged);
    if (damaged) log(*damaged);
  } catch (const std::exception& e) {
    unavailable_ = true;
    log(std::string("{warning} ") + e.what());
  }
  return history_.get();
}

void RunHistory::Record(HistoryTurn turn, const std::string& databasePath, HistorySeconds now,
                        const Log& log) {
  TurnHistory* history = History(log);
  if (!history) return;
  try {
    if (turn.outcome == TurnOutcome::kSynchronized) {
      // Read before the Append below, so the turn is not compared with its own row.
      const auto earlier =
          history->LastSynchronized(turn.entity, turn.system, static_cast<int>(kEarlyWarningRows));
      turn.warnings = EarlyWarnings(earlier, turn, databasePath, thresholds_);
      for (const std::string& line : turn.warnings) log(line);
    }
    history->Append(turn, now);
  } catch (const std::exception& e) {
    log(std::string("{warning} ") + e.what());
  }
}
