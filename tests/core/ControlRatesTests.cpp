// The robot's own rates: a controller decides on its period and its orders hold in between; a
// sensor refreshes on its period at a phase drawn for each match and holds its reading, whose age
// the controller is told; Step gets all of it and wins over Progress.
#include "SimulationFixture.h"

#include "zelka/core/Controllers.h"
#include "zelka/core/Robots.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A controller program given as callbacks: Step when asked for, else Progress, each handled by
// the test.
class TRateCallbacks : public TControllerCallbacks {
public:
  explicit TRateCallbacks(bool useStep) : FUseStep(useStep) {}
  bool HasStep() const override { return FUseStep; }
  void Step(const ZelkaStepInput& in, float* orders) override { OnStep(in, orders); }
  void Progress(std::int32_t, const float*, const float*, float, float* orders) override { OnProgress(orders); }

  std::function<void(const ZelkaStepInput&, float*)> OnStep;
  std::function<void(float*)> OnProgress;

private:
  bool FUseStep;
};

class ControlRates : public EngineTest {
protected:
  std::shared_ptr<TRateCallbacks> Use(bool useStep) {
    auto callbacks = std::make_shared<TRateCallbacks>(useStep);
    FSim.SetRobotController(std::make_unique<TCallbackRobotController>(&FSim.Robot(), callbacks));
    return callbacks;
  }
  double NowMs() const { return static_cast<double>(FSim.Clock().Ticks()) / 1e6; }
};

// A robot without sensors whose controller decides on a period.
std::string PeriodDefinition(const char* step, const char* period) {
  return fmt::format("[simulation]\ntimetolive=10\nmaxdeltatime={}\n"
                     "[robot]\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n"
                     "[robot.controller]\ntype=dll\ndllpath={}\nperiod={}\n",
                     step, TestPlugin("ctl_drive"), period);
}

TEST_F(ControlRates, TheControllerDecidesOnItsPeriodAndItsOrdersHoldInBetween) {
  const struct {
    const char* Step;   // seconds
    const char* Period; // ms
    bool UseStep;
    std::vector<double> Calls; // ms, in the first 50 ms
  } cases[] = {
      {"0.005", "0", true, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}},
      {"0.005", "20", true, {0, 20, 40}},
      {"0.005", "20", false, {0, 20, 40}},
      // Calls come at the first step at or after each multiple of the period: late steps do not
      // shift the next ones.
      {"0.005", "7", true, {0, 10, 15, 25, 30, 35, 45}},
      {"0.01", "5", true, {0, 10, 20, 30, 40}},
      {"0.005", "-20", true, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}}, // read as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("step {} s, period {} ms, {}", c.Step, c.Period, c.UseStep ? "Step" : "Progress"));
    Load(PeriodDefinition(c.Step, c.Period));
    const auto callbacks = Use(c.UseStep);
    std::vector<double> calls, sinceLast;
    // Each call orders other speeds than the one before.
    const auto decide = [&](float* orders) {
      calls.push_back(NowMs());
      orders[0] = 0.1f * static_cast<float>(calls.size() % 5);
      orders[1] = -orders[0];
    };
    callbacks->OnStep = [&](const ZelkaStepInput& in, float* orders) {
      EXPECT_EQ(in.timeMs, NowMs());
      sinceLast.push_back(in.sinceLastMs);
      decide(orders);
    };
    callbacks->OnProgress = decide;
    FSim.Start(1, true);
    while (NowMs() < 50.0) {
      const std::size_t before = calls.size();
      FSim.Step();
      // Without delay or limit the speeds are the last call's orders, also after steps without one.
      EXPECT_EQ(FSim.Robot().LeftSpeed(), 0.1f * static_cast<float>(calls.size() % 5)) << NowMs();
      EXPECT_LE(calls.size(), before + 1);
    }
    FSim.Stop(TStopReason::srAbortedByUser);
    EXPECT_EQ(calls, c.Calls);
    if (!c.UseStep) continue;
    ASSERT_EQ(sinceLast.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(sinceLast[i], i ? calls[i] - calls[i - 1] : 0.0);
  }
}

TEST_F(ControlRates, HeldOrdersPassTheAccelerationLimitAndTheDelayAsRepeatedOnesDo) {
  // Full speed ordered once per 100 ms reaches the wheels as full speed ordered at every step:
  // ramped up by the limit, 10 ms late.
  const auto speeds = [&](const char* period) {
    std::string definition = PeriodDefinition("0.005", period);
    definition.replace(definition.find("speedbase=100"), 13, "speedbase=100\naccelmax=4\noutputdelay=10");
    Load(definition);
    Use(true)->OnStep = [](const ZelkaStepInput&, float* orders) { orders[0] = orders[1] = 1.0f; };
    FSim.Start(1, true);
    std::vector<float> left;
    for (int i = 0; i < 30; ++i) {
      FSim.Step();
      left.push_back(FSim.Robot().LeftSpeed());
    }
    FSim.Stop(TStopReason::srAbortedByUser);
    return left;
  };
  const std::vector<float> held = speeds("100");
  EXPECT_EQ(held, speeds("0"));
  EXPECT_EQ(held.front(), 0.0f);
  EXPECT_GT(held.back(), 0.1f);
  EXPECT_LT(held.back(), 1.0f);
}

// Two sensors at the same place facing a wall the robot drives towards: sensor 0 refreshes on the
// profile's period, sensor 1 (its own key wins) at every step, so it tells what sensor 0 would
// read at each moment.
std::string SensorDefinition(const std::string& robotKeys) {
  return fmt::format(R"([simulation]
timetolive=10
maxdeltatime=0.005
start.x=-80
start.y=0
start.heading=0
[terrain]
dim.x=400
dim.y=400
[obstacles]
count=1
[obstacle.0]
type=box
pos.x=0
pos.y=0
length=10
width=200
height=30
[robot]
length=20
width=20
height=20
speedbase=40
{}
[robot.sensors]
count=2
[sensor-profile.ir]
farclip=100
farvalue=0
nearclip=0
nearvalue=255
aperture=1
sweep.steps=2
period=38
[robot.sensor.0]
profile=ir
pos.x=10
[robot.sensor.1]
profile=ir
pos.x=10
period=0
[robot.controller]
type=dll
dllpath={}
)",
                     robotKeys, TestPlugin("ctl_drive"));
}

TEST_F(ControlRates, SensorsRefreshOnTheirPeriodAtTheirPhaseAndTellTheAgeOfWhatTheyHold) {
  constexpr std::int64_t Period = 38'000'000, Ms = 1'000'000;
  // With the delay first: the robot's first match, whose controller waits for the first sample
  // (later matches start with the cleared one, at once).
  for (const int inputDelay : {10, 0}) {
    SCOPED_TRACE(fmt::format("inputdelay {}", inputDelay));
    Load(SensorDefinition(fmt::format("inputdelay={}", inputDelay)));
    const auto callbacks = Use(true);
    struct TCall {
      std::int64_t Time, Measured0, Measured1;
      float Value0, Value1;
    };
    std::vector<TCall> calls;
    callbacks->OnStep = [&](const ZelkaStepInput& in, float* orders) {
      ASSERT_EQ(in.sensorCount, 2);
      const auto time = static_cast<std::int64_t>(in.timeMs) * Ms;
      calls.push_back({time, time - std::llround(in.sensorAgesMs[0] * 1e6), time - std::llround(in.sensorAgesMs[1] * 1e6),
                       in.sensors[0], in.sensors[1]});
      orders[0] = orders[1] = 1.0f;
    };
    FSim.Start(1, true);
    const std::int64_t phase = FSim.Robot().SensorPhase(0);
    EXPECT_EQ(FSim.Robot().SensorPhase(1), 0);
    ASSERT_GE(phase, 0);
    ASSERT_LT(phase, Period);
    StepWhileRunning(60); // 300 ms, 30 units nearer the wall
    FSim.Stop(TStopReason::srAbortedByUser);

    // The readings of every moment, from the sensor that refreshes at every step.
    std::map<std::int64_t, float> truth;
    for (const TCall& call : calls) {
      EXPECT_EQ(call.Time - call.Measured1, inputDelay * Ms);
      truth[call.Measured1] = call.Value1;
    }
    // Sensor 0 is measured at the match's first reading, then at the first step at or after each
    // phase + k * period; each sample holds what it had then.
    std::map<std::int64_t, std::int64_t> heldSince;
    std::int64_t measured = 0, next = phase > 0 ? phase : Period;
    for (std::int64_t s = 0; s <= 300 * Ms; s += 5 * Ms) {
      if (s >= next) {
        measured = s;
        next = phase + ((s - phase) / Period + 1) * Period;
      }
      heldSince[s] = measured;
    }
    std::set<std::int64_t> refreshes;
    for (const TCall& call : calls) {
      EXPECT_EQ(call.Measured0, heldSince.at(call.Time - inputDelay * Ms)) << "at " << call.Time;
      ASSERT_TRUE(truth.count(call.Measured0)) << call.Measured0;
      EXPECT_EQ(call.Value0, truth[call.Measured0]) << "held since " << call.Measured0;
      refreshes.insert(call.Measured0);
    }
    EXPECT_GE(refreshes.size(), 7u); // 300 ms of 38 ms periods
    EXPECT_NE(calls.front().Value1, calls.back().Value1) << "the readings change as the robot comes nearer";
  }
}

TEST_F(ControlRates, PhasesAreDrawnPerMatchFromTheSeedAndNothingIsDrawnWithoutAPeriod) {
  const auto phasesAndNextDraw = [&](const std::string& definition) {
    Load(definition);
    Use(true)->OnStep = [](const ZelkaStepInput&, float*) {};
    std::vector<std::int64_t> phases;
    for (int match = 1; match <= 2; ++match) {
      FSim.StartSingleMatch(1, match);
      for (int i = 0; i < FSim.Robot().SensorCount(); ++i) phases.push_back(FSim.Robot().SensorPhase(i));
      phases.push_back(static_cast<std::int64_t>(FSim.RandomGenerator().Random() * 1e9)); // the next draw
      FSim.Stop(TStopReason::srAbortedByUser);
    }
    return phases;
  };
  const std::string periodic = SensorDefinition("");
  const std::vector<std::int64_t> first = phasesAndNextDraw(periodic);
  EXPECT_EQ(phasesAndNextDraw(periodic), first) << "replayed from the seed";
  EXPECT_NE(first[0], first[3]) << "drawn anew for each match";

  std::string none = periodic;
  none.replace(none.find("period=38"), 9, "period=0");
  std::string noSensors = none;
  noSensors.replace(noSensors.find("count=2"), 7, "count=0");
  const std::vector<std::int64_t> withoutPeriods = phasesAndNextDraw(none);
  EXPECT_THAT(std::vector<std::int64_t>(withoutPeriods.begin(), withoutPeriods.begin() + 2), Each(0));
  EXPECT_EQ(withoutPeriods[2], phasesAndNextDraw(noSensors)[0]) << "no draw without a period";
  EXPECT_NE(withoutPeriods[2], first[2]);
}

// A plugin's Step: the struct as the SDK header lays it out, preferred over Progress.
TEST_F(ControlRates, APluginsStepGetsTheRobotsStateAndWinsOverProgress) {
  const fs::path record = FDir / "step.txt";
  ::setenv("ZELKA_STEP_RECORD", record.c_str(), 1);
  for (const char* plugin : {"ctl_step", "ctl_step_progress"}) {
    SCOPED_TRACE(plugin);
    fs::remove(record);
    Load(fmt::format("[simulation]\ntimetolive=1\nmaxdeltatime=0.005\nstart.x=5\nstart.y=-7\nstart.heading=90\n"
                     "[robot]\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n"
                     "[robot.sensors]\ncount=1\n[robot.controller]\ntype=dll\ndllpath={}\nperiod=20\n",
                     TestPlugin(plugin)));
    EXPECT_EQ(PlayRun(), 200);
    const std::vector<std::string> lines = ReadLines(record);
    ASSERT_EQ(lines.size(), 50u); // at 0, 20, 40 .. 980 ms
    EXPECT_THAT(lines, Each(StartsWith(fmt::format("Step size={} count=1 ", sizeof(ZelkaStepInput)))));
    EXPECT_THAT(lines, Each(HasSubstr("has_orders=1")));
    EXPECT_THAT(lines, Each(HasSubstr("ages=[0.000]")));
    EXPECT_THAT(lines[0], HasSubstr("time=0.000 since=0.000 values=[0.000] ages=[0.000] pose=(5.00,-7.00,90.00) "
                                    "odometry=(5.00,-7.00,90.00) counts=(0,0) in=(0.000,0.000) orders=(0.000,0.000)"));
    // Exact encoders (the default) integrate the true pose.
    const std::regex poses(R"(pose=(\S+) odometry=(\S+) )");
    for (const std::string& line : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_search(line, match, poses)) << line;
      EXPECT_EQ(match[1], match[2]) << line;
    }
    EXPECT_THAT(lines.back(), Not(HasSubstr("pose=(5.00,-7.00,90.00)"))) << "it moved";
    EXPECT_THAT(lines[1], HasSubstr("time=20.000 since=20.000"));
    EXPECT_THAT(lines.back(), HasSubstr("time=980.000 since=20.000"));
    // The orders of the first call are in force at the next.
    EXPECT_THAT(lines[1], HasSubstr("in=(0.500,0.250) orders=(0.500,0.250)"));
    EXPECT_THAT(FConsole, Contains(HasSubstr(" - Step ......... [Y]")));
  }
  ::unsetenv("ZELKA_STEP_RECORD");
}

} // namespace
