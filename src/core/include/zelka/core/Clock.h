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

// The simulated time of a match, owned by the engine and advanced by each step's length. It is
// counted in whole nanoseconds, so that it never stalls and a match of n seconds played in steps
// that divide n ends after exactly n / step steps. As a Clock, Now() is the simulated time since
// the match start expressed in days: the robot's delay lines age their items on it.
class TSimulationClock final : public Clock {
public:
  using TTicks = std::int64_t;
  static constexpr double TicksPerSecond = 1e9;

  TDateTime Now() const override { return static_cast<double>(FTicks) / (TicksPerSecond * 86'400.0); }
  TTicks Ticks() const { return FTicks; }
  double Seconds() const { return static_cast<double>(FTicks) / TicksPerSecond; }
  void Reset() { FTicks = 0; }
  void Advance(double seconds) { FTicks = SaturatedAdd(FTicks, ToTicks(seconds)); }

  // Seconds to whole ticks, rounded to the nearest; saturated at the range's ends, NaN as 0.
  static TTicks ToTicks(double seconds);

private:
  static TTicks SaturatedAdd(TTicks a, TTicks b);
  TTicks FTicks = 0;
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
