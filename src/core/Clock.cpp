#include "Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace zelka {
namespace {

const SystemClock& TheSystemClock() {
  static const SystemClock clock;
  return clock;
}

const Clock* GCurrentClock = nullptr;

// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixEpochDays = 25569.0;

// Days since 1970-01-01 of a proleptic Gregorian civil date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Seconds east of UTC of the local time zone at the given second. The C library's time zone
// conversion costs more than a whole simulation step, and the clock is read twice a step: the
// offset of the last second asked is kept, so the library is asked about once per wall-clock
// second. Offsets only change on whole seconds, so the result is the same as asking each time.
long UtcOffsetAt(std::time_t secs) {
  struct TCachedOffset {
    std::time_t Second = 0;
    long Offset = 0;
    bool Valid = false;
  };
  thread_local TCachedOffset cached;
  if (!cached.Valid || cached.Second != secs) {
    std::tm local{};
    localtime_r(&secs, &local);
    cached = {secs, local.tm_gmtoff, true};
  }
  return cached.Offset;
}

} // namespace

TDateTime SystemClock::Now() const {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // Local wall time, as a date-time counts it.
  const double localMs = static_cast<double>(ms) + static_cast<double>(UtcOffsetAt(secs)) * 1000.0;
  return UnixEpochDays + localMs / MSecsPerDay;
}

const Clock& WallClock() { return GCurrentClock ? *GCurrentClock : TheSystemClock(); }

ScopedClock::ScopedClock(const Clock& clock) : FPrevious(GCurrentClock) { GCurrentClock = &clock; }
ScopedClock::~ScopedClock() { GCurrentClock = FPrevious; }

TSimulationClock::TTicks TSimulationClock::ToTicks(double seconds) {
  constexpr double limit = 9.2e18; // just inside the 64-bit range
  const double ticks = seconds * TicksPerSecond;
  if (std::isnan(ticks)) return 0;
  if (ticks >= limit) return std::numeric_limits<TTicks>::max();
  if (ticks <= -limit) return std::numeric_limits<TTicks>::min();
  return std::llround(ticks);
}

TSimulationClock::TTicks TSimulationClock::SaturatedAdd(TTicks a, TTicks b) {
  TTicks sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<TTicks>::max() : std::numeric_limits<TTicks>::min();
}

std::int64_t MillisecondsBetween(TDateTime from, TDateTime to) {
  return static_cast<std::int64_t>(std::nearbyint((to - from) * MSecsPerDay));
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Round to whole milliseconds first so that 23:59:59.9996 does not show as 60 seconds.
  const auto totalMs = static_cast<std::int64_t>(std::llround(value * MSecsPerDay));
  std::int64_t days = totalMs / 86'400'000;
  std::int64_t msOfDay = totalMs % 86'400'000;
  if (msOfDay < 0) {
    msOfDay += 86'400'000;
    --days;
  }
  TDateTimeParts p{};
  CivilFromDays(days - static_cast<std::int64_t>(UnixEpochDays), p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msOfDay / 3'600'000);
  p.Minute = static_cast<int>(msOfDay / 60'000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.Millisecond = static_cast<int>(msOfDay % 1000);
  return p;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  const double days = static_cast<double>(DaysFromCivil(p.Year, static_cast<unsigned>(p.Month),
                                                        static_cast<unsigned>(p.Day))) +
                      UnixEpochDays;
  const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
  return days + ms / MSecsPerDay;
}

} // namespace zelka
