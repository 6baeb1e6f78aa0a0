// Small types shared across the simulation: time-stamped objects, delay lines, stop reasons
// and the defaults records of random obstacles.
#pragma once

#include "Clock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

namespace zelka {

class TDefinitionFile;

// Why a match stops.
enum class TStopReason : std::uint8_t { srTimeExpired, srAbortedByUser, srFatalCollision, srUnexpectedError };

std::string_view StopReasonText(TStopReason reason);

// An object that carries the moment it was made, read on the clock it was handed: the
// process-wide wall clock unless told otherwise (the robot hands its samples and orders the
// engine's simulation clock). The clock must outlive the object.
class TDatedObject {
private:
  const Clock* FClock;

public:
  explicit TDatedObject(const Clock* clock = nullptr) : FClock(clock), TimeStamp(ClockNow()) {}
  virtual ~TDatedObject() = default;

  // Milliseconds since TimeStamp, rounded to the nearest integer.
  std::int64_t Age() const { return MillisecondsBetween(TimeStamp, ClockNow()); }
  // Stamps the object anew with the present time of its clock (a recycled object).
  void Restamp() { TimeStamp = ClockNow(); }

  TDateTime TimeStamp;

private:
  TDateTime ClockNow() const { return FClock ? FClock->Now() : Now(); }
};

// First-in first-out queue that lets its oldest item out only once it is at least Delay
// milliseconds old on its items' clock, one item per call. Owns its items until they leave.
template <class T>
class TDelayLine {
public:
  using Item = std::unique_ptr<T>;

  void Push(Item item) { FItems.push_back(std::move(item)); }

  // The oldest item when it is old enough, otherwise nothing (also on an empty line).
  Item PopDelayed() {
    if (FItems.empty() || FItems.front()->Age() < FDelay) return nullptr;
    Item item = std::move(FItems.front());
    FItems.pop_front();
    return item;
  }

  void Clear() { FItems.clear(); }

  std::int32_t Delay() const { return FDelay; }
  // A new delay empties the line; the same delay keeps its items.
  void SetDelay(std::int32_t delay) {
    if (delay == FDelay) return;
    FDelay = delay;
    Clear();
  }

  std::size_t Count() const { return FItems.size(); }

private:
  std::deque<Item> FItems;
  std::int32_t FDelay = 0;
};

// Orientation of random spheres: -1 draws 0 or 90 degrees at every placement.
struct TSphereDefaults {
  float Orientation = -1.0f;
  void LoadDefaults(const TDefinitionFile& file);
};

// Orientation of random boxes, read from the section "cylinder.default".
struct TBoxDefaults {
  float Orientation = -1.0f;
  void LoadDefaults(const TDefinitionFile& file);
};

} // namespace zelka
