#pragma once
// The local wall clock, behind an interface so that tests can stand at any second.

#include <string>
#include <string_view>

struct DateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  /// The current local date and time.
  virtual DateTime Now() const = 0;
};

/// Formats with the patterns "dd" day, "mm" month, "yyyy" year, "hh" hour 0-23,
/// "nn" minutes, "ss" seconds, each zero-padded; other characters are literal.
/// E.g. "dd/mm/yyyy hh:nn:ss" for the log, "yyyy-mm-dd hh:nn:ss" for the
/// catalogue, "ddmmyyyy-hhnnss" for file names.
std::string FormatDateTime(const DateTime& t, std::string_view pattern);

/// Whole seconds from `from` to `to` (negative when `to` is earlier), counted on
/// the calendar, milliseconds ignored.
long long SecondsBetween(const DateTime& from, const DateTime& to);

/// A duration as "hh:nn:ss"; hours go past 23 rather than wrap.
std::string FormatElapsed(long long seconds);

/// The machine's clock in its local time zone.
class SystemClock : public Clock {
 public:
  DateTime Now() const override;
};
