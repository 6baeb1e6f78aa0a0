// Periodic timers without an event loop of our own. Whoever needs a timer is given a factory:
// the desktop program's backs timers with its toolkit's timers, a TTimerPoller's makes timers
// that its holder polls between simulation steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Clock.h"

namespace zelka {

// A periodic timer: calls OnTimer every Interval milliseconds of wall-clock time while Enabled.
// An interval of 0 or less never fires. Enabling a timer or changing its interval starts a new
// period from the present moment.
class TTimer {
public:
  TTimer() = default;
  virtual ~TTimer() = default;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  std::int32_t Interval() const { return FInterval; }
  void SetInterval(std::int32_t ms);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  // Called with the timer on each tick; may destroy the timer.
  std::function<void(TTimer&)> OnTimer;

protected:
  // Told whenever Interval or Enabled changed, so that a backing timer can follow.
  virtual void Restart() {}
  // Calls OnTimer when set. Touches nothing of the timer after the handler returns.
  void Fire();

private:
  std::int32_t FInterval = 1000;
  bool FEnabled = false;
};

class TTimerPoller;

// A timer that fires from Poll(): once at least Interval milliseconds of the wall clock Now()
// have passed since it was enabled or last fired. Missed periods are not caught up: a late
// poll fires once and the next period starts from that poll.
class TPolledTimer : public TTimer {
public:
  // A timer owned by the caller, polled by whoever holds it, or by `poller` when given.
  explicit TPolledTimer(TTimerPoller* poller = nullptr);
  ~TPolledTimer() override;

  void Poll();

protected:
  void Restart() override;

private:
  friend class TTimerPoller;
  TTimerPoller* FPoller;
  TDateTime FPeriodStart = 0;
};

// Polls every TPolledTimer made by its factory. Must outlive the use of its factory's timers
// or detaches from them when it goes first.
class TTimerPoller {
public:
  TTimerPoller() = default;
  ~TTimerPoller();
  TTimerPoller(const TTimerPoller&) = delete;
  TTimerPoller& operator=(const TTimerPoller&) = delete;

  // Polls each registered timer once. Timers made or destroyed by a tick are handled safely;
  // new ones are polled from the next call on. An error of a tick propagates.
  void Poll();

  // A factory of timers registered with this poller.
  std::function<std::unique_ptr<TTimer>()> Factory();

  std::size_t TimerCount() const;

private:
  friend class TPolledTimer;
  void Register(TPolledTimer* timer);
  void Unregister(TPolledTimer* timer);

  std::vector<TPolledTimer*> FTimers; // a destroyed timer leaves a null slot while polling
  int FPollDepth = 0;
};

using TTimerFactory = std::function<std::unique_ptr<TTimer>()>;

// A new disabled timer from the factory; without a factory (or when it makes none), a
// TPolledTimer that nobody polls (it only fires when its holder calls Poll()).
std::unique_ptr<TTimer> CreateTimer(const TTimerFactory& factory);

} // namespace zelka
