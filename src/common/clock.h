#pragma once
// The local wall clock, behind an interface so that tests can stand at any second.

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

/// The machine's clock in its local time zone.
class SystemClock : public Clock {
 public:
  DateTime Now() const override;
};
