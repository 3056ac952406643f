#include "scheduler/schedule.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/funcoes.h"
#include "common/scoped_flag.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

constexpr int kSecondsPerDay = 24 * 60 * 60;
constexpr int kFallbackStart = 22 * 60 * 60;  // 22:00:00
constexpr int kRetryDelaySeconds = 900;
constexpr int kRetries = 3;

constexpr const char* kSwitchedOff = "Agendador desativado";
constexpr const char* kNotToday = "Desativado hoje";
constexpr const char* kPassed = "A sincronização ocorreu as ";
constexpr const char* kProcessing = "Aguarde, processando...";

// A time of day as hours, minutes and optional seconds separated by ":", each one
// or two digits (blanks around them allowed), hours 0 to 23. Seconds of the day.
std::optional<int> ReadTimeOfDay(std::string_view rest) {
  std::vector<int> fields;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view field = text::TrimBlanks(rest.substr(0, colon));
    if (field.empty() || field.size() > 2) return std::nullopt;
    // Unsigned: a field takes no sign.
    const std::optional<unsigned> value = ParseWholeNumber<unsigned>(field);
    if (!value) return std::nullopt;
    fields.push_back(static_cast<int>(*value));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  const int hours = fields[0];
  const int minutes = fields[1];
  const int seconds = fields.size() == 3 ? fields[2] : 0;
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return (hours * 60 + minutes) * 60 + seconds;
}

// The day's start time in seconds: HOUR_START + ":00", or 22:00:00 when that is
// no time of day.
int TargetSeconds(const std::string& hourStart) {
  return ReadTimeOfDay(hourStart + ":00").value_or(kFallbackStart);
}

int SecondsOfDay(const DateTime& t) { return (t.hour * 60 + t.minute) * 60 + t.second; }

// Whole seconds on one calendar line: the local date and time of day as if every
// day had 86,400 seconds, so that a moment of one day compares with another's.
long long Moment(const DateTime& t) { return SecondsBetween(DateTime{1970, 1, 1, 0, 0, 0, 0}, t); }

long long DayOf(long long moment) {
  return (moment >= 0 ? moment : moment - (kSecondsPerDay - 1)) / kSecondsPerDay;
}

}  // namespace

DailySchedule::DailySchedule(const TVariaveis& settings, const Clock& clock, RunView& view)
    : settings_(settings), clock_(clock), view_(view) {}

const std::string& DailySchedule::StartHour() const {
  return retryHour_.empty() ? settings_.HOUR_START : retryHour_;
}

void DailySchedule::Reset() {
  FProcessando = false;
  retryHour_.clear();
  FTentativas = 0;
  lastTick_.reset();
  seenAhead_.reset();
  lastRunStart_.reset();
}

void DailySchedule::TimerTimer(bool runInProgress, const std::function<void()>& startRun) {
  if (FProcessando) return;
  const DateTime now = clock_.Now();
  const long long nowAt = Moment(now);
  const std::optional<long long> previousTick = std::exchange(lastTick_, nowAt);
  if (!settings_.DELAY_ACTIVE) {
    // Switched on again after the hour, the scheduler waits for the next day.
    seenAhead_.reset();
    view_.SetStatusText(kSwitchedOff);
    return;
  }
  const std::string today = TFuncoes::DiaDaSemana(now.year, now.month, now.day);
  if (text::AsciiUpper(settings_.DAYS_OF_WEEK).find(today) == std::string::npos) {
    view_.SetStatusText(kNotToday);
    return;
  }

  const std::string& hour = StartHour();
  const int target = TargetSeconds(hour);
  // In milliseconds, so that the start second itself already lies in the past.
  const long long leftMs = target * 1000LL - (SecondsOfDay(now) * 1000LL + now.millisecond);
  if (leftMs < 0) {
    view_.SetStatusText(kPassed + hour + ":00");
  } else {
    view_.SetStatusText(FormatElapsed(leftMs / 1000));
  }

  // The start time is the schedule's to keep when a tick saw it ahead today (or
  // fell on its very second), or the program was running when the day began. A
  // program started after the hour starts nothing that day.
  const long long startAt = DayOf(nowAt) * kSecondsPerDay + target;
  const bool dayBeganWhileRunning = previousTick && DayOf(*previousTick) < DayOf(nowAt);
  if (nowAt <= startAt || dayBeganWhileRunning) seenAhead_ = startAt;

  // Due from its second on, also when that second had no tick (a busy event loop,
  // a suspended machine, a clock step forward); while another run is in progress
  // it waits for the first tick after that run.
  if (runInProgress || nowAt < startAt || seenAhead_ != startAt) return;
  // A clock stepped back over the hour brings the start time again: a run begun
  // at or after it on this date was the day's run.
  if (lastRunStart_ && *lastRunStart_ >= startAt && DayOf(*lastRunStart_) == DayOf(startAt)) {
    return;
  }
  seenAhead_.reset();
  lastRunStart_ = nowAt;
  view_.SetStatusText(kProcessing);
  const ScopedFlag busy(FProcessando);  // cleared however the run ends
  startRun();
}

void DailySchedule::RestaurarHoraOriginal() { retryHour_.clear(); }

void DailySchedule::ReagendarProcessamento() {
  if (FTentativas < kRetries) {
    const int retry = (SecondsOfDay(clock_.Now()) + kRetryDelaySeconds) % kSecondsPerDay;
    retryHour_ = FormatElapsed(retry).substr(0, 5);  // the seconds are dropped
    view_.InsertLogLine("");
    view_.InsertLogLine("O processo foi reagendado para " + retryHour_ + ":00");
    view_.InsertLogLine("Nr. de tentativas restantes: " + std::to_string(kRetries - FTentativas));
    view_.InsertLogLine("");
  }
  ++FTentativas;
}
