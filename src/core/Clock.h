// The wall clock as a date-time: days since 1899-12-30 (local time), millisecond resolution.
// Production reads the system clock; tests install a ManualClock so that time moves only
// when they say so.
#pragma once

#include <cstdint>
#include <string>

namespace zelka {

using TDateTime = double;

inline constexpr double MSecsPerDay = 86'400'000.0;

class Clock {
public:
  virtual ~Clock() = default;
  virtual TDateTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
  TDateTime Now() const override;
};

class ManualClock final : public Clock {
public:
  explicit ManualClock(TDateTime start = 46000.5) : FNow(start) {}
  TDateTime Now() const override { return FNow; }
  void Set(TDateTime now) { FNow = now; }
  void AdvanceMs(double ms) { FNow += ms / MSecsPerDay; }

private:
  TDateTime FNow;
};

// The process-wide clock (the system clock unless a test installed another).
const Clock& WallClock();
inline TDateTime Now() { return WallClock().Now(); }

// Installs a clock for as long as this object lives (tests only).
class ScopedClock {
public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

private:
  const Clock* FPrevious;
};

// Milliseconds from `from` to `to`, rounded to the nearest integer (halves to even).
std::int64_t MillisecondsBetween(TDateTime from, TDateTime to);

// Broken-down local date-time of a TDateTime value.
struct TDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
TDateTimeParts DecodeDateTime(TDateTime value);
TDateTime EncodeDateTime(const TDateTimeParts& parts);

} // namespace zelka
