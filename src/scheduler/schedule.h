#pragma once
// The daily schedule: the one-second tick that shows the time left until the
// day's start hour and starts the run once that hour has come, and the retry rule
// that sets a retry hour 15 minutes ahead after a run that failed before any
// archive was listed (three times in a row at most).
//
// The schedule owns its state (the busy mark of a run it started, the pending
// retry hour, the failures counted) and changes it only through these methods. It
// reads the start hour from the settings record, which must outlive it, and never
// writes to it: a retry hour lives here only, so the settings window shows, and
// saves to config.ini, the hour the operator set, and an hour saved while a retry
// is pending is in force once the retry gives way.
// Not thread-safe: the tick, the run it starts and the run's calls into the
// schedule all happen on one thread.

#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/run_view.h"
#include "settings/variaveis.h"

class DailySchedule {
 public:
  /// Status texts and retry lines go to `view`.
  DailySchedule(const TVariaveis& settings, const Clock& clock, RunView& view);

  /// A run started by the tick is in progress.
  bool Processando() const { return FProcessando; }
  /// The pending retry hour, "hh:nn", which stands in for HOUR_START until the next
  /// run starts; empty when no retry is pending.
  const std::string& RetryHour() const { return retryHour_; }
  /// Failures counted since the counter was last set to 0.
  int Tentativas() const { return FTentativas; }

  /// At start-up: no run in progress, no retry hour, no failure counted, no tick
  /// seen.
  void Reset();
  /// After the run's report was mailed: failures are counted from 0 again.
  void ClearFailureCount() { FTentativas = 0; }

  /// The tick, once a second. Does nothing while a run started by a tick is in
  /// progress. Otherwise shows the scheduler's status and, when the day's start
  /// time is due, shows "Aguarde, processando..." and calls `startRun` with
  /// FProcessando set. `runInProgress` tells that some run (one started with the
  /// Start button too) is in progress: the status is still shown, but no second
  /// run starts; the day's run waits for the first tick after it. FProcessando is
  /// cleared when `startRun` returns or throws; what it throws goes on to the
  /// caller.
  ///
  /// The start time is due on a scheduled day once the clock has reached it, when
  /// the schedule saw it coming (a tick before it or on its second that day, or a
  /// tick on an earlier day: the program ran across midnight) and no run of this schedule started
  /// on that date at or after it. So a start second without a tick (a busy event loop, a suspend, a
  /// clock step forward) is caught up at the next tick; a program started, or a scheduler switched
  /// on, after the hour waits for the next day; and a clock stepped back over the hour starts no
  /// second run.
  void TimerTimer(bool runInProgress, const std::function<void()>& startRun);

  /// At the start of every run: a pending retry hour is dropped, and HOUR_START as
  /// the settings record holds it now is the start hour again.
  void RestaurarHoraOriginal();

  /// After a run that failed before any archive was listed: while fewer than three
  /// retries were counted, sets the retry hour to the current time plus 15 minutes
  /// as "hh:nn" and logs the retry; always counts the failure.
  void ReagendarProcessamento();

 private:
  const TVariaveis& settings_;
  const Clock& clock_;
  RunView& view_;
  // The start hour in force: the retry hour while one is pending, else HOUR_START.
  const std::string& StartHour() const;

  bool FProcessando = false;
  std::string retryHour_;
  int FTentativas = 0;
  // Moments in whole seconds on one calendar line (days since 1970 × 86400 plus
  // the local time of day), so that comparisons work across midnight.
  std::optional<long long> lastTick_;      // the last tick that got past the busy mark
  std::optional<long long> seenAhead_;     // a start time a tick saw coming
  std::optional<long long> lastRunStart_;  // when the last run this schedule began started
};
