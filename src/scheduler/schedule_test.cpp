/*
 * Drives DailySchedule tick by tick with a clock set by hand and a view that records what is
 * written, so that no test waits for real time. The path is clock, TimerTimer, callback: whether
 * the callback ran tells whether a run was started, and the recorded texts tell what the tick
 * showed. Failing runs are played inside the callback, which drops the retry hour, moves the clock
 * on and then asks for a retry. The schedule remembers earlier ticks and runs, so the order of
 * ticks within a test matters, and loops over independent cases begin with Reset or with new
 * objects.
 */
#include "scheduler/schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace {

// 2024-03-04 is a Monday ("SEG").
constexpr DateTime At(int hour, int minute, int second, int millisecond = 0, int day = 4) {
  // The day comes last in the parameters so that Monday the 4th can be left out: At(22, 0, 0) is
  // Monday 22:00:00, At(22, 0, 0, 0, 5) the same time on Tuesday.
  return {2024, 3, day, hour, minute, second, millisecond};
}

// Keeps every status text a tick writes, in order.
class StatusView : public RecordingView {
 public:
  // A list, because the tick that starts a run writes two texts: the countdown or "passed" text
  // first, then the waiting text.
  std::vector<std::string> statusTexts;
  void SetStatusText(const std::string& text) override {
    RecordingView::SetStatusText(text);
    statusTexts.push_back(text);
  }
};

// Repeats the text of a constant private to schedule.cpp, so a change of wording there has to be
// made here too.
const std::string kWait = "Aguarde, processando...";

// GoogleTest builds a new fixture for each TEST_F, so ticks, retry hours and failure counts do not
// carry over from one test to the next, only from step to step within one.
class ScheduleTest : public ::testing::Test {
 protected:
  // With the scheduler on and all seven days chosen, only the clock decides whether a tick starts
  // a run, unless a test narrows the settings.
  ScheduleTest() : settings(std::filesystem::path(".")) {
    settings.DELAY_ACTIVE = true;
    settings.HOUR_START = "22:00";
    settings.DAYS_OF_WEEK = "seg,ter,qua,qui,sex,sab,dom";
  }

  // One tick; returns whether it started a run.
  bool Tick(bool runInProgress = false) {
    // Leaves only this tick's texts in the list; view.statusText is not touched here.
    view.statusTexts.clear();
    bool started = false;
    // TimerTimer calls the callback before it returns, so `started` is final on the next line and
    // capturing it by reference is sound.
    schedule.TimerTimer(runInProgress, [&] { started = true; });
    return started;
  }

  // A run as the core makes it: the retry hour gives way first, then the run
  // fails before listing any archive `secondsLater`.
  void FailingRun(int secondsLater) {
    // Has to come before ReagendarProcessamento: the other way round it would wipe the retry hour
    // just set.
    schedule.RestaurarHoraOriginal();
    // Adds to the seconds field without a carry, so the run's start second plus `secondsLater` has
    // to stay below 60 to remain a proper time of day.
    clock.now.second += secondsLater;
    schedule.ReagendarProcessamento();
  }

  // The schedule keeps references to these three objects, so they are declared before it: members
  // are built in this order and destroyed in reverse.
  TVariaveis settings;
  FixedClock clock{At(12, 0, 0)};
  StatusView view;
  DailySchedule schedule{settings, clock, view};
};

// Single first ticks, with no history behind them: what one tick shows and whether it starts a
// run, from the settings and the moment alone.
TEST_F(ScheduleTest, StatusTextAndTriggerFollowSettingsAndClock) {
  struct Case {
    const char* name;
    bool active;
    std::string days;
    std::string hour;
    DateTime now;
    bool runInProgress;
    // The complete list in order, so an extra or a missing text fails the case as well.
    std::vector<std::string> texts;
    bool starts;
  };
  const std::string passed22 = "A sincronização ocorreu as 22:00:00";
  // Texts count in milliseconds, the start in whole seconds. At 21:59:59.500 there are 500 ms
  // left, shown as "00:00:00", yet the second is still before the start. At 22:00:00.400 the rest
  // is -400 ms, so the text says the hour has passed while the run does start. "21:00:30" gets
  // ":00" added and has four fields, so the target falls back to 22:00:00; the "passed" text still
  // prints the hour as configured.
  const std::vector<Case> cases = {
      {"switched off", false, "seg", "22:00", At(22, 0, 0), false, {"Agendador desativado"}, false},
      {"day in lower case", true, "seg", "22:00", At(10, 0, 0), false, {"12:00:00"}, false},
      {"day in upper case", true, "SEG", "22:00", At(10, 0, 0), false, {"12:00:00"}, false},
      {"day in mixed case", true, "Ter, Seg", "22:00", At(10, 0, 0), false, {"12:00:00"}, false},
      {"not a scheduled day",
       true,
       "ter,qua",
       "22:00",
       At(10, 0, 0),
       false,
       {"Desativado hoje"},
       false},
      {"no day at all", true, "", "22:00", At(22, 0, 0), false, {"Desativado hoje"}, false},
      {"7:05 reads as 07:05:00", true, "seg", "7:05", At(7, 0, 0), false, {"00:05:00"}, false},
      {"25:00 aims at 22:00:00", true, "seg", "25:00", At(21, 0, 0), false, {"01:00:00"}, false},
      {"25:00 starts at 22:00:00, text unchanged",
       true,
       "seg",
       "25:00",
       At(22, 0, 0, 250),
       false,
       {"A sincronização ocorreu as 25:00:00", kWait},
       true},
      {"seconds in the hour make it no time",
       true,
       "seg",
       "21:00:30",
       At(21, 0, 0),
       false,
       {"01:00:00"},
       false},
      {"text that is no time",
       true,
       "seg",
       "abc",
       At(23, 0, 0),
       false,
       {"A sincronização ocorreu as abc:00"},
       false},
      {"one second and more before",
       true,
       "seg",
       "22:00",
       At(21, 59, 59),
       false,
       {"00:00:01"},
       false},
      {"last second before the start",
       true,
       "seg",
       "22:00",
       At(21, 59, 59, 500),
       false,
       {"00:00:00"},
       false},
      {"start second, no milliseconds",
       true,
       "seg",
       "22:00",
       At(22, 0, 0),
       false,
       {"00:00:00", kWait},
       true},
      {"start second with milliseconds",
       true,
       "seg",
       "22:00",
       At(22, 0, 0, 400),
       false,
       {passed22, kWait},
       true},
      {"start second while another run is in progress",
       true,
       "seg",
       "22:00",
       At(22, 0, 0, 400),
       true,
       {passed22},
       false},
      {"the second after the start", true, "seg", "22:00", At(22, 0, 1), false, {passed22}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without it, the run started in the "25:00" case at 22:00:00 would count as the day's run and
    // keep the later 22:00 cases on the same date from starting.
    schedule.Reset();  // each case is the program's first tick
    settings.DELAY_ACTIVE = c.active;
    settings.DAYS_OF_WEEK = c.days;
    settings.HOUR_START = c.hour;
    clock.now = c.now;
    EXPECT_EQ(Tick(c.runInProgress), c.starts);
    EXPECT_EQ(view.statusTexts, c.texts);
    EXPECT_FALSE(schedule.Processando());
  }
}

// The callback stands for a run that lets window events through, so a tick arrives while
// TimerTimer is still on the stack, and that then fails with an exception.
TEST_F(ScheduleTest, BusyMarkHoldsDuringTheRunAndIsClearedEvenWhenItThrows) {
  clock.now = At(22, 0, 0);
  bool markSeenInRun = false;
  bool nestedTickStarted = false;
  std::size_t textsBeforeNestedTick = 0;
  EXPECT_THROW(schedule.TimerTimer(false,
                                   [&] {
                                     markSeenInRun = schedule.Processando();
                                     // A tick while the run processes window events.
                                     textsBeforeNestedTick = view.statusTexts.size();
                                     // Returns on the busy mark before the clock is even read, so
                                     // it neither writes a text nor changes the remembered last
                                     // tick.
                                     schedule.TimerTimer(false, [&] { nestedTickStarted = true; });
                                     // Leaves through TimerTimer, where the scoped flag clears the
                                     // busy mark during unwinding; otherwise later ticks would do
                                     // nothing until a Reset.
                                     throw std::runtime_error("falha no fechamento");
                                   }),
               std::runtime_error);
  EXPECT_TRUE(markSeenInRun);
  EXPECT_FALSE(nestedTickStarted);
  EXPECT_EQ(view.statusTexts.size(), textsBeforeNestedTick) << "a busy tick does nothing at all";
  EXPECT_EQ(view.statusText, kWait);
  EXPECT_FALSE(schedule.Processando());
  // Has to be another date: the start is remembered before the callback runs, so the run that
  // threw still counts as the run of the 4th.
  clock.now = At(22, 0, 0, 0, 5);
  EXPECT_TRUE(Tick()) << "the next day's start second starts a run again";
}

// Ticks in order, each at its moment: which of them start the day's run.
TEST_F(ScheduleTest, TheDaysRunStartsOnceWhenItsSecondHadNoTick) {
  // The defaults keep the tables short: {at} is a tick that must start nothing, {at, true} one
  // that must start the run, {at, false, true} one during another run.
  struct Step {
    DateTime at;
    bool starts = false;
    bool runInProgress = false;  // a Start-button run
    bool active = true;          // DELAY_ACTIVE
  };
  // The steps of a case share one schedule, so each builds on the ticks before it. After a start
  // at 22:20:00 and a clock set back to 21:55:00, the tick at 22:00:00 sees the start time coming
  // again, but the remembered start at 22:20:00 is not earlier than 22:00:00 on that date, so
  // nothing starts. With only "ter" chosen, Monday's ticks start nothing but are remembered, which
  // is why Tuesday's first tick at 22:30:00 still starts the run.
  struct Case {
    const char* name;
    std::string days;
    std::string hour;
    std::vector<Step> steps;
  };
  // 2024-03-04 is a Monday, the 5th a Tuesday.
  const std::vector<Case> cases = {
      {"every second ticked",
       "seg",
       "22:00",
       {{At(21, 59, 59)}, {At(22, 0, 0), true}, {At(22, 0, 1)}, {At(23, 0, 0)}}},
      {"the start second had no tick (a busy event loop)",
       "seg",
       "22:00",
       {{At(21, 59, 59)}, {At(22, 0, 7, 300), true}, {At(22, 0, 8)}}},
      {"a suspend across the hour",
       "seg",
       "22:00",
       {{At(21, 30, 0)}, {At(23, 45, 10), true}, {At(23, 45, 11)}}},
      {"a clock step forward over the hour",
       "seg",
       "22:00",
       {{At(21, 10, 0)}, {At(22, 40, 0), true}, {At(22, 40, 1)}}},
      {"a clock step back over the hour",
       "seg",
       "22:00",
       {{At(21, 59, 59)},
        {At(22, 0, 0), true},
        {At(22, 0, 1)},
        {At(21, 50, 0)},
        {At(21, 59, 59)},
        {At(22, 0, 0)},
        {At(22, 30, 0)}}},
      {"a clock step back after a late start",
       "seg",
       "22:00",
       {{At(21, 0, 0)}, {At(22, 20, 0), true}, {At(21, 55, 0)}, {At(22, 0, 0)}, {At(22, 5, 0)}}},
      {"program started after the hour",
       "seg,ter",
       "22:00",
       {{At(22, 0, 1)},
        {At(22, 0, 2)},
        {At(23, 59, 59)},
        {At(0, 0, 0, 0, 5)},
        {At(21, 59, 59, 0, 5)},
        {At(22, 0, 0, 0, 5), true}}},
      {"running since a day it started after the hour, suspended across the next hour",
       "seg,ter",
       "22:00",
       {{At(23, 0, 0)}, {At(23, 0, 0, 0, 5), true}, {At(23, 0, 1, 0, 5)}}},
      {"days not chosen",
       "ter",
       "22:00",
       {{At(21, 59, 59)},
        {At(22, 0, 0)},
        {At(23, 0, 0)},
        {At(22, 30, 0, 0, 5), true},
        {At(22, 0, 0, 0, 6)}}},
      {"the hour at midnight",
       "seg,ter",
       "00:00",
       {{At(23, 59, 59, 500)}, {At(0, 0, 0, 500, 5), true}, {At(0, 0, 1, 0, 5)}}},
      {"the hour at midnight, its second missed",
       "seg,ter",
       "00:00",
       {{At(23, 59, 58)}, {At(0, 0, 3, 0, 5), true}}},
      {"a Start-button run in progress at the hour",
       "seg",
       "22:00",
       {{At(21, 59, 59), false, true},
        {At(22, 0, 0), false, true},
        {At(22, 10, 0), false, true},
        {At(22, 10, 1), true},
        {At(22, 10, 2)}}},
      {"scheduler switched on after the hour",
       "seg",
       "22:00",
       {{At(21, 0, 0)}, {At(21, 30, 0), false, false, false}, {At(23, 0, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schedule.Reset();
    settings.DAYS_OF_WEEK = c.days;
    settings.HOUR_START = c.hour;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(FormatDateTime(step.at, "dd hh:nn:ss"));
      // Set for each step, because a tick with the scheduler off forgets a start time seen
      // earlier: 21:00:00 saw 22:00 coming, 21:30:00 drops it, and 23:00:00 starts nothing.
      settings.DELAY_ACTIVE = step.active;
      clock.now = step.at;
      EXPECT_EQ(Tick(step.runInProgress), step.starts);
      if (step.starts) {
        // Only the last text is compared; the one before it depends on whether the tick fell
        // before, on or after the start.
        EXPECT_EQ(view.statusTexts.back(), kWait);
      }
    }
  }
}

TEST_F(ScheduleTest, ARetryHourMissedByATickIsCaughtUp) {
  clock.now = At(21, 59, 59);
  EXPECT_FALSE(Tick());
  clock.now = At(22, 0, 3);
  // The run starts at 22:00:03 and fails at 22:00:08; 15 minutes later is 22:15:08, and dropping
  // the seconds gives "22:15".
  schedule.TimerTimer(false, [&] { FailingRun(5); });
  ASSERT_EQ(schedule.RetryHour(), "22:15");

  // This tick is needed for the catch-up below: it sees 22:15:00 ahead. Starting the first run
  // cleared the start time seen before, so without a tick between 22:00:08 and 22:15:00 the one at
  // 22:40:00 would start nothing.
  clock.now = At(22, 0, 9);
  EXPECT_FALSE(Tick());
  EXPECT_EQ(view.statusText, "00:14:51");
  clock.now = At(22, 40, 0);  // suspended from 22:01 to 22:40
  bool retried = false;
  schedule.TimerTimer(false, [&] {
    retried = true;
    // Drops the retry hour as a real run does at its start, so that the tick at 22:40:01 aims at
    // 22:00 again.
    schedule.RestaurarHoraOriginal();
  });
  EXPECT_TRUE(retried);
  EXPECT_EQ(schedule.RetryHour(), "");
  clock.now = At(22, 40, 1);
  EXPECT_FALSE(Tick()) << "the configured hour's run has already started today";
}

// The steps are one continuous story without a Reset between them: the failure count and the retry
// hour of one step are the starting point of the next.
TEST_F(ScheduleTest, FourFailuresInARowGiveThreeRetries) {
  struct Step {
    DateTime runStart;
    int failsAfterSeconds;
    std::string retryHourAfter;
    std::vector<std::string> newLines;  // newest first
    int counterAfter;
  };
  // The log line gives the retries left before this failure is counted, hence 3 after the first.
  // At the fourth failure the count is already 3, so no hour is set and nothing is logged, but the
  // count still rises to 4. The third run fails at 22:30:59, which gives 22:45:59 and so "22:45".
  const std::vector<Step> steps = {
      {At(22, 0, 0),
       5,
       "22:15",
       {"", "Nr. de tentativas restantes: 3", "O processo foi reagendado para 22:15:00", ""},
       1},
      {At(22, 15, 0),
       30,
       "22:30",
       {"", "Nr. de tentativas restantes: 2", "O processo foi reagendado para 22:30:00", ""},
       2},
      {At(22, 30, 0),
       59,
       "22:45",
       {"", "Nr. de tentativas restantes: 1", "O processo foi reagendado para 22:45:00", ""},
       3},
      {At(22, 45, 0), 10, "", {}, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("failure " + std::to_string(schedule.Tentativas() + 1));
    // Also undoes the seconds that FailingRun added, so the tick falls exactly on the start second
    // and needs no earlier tick to have seen it.
    clock.now = step.runStart;
    view.log.clear();
    // Each run starts from the tick of its own start second.
    bool started = false;
    schedule.TimerTimer(false, [&] {
      started = true;
      FailingRun(step.failsAfterSeconds);
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(schedule.RetryHour(), step.retryHourAfter);
    EXPECT_EQ(settings.HOUR_START, "22:00");  // the configured hour is never replaced
    EXPECT_EQ(view.Lines(), step.newLines);
    EXPECT_EQ(schedule.Tentativas(), step.counterAfter);
  }
}

TEST_F(ScheduleTest, RetryHourRoundsDownToTheMinuteAndWrapsPastMidnight) {
  struct Case {
    DateTime failure;
    std::string hour;
  };
  // In seconds of the day: 23:50:00 is 85800, plus 900 is 86700, modulo 86400 is 300, so "00:05".
  // 23:45:00 comes to exactly 86400 and wraps to "00:00", while 23:44:59 comes to 86399 and stays
  // at "23:59".
  const std::vector<Case> cases = {
      {At(23, 50, 0), "00:05"},
      {At(23, 44, 59, 999), "23:59"},
      {At(23, 45, 0), "00:00"},
      {At(7, 3, 42), "07:18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour);
    // Sets the failure count back to 0; without it the fourth case would find three failures
    // counted and get no new retry hour.
    schedule.Reset();
    clock.now = c.failure;
    schedule.ReagendarProcessamento();
    EXPECT_EQ(schedule.RetryHour(), c.hour);
  }
}

// A retry hour carries no date. Once it wraps past midnight it is measured against whatever day
// the tick falls on, and the days of the week still apply to it.
TEST_F(ScheduleTest, RetryAfterMidnightWaitsForTheNextScheduledDay) {
  settings.DAYS_OF_WEEK = "SEG";  // Mondays only: 2024-03-04 and 2024-03-11
  clock.now = At(23, 50, 0);
  schedule.ReagendarProcessamento();
  ASSERT_EQ(schedule.RetryHour(), "00:05");

  // On Monday itself 00:05 is long past, and this is the schedule's first tick, so it saw neither
  // that time ahead nor the day begin.
  clock.now = At(23, 59, 0);
  EXPECT_FALSE(Tick());
  EXPECT_EQ(view.statusTexts, std::vector<std::string>{"A sincronização ocorreu as 00:05:00"});

  clock.now = At(0, 5, 0, 0, 5);  // Tuesday
  EXPECT_FALSE(Tick());
  EXPECT_EQ(view.statusText, "Desativado hoje");

  // The retry hour is still pending a week later, since only the start of a run or a Reset clears
  // it; this tick sees it 60 seconds ahead.
  clock.now = At(0, 4, 0, 0, 11);  // the next Monday
  EXPECT_FALSE(Tick());
  EXPECT_EQ(view.statusText, "00:01:00");
  clock.now = At(0, 5, 0, 0, 11);
  EXPECT_TRUE(Tick());
}

TEST_F(ScheduleTest, StartButtonRunPutsTheConfiguredHourBack) {
  clock.now = At(22, 0, 0);
  schedule.TimerTimer(false, [&] { FailingRun(5); });
  ASSERT_EQ(schedule.RetryHour(), "22:15");

  // The operator presses Start at 22:10; the run succeeds. At 22:15:00 a tick
  // comes while it still runs.
  clock.now = At(22, 10, 0);
  // Stands for the start of the operator's run, which does not go through TimerTimer, so the
  // schedule does not record it as a run of its own.
  schedule.RestaurarHoraOriginal();
  EXPECT_EQ(schedule.RetryHour(), "");
  clock.now = At(22, 15, 0);
  EXPECT_FALSE(Tick(/*runInProgress=*/true));

  // No retry follows the successful run; the counter is left as it was.
  EXPECT_FALSE(Tick());
  // With the retry hour gone the target is 22:00 again. Its seen start time was used up by the
  // first run, so this tick starts nothing even with no other run in progress.
  EXPECT_EQ(view.statusText, "A sincronização ocorreu as 22:00:00");
  // A run's start does not touch the count; it goes back to 0 only through ClearFailureCount or
  // Reset, and neither is called here.
  EXPECT_EQ(schedule.Tentativas(), 1);
}

// Dropping a retry hour that is not there has no effect, so a run may call this at its start
// without asking whether a retry is pending.
TEST_F(ScheduleTest, RestoringWithoutRetryHourChangesNothing) {
  settings.HOUR_START = "06:30";
  schedule.RestaurarHoraOriginal();
  EXPECT_EQ(settings.HOUR_START, "06:30");
  EXPECT_EQ(schedule.RetryHour(), "");
}

// The operator saves the settings window while a retry is pending: config.ini
// gets the hour typed there, the retry still starts at its own time, and once the
// retry's run has begun the schedule aims at the saved hour.
TEST(ScheduleWithSavedSettings, AnHourSavedWhileARetryIsPendingOutlivesTheRetry) {
  struct Case {
    const char* name;
    std::string savedHour;
    std::string statusAfterRetry;  // at 22:16:00, after the retry's run
    DateTime nextStart;
  };
  // The retry's run starts at 22:15:00 and decides the date of the next one. 22:30 is later than
  // that start, so a second run follows the same evening. 21:00 has passed, and 22:15 is the very
  // second of that start, so both wait for the 5th.
  const std::vector<Case> cases = {
      {"later the same evening", "22:30", "00:14:00", At(22, 30, 0)},
      {"earlier than the retry", "21:00", "A sincronização ocorreu as 21:00:00",
       At(21, 0, 0, 0, 5)},
      {"the retry's own hour", "22:15", "A sincronização ocorreu as 22:15:00", At(22, 15, 0, 0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder temp;
    // Keeps whatever looks up XDG_CONFIG_HOME during the case inside the temporary folder.
    // Declared after `temp`, so the variable is put back before the folder object goes.
    const ScopedEnv vault("XDG_CONFIG_HOME", (temp.path() / "xdg").string());
    TVariaveis settings(temp.path());
    settings.DELAY_ACTIVE = true;
    settings.HOUR_START = "22:00";
    settings.DAYS_OF_WEEK = "seg,ter,qua,qui,sex,sab,dom";
    FixedClock clock{At(21, 59, 59)};
    StatusView view;
    DailySchedule schedule{settings, clock, view};
    // Unlike the fixture's Tick, the callback here drops the retry hour first, as the core does,
    // and then plays `run`, which does nothing unless a step passes its own.
    const auto tick = [&](
                          const DateTime& at, const std::function<void()>& run = [] {}) {
      clock.now = at;
      bool started = false;
      schedule.TimerTimer(false, [&] {
        started = true;
        schedule.RestaurarHoraOriginal();  // every run begins so
        run();
      });
      return started;
    };

    EXPECT_FALSE(tick(At(21, 59, 59)));
    ASSERT_TRUE(tick(At(22, 0, 0), [&] {
      clock.now.second += 5;
      schedule.ReagendarProcessamento();
    }));
    ASSERT_EQ(schedule.RetryHour(), "22:15");
    // What the settings window shows and copies back on a save.
    EXPECT_EQ(settings.HOUR_START, "22:00");

    // Changes the same record the schedule reads from, while the pending retry hour still stands
    // in front of it.
    settings.HOUR_START = c.savedHour;
    settings.SaveConfig();
    // A second record on the same folder, so the hour is checked as read back from the file and
    // not from the memory of the first.
    TVariaveis stored(temp.path());
    stored.Initialize();
    EXPECT_EQ(stored.HOUR_START, c.savedHour);

    EXPECT_FALSE(tick(At(22, 14, 59)));
    EXPECT_EQ(view.statusText, "00:00:01");  // still counting down to the retry
    EXPECT_TRUE(tick(At(22, 15, 0))) << "the retry starts at its time";
    EXPECT_EQ(schedule.RetryHour(), "");
    EXPECT_EQ(settings.HOUR_START, c.savedHour);

    // The retry's run has dropped its hour, so the status now follows the saved one: with 22:30
    // there are 14 minutes left at 22:16:00.
    EXPECT_FALSE(tick(At(22, 16, 0)));
    EXPECT_EQ(view.statusText, c.statusAfterRetry);
    // The last second before the start, 22:29:59 for 22:30:00, must only count down, which pins
    // the start to its exact second.
    DateTime before = c.nextStart;
    before.second = 59;
    before.minute -= 1;
    EXPECT_FALSE(tick(before));
    EXPECT_TRUE(tick(c.nextStart)) << "the saved hour starts the next run";
  }
}

}  // namespace
