/*
 * Checks timers that fire only when polled, against a clock the tests move by hand, so nothing
 * waits for real time. A timer is polled directly or through a poller, which tracks the timers its
 * factory makes. The first tests fix when a period starts and ends, the later ones what happens
 * when timers and pollers are destroyed in an awkward order.
 */
#include "zelka/core/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zelka;

namespace {

class PolledTimer : public testing::Test {
protected:
  // Declared before the scope that refers to it, so it is also destroyed after it.
  ManualClock FClock;
  ScopedClock FScope{FClock};
};

TEST_F(PolledTimer, FiresOncePerPollAfterAtLeastTheInterval) {
  TPolledTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TTimer&) { ++ticks; };
  timer.SetInterval(100);
  timer.Poll();
  EXPECT_EQ(ticks, 0) << "disabled";
  timer.SetEnabled(true);
  FClock.AdvanceMs(99);
  timer.Poll();
  EXPECT_EQ(ticks, 0);
  FClock.AdvanceMs(1);
  timer.Poll();
  EXPECT_EQ(ticks, 1);
  // A late poll fires once, and the next period runs from that poll.
  FClock.AdvanceMs(350);
  timer.Poll();
  timer.Poll();
  EXPECT_EQ(ticks, 2);
  // The late poll came at 450 ms, so the next tick is due at 550. On a fixed grid of 100 ms it
  // would already have come at 500.
  FClock.AdvanceMs(99);
  timer.Poll();
  EXPECT_EQ(ticks, 2);
  FClock.AdvanceMs(1);
  timer.Poll();
  EXPECT_EQ(ticks, 3);
}

TEST_F(PolledTimer, RestartsItsPeriodWhenEnabledOrGivenANewInterval) {
  TPolledTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TTimer&) { ++ticks; };
  timer.SetInterval(100);
  FClock.AdvanceMs(500);
  timer.SetEnabled(true); // the time spent disabled does not count
  timer.Poll();
  EXPECT_EQ(ticks, 0);
  FClock.AdvanceMs(60);
  // Had the 60 ms already run still counted, the poll at 109 ms would fire.
  timer.SetInterval(50);
  FClock.AdvanceMs(49);
  timer.Poll();
  EXPECT_EQ(ticks, 0);
  FClock.AdvanceMs(1);
  timer.Poll();
  EXPECT_EQ(ticks, 1);
}

TEST_F(PolledTimer, IntervalOfZeroNeverFires) {
  TPolledTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TTimer&) { ++ticks; };
  timer.SetInterval(0);
  timer.SetEnabled(true);
  FClock.AdvanceMs(10'000);
  timer.Poll();
  EXPECT_EQ(ticks, 0);
}

TEST_F(PolledTimer, ClockSetBackDoesNotStallTheTimer) {
  TPolledTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TTimer&) { ++ticks; };
  timer.SetInterval(100);
  timer.SetEnabled(true);
  // Measured from the old start, the next tick would now be over an hour away.
  FClock.AdvanceMs(-3'600'000); // the end of daylight saving time
  timer.Poll();
  FClock.AdvanceMs(100);
  timer.Poll();
  EXPECT_EQ(ticks, 1);
}

TEST_F(PolledTimer, PollerSurvivesTicksThatMakeAndDestroyTimers) {
  TTimerPoller poller;
  const TTimerFactory factory = poller.Factory();
  std::vector<int> ticks(2, 0);
  std::unique_ptr<TTimer> first = CreateTimer(factory);
  std::unique_ptr<TTimer> second = CreateTimer(factory);
  std::unique_ptr<TTimer> made;
  ASSERT_EQ(poller.TimerCount(), 2u);
  first->SetInterval(10);
  second->SetInterval(10);
  // The first tick destroys its own timer and the second one, and makes a new timer.
  first->OnTimer = [&](TTimer&) {
    ++ticks[0];
    // Destroys the timer whose callback is running, while the poller is still in its round.
    first.reset();
    second.reset();
    made = CreateTimer(factory);
  };
  second->OnTimer = [&](TTimer&) { ++ticks[1]; };
  first->SetEnabled(true);
  second->SetEnabled(true);
  FClock.AdvanceMs(10);
  poller.Poll();
  // The second timer was due at the same moment but was gone before its turn.
  EXPECT_EQ(ticks, (std::vector<int>{1, 0}));
  EXPECT_EQ(poller.TimerCount(), 1u);

  int madeTicks = 0;
  made->SetInterval(10);
  made->OnTimer = [&](TTimer&) { ++madeTicks; };
  made->SetEnabled(true);
  FClock.AdvanceMs(10);
  poller.Poll();
  EXPECT_EQ(madeTicks, 1);
}

TEST_F(PolledTimer, TimerOutlivingItsPollerIsDetachedAndStillPollable) {
  std::unique_ptr<TTimer> timer;
  {
    TTimerPoller poller;
    timer = poller.Factory()();
  }
  int ticks = 0;
  timer->OnTimer = [&](TTimer&) { ++ticks; };
  timer->SetInterval(10);
  timer->SetEnabled(true);
  FClock.AdvanceMs(10);
  // No poller is left to do this, so the timer is polled by hand.
  dynamic_cast<TPolledTimer&>(*timer).Poll();
  EXPECT_EQ(ticks, 1);
  timer.reset(); // must not reach the poller that is gone (the sanitizer build watches)
}

TEST_F(PolledTimer, CreateTimerUsesTheFactoryGivenElseAnUnpolledTimer) {
  int made = 0;
  const TTimerFactory counting = [&]() -> std::unique_ptr<TTimer> {
    ++made;
    return std::make_unique<TPolledTimer>();
  };
  EXPECT_FALSE(CreateTimer(counting)->Enabled());
  EXPECT_EQ(made, 1);
  // An empty factory and one that returns null both fall back to a plain polled timer.
  for (const TTimerFactory& none : {TTimerFactory(), TTimerFactory([]() -> std::unique_ptr<TTimer> { return nullptr; })})
    EXPECT_NE(dynamic_cast<TPolledTimer*>(CreateTimer(none).get()), nullptr);
  EXPECT_EQ(made, 1);
}

} // namespace
