// The simulation clock: delays, track points, match length and seeds follow simulated time,
// however fast or slow the wall clock goes.
#include "SimulationFixture.h"

#include "zelka/core/Clock.h"
#include "zelka/core/Robots.h"
#include "zelka/core/TrackRecorder.h"

#include <gmock/gmock.h>

#include <regex>
#include <set>
#include <utility>

namespace zelka::testing_support {
namespace {

using ::testing::HasSubstr;

TEST(SimulationClock, CountsWholeStepsExactly) {
  struct TCase {
    float Step;
    long Steps;
    TSimulationClock::TTicks Ticks;
  };
  // A float step of 0.005 is a little less than 5 ms; the clock counts it as 5 ms, so an hour
  // is 720,000 steps, not the 727,082 that a float countdown took.
  const TCase cases[] = {{0.005f, 720'000, 3'600'000'000'000}, {0.0078125f, 128, 1'000'000'000}, {0.01f, 3, 30'000'000}};
  for (const TCase& c : cases) {
    TSimulationClock clock;
    for (long i = 0; i < c.Steps; ++i) clock.Advance(c.Step);
    EXPECT_EQ(clock.Ticks(), c.Ticks) << c.Step;
  }
}

TEST(SimulationClock, NeverStallsAndSaturates) {
  TSimulationClock clock;
  clock.Advance(200'000.0); // beyond 131,072 s a float countdown no longer moves by 5 ms
  const auto before = clock.Ticks();
  clock.Advance(0.005f);
  EXPECT_EQ(clock.Ticks() - before, 5'000'000);
  EXPECT_DOUBLE_EQ(clock.Seconds(), 200'000.005);
  EXPECT_DOUBLE_EQ(clock.Now() * 86'400.0, clock.Seconds());

  EXPECT_EQ(TSimulationClock::ToTicks(1e300), std::numeric_limits<TSimulationClock::TTicks>::max());
  EXPECT_EQ(TSimulationClock::ToTicks(-1e300), std::numeric_limits<TSimulationClock::TTicks>::min());
  EXPECT_EQ(TSimulationClock::ToTicks(std::nan("")), 0);
  clock.Advance(1e300);
  clock.Advance(1.0);
  EXPECT_EQ(clock.Ticks(), std::numeric_limits<TSimulationClock::TTicks>::max());
  clock.Reset();
  EXPECT_EQ(clock.Ticks(), 0);
}

// A driving robot with extra keys in its own section.
std::string RobotDefinition(const std::string& simulationKeys, const std::string& robotKeys, const std::string& more = "") {
  return fmt::format("[simulation]\n{}\n"
                     "[robot]\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n{}\n"
                     "[robot.controller]\ntype=dll\ndllpath={}\n{}\n",
                     simulationKeys, robotKeys, TestPlugin("ctl_drive"), more);
}

// An engine test whose wall clock stands still: whatever still happens runs on simulated time.
class SimulatedTime : public EngineTest {
protected:
  // Start poses (x, heading) of every match of one run.
  std::vector<std::pair<float, float>> StartPoses() {
    std::vector<std::pair<float, float>> poses;
    FRunner.OnMatchStarted = [&](int, int) { poses.emplace_back(FSim.StartAttitude()->X, FSim.StartAttitude()->Heading); };
    PlayRun();
    FRunner.OnMatchStarted = nullptr;
    return poses;
  }

  ManualClock FWall{46'000.25}; // 2025-12-08 06:00:00.000
  ScopedClock FWallScope{FWall};
};

struct TDelayCase {
  const char* Keys;
  int StillSteps; // steps after which the robot has not moved yet
};

class SimulatedDelays : public SimulatedTime, public ::testing::WithParamInterface<TDelayCase> {};

TEST_P(SimulatedDelays, OrdersComeDueAfterTheDelayInSimulatedTime) {
  Load(RobotDefinition("timetolive=10\nmaxdeltatime=0.005", GetParam().Keys));
  FSim.SetParams("left=1 right=1");
  FSim.Start(1, true);
  const float x = FSim.Robot().X(), y = FSim.Robot().Y();
  const auto moved = [&] { return FSim.Robot().X() != x || FSim.Robot().Y() != y; };
  ASSERT_EQ(StepWhileRunning(GetParam().StillSteps), GetParam().StillSteps);
  EXPECT_FALSE(moved()) << "orders still on their way";
  StepWhileRunning(1);
  EXPECT_TRUE(moved()) << "the first orders have come due";
}

// Samples and orders are stamped at the start of a step: with 5 ms steps an output delay of
// 100 ms lets the first orders out at the 21st step. The controller is first asked once the
// first sample has passed the input delay, so both delays add up.
INSTANTIATE_TEST_SUITE_P(Delays, SimulatedDelays,
                         ::testing::Values(TDelayCase{"outputdelay=0", 0}, TDelayCase{"outputdelay=100", 20},
                                           TDelayCase{"outputdelay=7", 2}, TDelayCase{"inputdelay=50\noutputdelay=50", 20}));

TEST_F(SimulatedTime, InputDelayHoldsTheSampleBackInSimulatedTime) {
  Load(RobotDefinition("timetolive=10\nmaxdeltatime=0.005", "inputdelay=50",
                       "[robot.sensors]\ncount=1\n[robot.sensor.0]\npos.x=10\n"));
  FSim.Start(1, true);
  StepWhileRunning(10);
  EXPECT_FALSE(FSim.Robot().HasSample());
  EXPECT_EQ(FSim.Robot().InputDelayLine().Count(), 10u);
  StepWhileRunning(1);
  EXPECT_TRUE(FSim.Robot().HasSample());
  EXPECT_EQ(FSim.Robot().InputDelayLine().Count(), 10u) << "one in, one out from now on";
}

TEST_F(SimulatedTime, MatchLengthIsCountedExactly) {
  Load(DriveDefinition("timetolive=600\nmaxdeltatime=0.005"));
  EXPECT_EQ(PlayRun(), 120'000);
  EXPECT_EQ(FSim.ResultText(), "steps=120000");
  EXPECT_EQ(FSim.ElapsedTime(), 600.0f);
  EXPECT_EQ(FSim.TimeLeft(), 0.0f);
  EXPECT_THAT(FConsole, ::testing::Contains("Match ended (status : time expired - elapsed simulated time : 600 secs)"));
}

TEST_F(SimulatedTime, TimeLeftCountsDownFromTheClock) {
  Load(DriveDefinition("timetolive=2\nmaxdeltatime=0.005"));
  FSim.Start(1, true);
  EXPECT_EQ(FSim.TimeLeft(), 2.0f);
  StepWhileRunning(100);
  EXPECT_EQ(FSim.Clock().Ticks(), 500'000'000);
  EXPECT_EQ(FSim.TimeLeft(), 1.5f);
  EXPECT_EQ(FSim.ElapsedTime(), 0.5f);
}

TEST_F(SimulatedTime, TrackHasAPointEvery100MillisecondsOfSimulatedTime) {
  Load(DriveDefinition("timetolive=60\nmaxdeltatime=0.005"));
  FSim.SetParams("left=0.5 right=0.5");
  FSim.SetTrackFileName(PathOf("track.xml"));
  FSim.SetTrackRecording(true);
  PlayRun();
  const std::string text = ReadAll(FDir / "track-001-001.xml");
  const std::regex point(R"re(<trackpoint timestamp="([^"]+)" x="([^"]+)" y="([^"]+)")re");
  std::vector<std::string> stamps, places;
  for (std::sregex_iterator it(text.begin(), text.end(), point), end; it != end; ++it) {
    stamps.push_back((*it)[1]);
    places.push_back((*it)[2].str() + " " + (*it)[3].str());
  }
  // The first at the match start, the last at its end: 0.0, 0.1, ... 60.0 s.
  ASSERT_EQ(stamps.size(), 601u);
  for (std::size_t k : {0u, 1u, 2u, 599u, 600u})
    EXPECT_EQ(stamps[k], FormatTrackTimeStamp(FWall.Now() + static_cast<double>(k) * 100.0 / MSecsPerDay)) << k;
  EXPECT_NE(places.front(), places.back()) << "the robot drove";
  EXPECT_TRUE(text.ends_with("</track>\r\n</trackrecord>\r\n"));
}

TEST_F(SimulatedTime, TheTrackHoldsTheOdometryPathOnlyWhenAnOdometryKeyIsGiven) {
  // Slip overrates a turn on the spot: the odometry heading parts from the true one.
  const struct {
    const char* Keys;
    bool Odometry;
  } cases[] = {{"", false}, {"motor.deadband=0.1\nwheelbase=15\naxle.x=2", false}, {"odometry.slip=0.05", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    Load(RobotDefinition("timetolive=1\nmaxdeltatime=0.005", c.Keys));
    FSim.SetParams("left=-1 right=1");
    FSim.SetTrackFileName(PathOf("track.xml"));
    FSim.SetTrackRecording(true);
    PlayRun();
    const std::string text = ReadAll(FDir / "track-001-001.xml");
    const std::regex odometry(R"re(<trackpoint [^>]* hd="([^"]+)"/>\r\n<odometry x="[^"]+" y="[^"]+" hd="([^"]+)"/>)re");
    std::vector<std::pair<float, float>> headings;
    for (std::sregex_iterator it(text.begin(), text.end(), odometry), end; it != end; ++it)
      headings.emplace_back(std::stof((*it)[1]), std::stof((*it)[2]));
    if (!c.Odometry) {
      EXPECT_EQ(text.find("<odometry"), std::string::npos);
      continue;
    }
    ASSERT_EQ(headings.size(), 11u) << "one after each track point";
    EXPECT_EQ(headings.front().first, headings.front().second);
    EXPECT_NE(headings.back().first, headings.back().second);
  }
}

TEST_F(SimulatedTime, LongStepsTakeOnePointPerStepWithoutCatchingUp) {
  // A step beyond the clock's range (it stops at its last tick) has no next period to wait for.
  const struct {
    const char* Step;
    long Steps;
  } cases[] = {{"0.25", 4}, {"1e30", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Step);
    Load(DriveDefinition(std::string("timetolive=1\nmaxdeltatime=") + c.Step));
    FSim.SetTrackFileName(PathOf("track.xml"));
    FSim.SetTrackRecording(true);
    EXPECT_EQ(PlayRun(), c.Steps);
    const std::string text = ReadAll(FDir / "track-001-001.xml");
    long points = 0;
    for (std::size_t at = text.find("<trackpoint"); at != std::string::npos; at = text.find("<trackpoint", at + 1))
      ++points;
    EXPECT_EQ(points, c.Steps + 1) << "the start and one per step";
  }
}

TEST_F(SimulatedTime, UnseededMatchesDrawDistinctPosesAndTheLoggedSeedReplaysThem) {
  Load(DriveDefinition("timetolive=1\nrandomterrain=1\nmatchesperrun=30\nstart.x.min=-50\nstart.x.max=50\n"
                       "start.heading.min=0\nstart.heading.max=360\nmaxdeltatime=0.05"));
  FSim.RandomGenerator().SetFixedSeed(std::nullopt);
  // The wall clock stands still: every match starts in the same millisecond.
  const auto first = StartPoses();
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(std::set(first.begin(), first.end()).size(), 30u);

  std::uint64_t seed = 0;
  const std::regex logged(R"(Random seed : (\d+))");
  std::smatch m;
  for (const std::string& line : FConsole)
    if (std::regex_match(line, m, logged)) seed = std::stoull(m[1]);
  ASSERT_EQ(CountOf(FConsole, fmt::format("Random seed : {}", seed)), 1u);
  EXPECT_EQ(seed, FSim.RandomGenerator().ProcessSeed());

  FSim.RandomGenerator().SetFixedSeed(seed);
  EXPECT_EQ(StartPoses(), first);
}

} // namespace
} // namespace zelka::testing_support
