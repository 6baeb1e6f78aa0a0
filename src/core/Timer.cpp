#include "Timer.h"

#include <algorithm>
#include <utility>

namespace zelka {

void TTimer::SetInterval(std::int32_t ms) {
  FInterval = ms;
  Restart();
}

void TTimer::SetEnabled(bool value) {
  FEnabled = value;
  Restart();
}

void TTimer::Fire() {
  if (!OnTimer) return;
  // A copy, so that a handler that destroys the timer does not destroy itself while it runs.
  const auto handler = OnTimer;
  handler(*this);
}

TPolledTimer::TPolledTimer(TTimerPoller* poller) : FPoller(poller), FPeriodStart(Now()) {
  if (FPoller) FPoller->Register(this);
}

TPolledTimer::~TPolledTimer() {
  if (FPoller) FPoller->Unregister(this);
}

void TPolledTimer::Restart() { FPeriodStart = Now(); }

void TPolledTimer::Poll() {
  if (!Enabled() || Interval() <= 0) return;
  const TDateTime now = Now();
  const std::int64_t elapsed = MillisecondsBetween(FPeriodStart, now);
  // A clock set back (daylight saving time ends) starts a new period instead of stalling.
  if (elapsed < 0) {
    FPeriodStart = now;
    return;
  }
  if (elapsed < Interval()) return;
  FPeriodStart = now;
  Fire();
}

TTimerPoller::~TTimerPoller() {
  for (TPolledTimer* timer : FTimers)
    if (timer) timer->FPoller = nullptr;
}

void TTimerPoller::Register(TPolledTimer* timer) { FTimers.push_back(timer); }

void TTimerPoller::Unregister(TPolledTimer* timer) {
  const auto it = std::find(FTimers.begin(), FTimers.end(), timer);
  if (it == FTimers.end()) return;
  if (FPollDepth > 0)
    *it = nullptr; // Poll() is walking the list; it compacts afterwards
  else
    FTimers.erase(it);
}

void TTimerPoller::Poll() {
  struct TDepthGuard {
    TTimerPoller& Poller;
    explicit TDepthGuard(TTimerPoller& poller) : Poller(poller) { ++Poller.FPollDepth; }
    ~TDepthGuard() {
      if (--Poller.FPollDepth == 0) std::erase(Poller.FTimers, nullptr);
    }
  } guard(*this);
  // Timers made by a tick are appended and wait for the next poll.
  const std::size_t count = FTimers.size();
  for (std::size_t i = 0; i < count; ++i)
    if (TPolledTimer* timer = FTimers[i]) timer->Poll();
}

std::function<std::unique_ptr<TTimer>()> TTimerPoller::Factory() {
  return [this]() -> std::unique_ptr<TTimer> { return std::make_unique<TPolledTimer>(this); };
}

std::size_t TTimerPoller::TimerCount() const {
  return static_cast<std::size_t>(std::count_if(FTimers.begin(), FTimers.end(),
                                                [](const TPolledTimer* t) { return t != nullptr; }));
}

std::unique_ptr<TTimer> CreateTimer(const TTimerFactory& factory) {
  if (factory) {
    if (auto timer = factory()) return timer;
  }
  return std::make_unique<TPolledTimer>();
}

} // namespace zelka
