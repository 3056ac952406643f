/*
 * Reads the local time into plain calendar fields, and formats or subtracts such fields without
 * asking the system again. Formatting and subtraction depend on their arguments alone, so they
 * give the same result for a made-up time as for one from the clock.
 */
#include "common/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

DateTime SystemClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Taken from the same reading as the seconds, so both describe one instant.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,       local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

std::string FormatDateTime(const DateTime& t, std::string_view pattern) {
  std::string out;
  char buf[8];
  auto two = [&](int v) {
    std::snprintf(buf, sizeof buf, "%02d", v);
    out += buf;
  };
  // Each step consumes a whole pattern or one literal character, so a lone "d" is copied as it
  // stands.
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) {
      std::snprintf(buf, sizeof buf, "%04d", t.year);
      out += buf;
      i += 4;
    } else if (rest.starts_with("dd")) {
      two(t.day), i += 2;
    } else if (rest.starts_with("mm")) {
      two(t.month), i += 2;
    } else if (rest.starts_with("hh")) {
      two(t.hour), i += 2;
    } else if (rest.starts_with("nn")) {
      two(t.minute), i += 2;
    } else if (rest.starts_with("ss")) {
      two(t.second), i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

long long SecondsBetween(const DateTime& from, const DateTime& to) {
  using namespace std::chrono;
  auto toSeconds = [](const DateTime& t) {
    const sys_days day = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                        std::chrono::day{static_cast<unsigned>(t.day)}};
    // Counting days since 1970 takes care of month ends and leap days; each day counts as 86400
    // seconds.
    return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
  };
  return toSeconds(to) - toSeconds(from);
}

std::string FormatElapsed(long long seconds) {
  // An end earlier than its start shows as "00:00:00".
  if (seconds < 0) seconds = 0;
  char buf[32];
  // Only minutes and seconds wrap at 60: 90305 seconds give "25:05:05".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return buf;
}
