// Whole matches played by the engine with real plugins: starting and stopping matches and runs,
// the step, collisions, coverage and track recording.
#include "SimulationFixture.h"

#include "zelka/core/Controllers.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Terrain.h"
#include "zelka/core/TrackRecorder.h"

#include <gmock/gmock.h>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Fixture that collects the stop reasons reported at the end of each match, run and simulation, in
// order of arrival. The callbacks only append and nothing here empties the lists, so a test that
// loads and plays several times and wants separate counts has to clear them itself.
class Stepping : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    FRunner.OnMatchEnded = [this](TStopReason reason) { FMatchEnds.push_back(reason); };
    FSim.OnRunEnded = [this](TSimulation*, TStopReason reason) { FRunEnds.push_back(reason); };
    FRunner.OnSimulationEnded = [this](TStopReason reason) { FSimulationEnds.push_back(reason); };
  }

  std::vector<TStopReason> FMatchEnds, FRunEnds, FSimulationEnds;
};

TEST_F(Stepping, TypicalLogOfOneMatch) {
  // With ExactStep a simulated second is 128 steps of 1/128 s. That step is a power of two, so the
  // sum reaches exactly 1.0 at step 128 and the step count in the result is predictable.
  Load(DriveDefinition(std::string("timetolive=1\n") + ExactStep));
  // ElementsAre below compares the whole console, so whatever Load has logged must go first.
  ClearConsole();
  PlayRun();
  const std::string rule(70, '-');
  EXPECT_THAT(FConsole,
              ElementsAre("Starting simulation", "\r\n" + rule + "\r\nSimulation started\r\n" + rule,
                          "Random seed : 12345", "[RobotCtrl] plugin loaded", HasSubstr("[RobotCtrl] Binding done. Entry points found : \r\n"),
                          "[RobotCtrl] Controller infos : Driving test controller", "Starting match 1 of run 1",
                          "Controller stopped. Reason : time expired", "Simulation stopped", "Result:\r\nsteps=128",
                          "[RobotCtrl] plugin unloaded",
                          "Match ended (status : time expired - elapsed simulated time : 1 secs)",
                          "\r\n" + rule + "\r\nSimulation ended\r\n" + rule));
  EXPECT_EQ(FSim.ResultText(), "steps=128");
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srTimeExpired));
  EXPECT_THAT(FRunEnds, ElementsAre(TStopReason::srTimeExpired));
}

TEST_F(Stepping, ParamsAreLoggedAndReachInit) {
  Load(DriveDefinition("timetolive=0"));
  FSim.SetParams("left=0.5 right=0.25");
  ClearConsole();
  PlayRun();
  EXPECT_EQ(FConsole.at(0), "Starting simulation");
  EXPECT_EQ(FConsole.at(1), " with params = left=0.5 right=0.25");
  EXPECT_EQ(Record().at(0), "Init params=<left=0.5 right=0.25>");
}

TEST_F(Stepping, ThreeMatchesWithRandomTerrainAndTimeToLiveZero) {
  Load(DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=3",
                       "[obstacles.random]\ngridstep.x=30\n[obstacles.random.cylinder]\ncount=3\n"));
  std::vector<int> matches;
  std::vector<std::vector<int>> layouts;
  FRunner.OnMatchStarted = [&](int run, int match) {
    EXPECT_EQ(run, 1);
    matches.push_back(match);
    std::vector<int> layout;
    // Obstacles 0 to 3 are the four walls, which are the same in each match; the random cylinders
    // follow them.
    for (std::size_t i = 4; i < FSim.Terrain().ObstacleCount(); ++i) {
      layout.push_back(FSim.Terrain().Obstacles(i).PosX());
      layout.push_back(FSim.Terrain().Obstacles(i).PosY());
    }
    layouts.push_back(layout);
  };
  const int steps = PlayRun();
  EXPECT_EQ(steps, 3) << "each match ends after its first step and the next starts at once";
  EXPECT_THAT(matches, ElementsAre(1, 2, 3));
  // The cylinders are placed at random, so two layouts may agree by chance. The check fails only
  // if all three are the same.
  EXPECT_TRUE(layouts[0] != layouts[1] || layouts[1] != layouts[2]) << "random obstacles placed anew";
  // The definition carries unloadstrategy=2, which loads the plugin for each match, so Init and
  // Cleanup frame every one of them. lastRun is 1 throughout, while lastMatch turns 1 only in
  // match 3.
  EXPECT_THAT(Record(), ElementsAre("Init params=<>", "StartMatch run=1 match=1",
                                    "MatchEnded coverage=1 lastRun=1 lastMatch=0 steps=1", "Cleanup",
                                    "Init params=<>", "StartMatch run=1 match=2",
                                    "MatchEnded coverage=1 lastRun=1 lastMatch=0 steps=1", "Cleanup",
                                    "Init params=<>", "StartMatch run=1 match=3",
                                    "MatchEnded coverage=1 lastRun=1 lastMatch=1 steps=1", "Cleanup"));
  EXPECT_EQ(FRunEnds.size(), 1u);
  EXPECT_EQ(FSimulationEnds.size(), 1u);
  EXPECT_EQ(FMatchEnds.size(), 3u);
}

TEST_F(Stepping, RunWithoutMatchesStillEndsAfterOne) {
  // Zero and a negative count act like 1: the first match is also the last, so the run still ends
  // once and the match index stays at 1.
  for (const char* count : {"0", "-4"}) {
    // The record of the previous pass has to go, or its MatchEnded line could satisfy Contains in
    // this one. On the first pass there may be no file, which fs::remove accepts.
    fs::remove(FRecordFile);
    Load(DriveDefinition(std::string("timetolive=0\nrandomterrain=1\nmatchesperrun=") + count));
    FRunEnds.clear();
    PlayRun();
    EXPECT_EQ(FRunEnds.size(), 1u) << "matchesperrun " << count;
    EXPECT_EQ(FSim.MatchIndex(), 1);
    EXPECT_THAT(Record(), Contains("MatchEnded coverage=1 lastRun=1 lastMatch=1 steps=1"));
  }
}

TEST_F(Stepping, UnloadStrategies) {
  struct TCase {
    int Strategy;
    std::size_t Loads; // over two runs of two matches
  };
  // Two runs of two matches are played. Strategy 0 keeps the plugin loaded throughout (1 load), 1
  // loads it once per run (2), and 2 once per match (2 x 2 = 4).
  for (const TCase c : {TCase{0, 1}, TCase{1, 2}, TCase{2, 4}}) {
    std::string definition = DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=2");
    // 16 is the length of "unloadstrategy=2". If that text were missing, find would give npos and
    // replace would throw, so the test cannot go on with an unchanged definition.
    definition.replace(definition.find("unloadstrategy=2"), 16, fmt::format("unloadstrategy={}", c.Strategy));
    fs::remove(FRecordFile);
    Load(definition);
    PlayRun(1, false);
    PlayRun(2, true);
    EXPECT_EQ(CountOf(Record(), "Init params=<>"), c.Loads) << "strategy " << c.Strategy;
    // Strategy 0 has not unloaded the plugin even after the last run, so no message is expected;
    // with the others each load is matched by one unload.
    EXPECT_EQ(CountOf(FConsole, "[RobotCtrl] plugin unloaded"), c.Strategy == 0 ? 0u : c.Loads);
    FConsole.clear();
  }
}

TEST_F(Stepping, UserStopInMatchTwoOfThreeEndsEverything) {
  Load(DriveDefinition(fmt::format("timetolive=1\n{}\nrandomterrain=1\nmatchesperrun=3", ExactStep)));
  // The second argument says whether this is the last run. It is false here, so LastRun() being
  // true further down is the effect of the stop.
  FSim.Start(1, false);
  StepWhileRunning(128); // the first match ends after 128 steps, the second begins
  ASSERT_EQ(FSim.MatchIndex(), 2);
  StepWhileRunning(10);
  FSim.Stop(TStopReason::srAbortedByUser);
  EXPECT_FALSE(FSim.Running());
  EXPECT_EQ(FSim.MatchesLeft(), 0);
  EXPECT_TRUE(FSim.LastRun());
  EXPECT_THAT(FRunEnds, ElementsAre(TStopReason::srAbortedByUser));
  EXPECT_THAT(FSimulationEnds, ElementsAre(TStopReason::srAbortedByUser));
  const auto record = Record();
  EXPECT_EQ(record.back(), "Cleanup");
  // The plugin already sees lastRun=1 and lastMatch=1 although a third match was due, so the flags
  // change before it is told. The 10 steps are those of match 2 alone, and 10/128 s shows as 0
  // secs.
  EXPECT_EQ(record[record.size() - 2], "MatchEnded coverage=1 lastRun=1 lastMatch=1 steps=10");
  EXPECT_EQ(CountOf(record, "StartMatch run=1 match=3"), 0u);
  EXPECT_THAT(FConsole, Contains("Match ended (status : aborted by user - elapsed simulated time : 0 secs)"));
}

TEST_F(Stepping, ProgressAfterTheLastMatchDoesNothing) {
  Load(DriveDefinition("timetolive=0"));
  PlayRun();
  const auto record = Record();
  const auto console = FConsole;
  FSim.Progress(0.005, 1.0);
  EXPECT_EQ(Record(), record);
  EXPECT_EQ(FConsole, console);
}

TEST_F(Stepping, PauseAndResumeLogOnlyChanges) {
  Load(DriveDefinition("timetolive=1"));
  FSim.Start(1, true);
  // Five calls follow but only two change the state: the first Pause and the Resume after it. The
  // opening Resume finds the simulation running and logs nothing.
  ClearConsole();
  FSim.Resume();
  FSim.Pause();
  FSim.Pause();
  EXPECT_TRUE(FSim.Paused());
  FSim.Resume();
  FSim.Resume();
  EXPECT_FALSE(FSim.Paused());
  EXPECT_THAT(FConsole, ElementsAre("Simulation paused", "Simulation resumed"));
}

// ---------------------------------------------------------------------------------------------
// Errors inside a step

TEST_F(Stepping, ErrorInAStepStopsTheMatchAndIsLoggedAfterTheNextMatchStarts) {
  Load(DriveDefinition("timetolive=1\nrandomterrain=1\nmatchesperrun=2"));
  // 1.5 is refused as a motor speed, which ends the match as an unexpected error. The run still
  // goes on to match 2, which fails in the same way, so two match ends come with a single run end.
  FSim.SetParams("left=1.5 right=0");
  ClearConsole();
  PlayRun();
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srUnexpectedError, TStopReason::srUnexpectedError));
  const auto starting2 = std::find(FConsole.begin(), FConsole.end(), "Starting match 2 of run 1");
  const auto error = std::find(FConsole.begin(), FConsole.end(), "*** Invalid motor speed : 1.50 ordered for the left motor");
  ASSERT_NE(error, FConsole.end());
  // Ending match 1 starts match 2 at once, and only then is the error logged. If the start line
  // were missing, starting2 would be end() and this check would fail too.
  EXPECT_LT(starting2, error);
  EXPECT_EQ(FConsole.back(), "*** Invalid motor speed : 1.50 ordered for the left motor");
  EXPECT_EQ(FRunEnds.size(), 1u);
}

TEST_F(Stepping, InvalidOrderNamesTheMotorAndTheValueOrderedBeforeTheAccelerationLimit) {
  std::string definition = DriveDefinition("timetolive=1");
  definition.replace(definition.find("speedbase=100"), 13, "speedbase=100\naccelmax=204");
  Load(definition);
  FSim.SetParams("left=0 right=1.5");
  ClearConsole();
  PlayRun();
  // The limit brings the ordered 1.50 down to 1.02, which is still refused. The message leads with
  // the value the plugin ordered and adds the limited one in brackets.
  EXPECT_EQ(FConsole.back(), "*** Invalid motor speed : 1.50 ordered for the right motor (1.02 after the acceleration "
                             "limit)");
}

TEST_F(Stepping, NextMatchThatCannotStartHaltsTheRun) {
  const fs::path library = FDir / "ctl_copy.so";
  // A private copy, so that the deletion below cannot take the plugin away from other tests.
  fs::copy_file(TestPlugin("ctl_drive"), library);
  std::string definition = DriveDefinition("timetolive=1\nrandomterrain=1\nmatchesperrun=2");
  definition.replace(definition.find(TestPlugin("ctl_drive")), TestPlugin("ctl_drive").size(), library.string());
  Load(definition);
  FSim.SetParams("left=1.5 right=0");
  FSim.Start(1, true);
  fs::remove(library); // unloaded after the first match, it cannot come back for the second
  // The failure to start match 2 must stay inside the step: it is logged, the simulation halts and
  // no run end is reported.
  EXPECT_NO_THROW(StepWhileRunning());
  EXPECT_FALSE(FSim.Running());
  EXPECT_TRUE(FRunEnds.empty());
  // Guards the index below: with fewer than two lines, size() - 2 would wrap round to a huge
  // unsigned number.
  ASSERT_GE(FConsole.size(), 2u);
  EXPECT_EQ(FConsole[FConsole.size() - 2], "*** Invalid motor speed : 1.50 ordered for the left motor");
  EXPECT_THAT(FConsole.back(), HasSubstr("*** LoadLibrary failure : "));
}

// ---------------------------------------------------------------------------------------------
// Collisions

struct TCollisionCase {
  // Becomes the suffix of the test's name, so it has to be unique and made of letters and digits.
  const char* Name;
  const char* Simulation; // extra simulation keys
  const char* Params;
  const char* Obstacle;   // extra sections
  TStopReason Reason;
  const char* Reported;   // the controller's one Collision line
};

// The robot starts at (0, -50) heading north at 100 units per second; the north wall's inner face
// is at y = 148.6.
const TCollisionCase CollisionCases[] = {
    {"WallStops", "collisionstops=1\nstart.y=120", "left=1 right=1", "", TStopReason::srFatalCollision,
     "Collision type=<box> harmless=0"},
    {"WallWithoutStopsIsReportedOnce", "collisionstops=0\nstart.y=120", "left=1 right=1", "",
     TStopReason::srTimeExpired, "Collision type=<box> harmless=0"},
    {"BallDoesNotStop", "collisionstops=1\nstart.y=-50", "left=1 right=1",
     "[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\n", TStopReason::srTimeExpired, "Collision type=<sphere> harmless=1"},
    {"BallStopsWhenThePluginAsks", "collisionstops=0\nstart.y=-50", "left=1 right=1 stopon=sphere",
     "[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\n", TStopReason::srFatalCollision,
     "Collision type=<sphere> harmless=1"},
    // Solid obstacles hold the robot back; the contact is reported and handled all the same.
    {"SolidWallStops", "solidobstacles=1\ncollisionstops=1\nstart.y=120", "left=1 right=1", "",
     TStopReason::srFatalCollision, "Collision type=<box> harmless=0"},
    {"SolidWallWithoutStopsIsReportedOnce", "solidobstacles=1\ncollisionstops=0\nstart.y=120", "left=1 right=1", "",
     TStopReason::srTimeExpired, "Collision type=<box> harmless=0"},
    {"BallsStaySoft", "solidobstacles=1\ncollisionstops=1\nstart.y=-50", "left=1 right=1",
     "[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\n", TStopReason::srTimeExpired, "Collision type=<sphere> harmless=1"},
    // Sliding along the wall it drives against reports the contact as refusing the move does.
    {"SlidingWallStops", "solidobstacles=2\ncollisionstops=1\nstart.y=120", "left=1 right=1", "",
     TStopReason::srFatalCollision, "Collision type=<box> harmless=0"},
    {"SlidingWallWithoutStopsIsReportedOnce", "solidobstacles=2\ncollisionstops=0\nstart.y=120", "left=1 right=0.8",
     "", TStopReason::srTimeExpired, "Collision type=<box> harmless=0"},
};

class Collisions : public Stepping, public ::testing::WithParamInterface<TCollisionCase> {};

TEST_P(Collisions, EndTheMatchAsTheRulesSay) {
  const TCollisionCase& c = GetParam();
  // The robot's front is 10 ahead of its centre. From start.y=120 that is 130, so the wall face at
  // 148.6 is 18.6 away: at 100/128 = 0.78 per step the contact comes on step 24 of 128, which
  // leaves most of the second to show up repeated reports.
  Load(DriveDefinition(fmt::format("timetolive=1\nstart.heading=90\n{}\n{}", ExactStep, c.Simulation), c.Obstacle));
  FSim.SetParams(c.Params);
  PlayRun();
  EXPECT_THAT(FMatchEnds, ElementsAre(c.Reason));
  const auto record = Record();
  // A contact can last for many steps, yet only the first may be reported. Contains would not
  // notice a second line, hence the count.
  EXPECT_EQ(std::count_if(record.begin(), record.end(), [](const std::string& l) { return l.starts_with("Collision"); }), 1);
  EXPECT_THAT(record, Contains(c.Reported));
  const std::string other = std::string(c.Reported).find("sphere") != std::string::npos ? "Sphere_01" : "NorthWall";
  EXPECT_EQ(CountOf(FConsole, "[Robot] collided with " + other), 1u);
  if (c.Reason == TStopReason::srFatalCollision) {
    EXPECT_THAT(FConsole, Contains(::testing::StartsWith("Match ended (status : fatal collision - ")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Collisions, ::testing::ValuesIn(CollisionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Stepping, SolidWallsHoldTheRobotAtContactOnEverySide) {
  // The 20 x 20 robot drives at 100 units per second (0.78 per step) for a second into a wall.
  const struct {
    const char* Wall;
    const char* Start;
  } cases[] = {
      {"NorthWall", "start.x=0\nstart.y=120\nstart.heading=90"},
      {"SouthWall", "start.x=0\nstart.y=-120\nstart.heading=-90"},
      {"EastWall", "start.x=70\nstart.y=0\nstart.heading=0"},
      {"WestWall", "start.x=-70\nstart.y=0\nstart.heading=180"},
      {"NorthWall", "start.x=60\nstart.y=110\nstart.heading=60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    // Each start is played twice. Without solid obstacles the robot must cover the full 100 units
    // while still reporting the wall, which shows that the wall lay in its way; with them it must
    // stop there.
    for (const bool solid : {false, true}) {
      FConsole.clear();
      Load(DriveDefinition(fmt::format("timetolive=1\n{}\n{}\nsolidobstacles={}", ExactStep, c.Start, solid ? 1 : 0)));
      FSim.SetParams("left=1 right=1");
      PlayRun();
      const TRobot& robot = FSim.Robot();
      const auto& obstacles = FSim.Terrain().ObstacleList();
      const auto wall = std::find_if(obstacles.begin(), obstacles.end(), [&](const auto& o) { return o->Name() == c.Wall; });
      ASSERT_NE(wall, obstacles.end());
      const TSceneObject& wallNode = (*wall)->GLObject();
      EXPECT_EQ(CountOf(FConsole, std::string("[Robot] collided with ") + c.Wall), 1u);
      // Distance from start to end point, not the length of the path. For a robot driving straight
      // they are equal: 128 steps of 0.78125 make 100.
      const float travelled = std::hypot(robot.X() - FSim.StartAttitude()->X, robot.Y() - FSim.StartAttitude()->Y);
      if (!solid) {
        EXPECT_NEAR(travelled, 100.0f, 0.01f); // through the wall and off the table
        continue;
      }
      EXPECT_LT(travelled, 40.0f);
      EXPECT_FALSE(TCollisionManager::Overlap(robot.GLObject(), wallNode));
      // At contact: one more step along the heading would overlap.
      const double h = robot.Heading() * 3.14159265358979 / 180.0;
      const float x = robot.X(), y = robot.Y();
      FSim.Robot().SetXY(x + static_cast<float>(100.0 / 128 * std::cos(h)), y + static_cast<float>(100.0 / 128 * std::sin(h)));
      EXPECT_TRUE(TCollisionManager::Overlap(robot.GLObject(), wallNode));
    }
  }
}

TEST_F(Stepping, WithSlidingContactsNoStepEndsOverlappingAnObstacle) {
  // The sample avoider among walls and posts: its body meets them at every angle, slides along
  // them and swings its corners against them.
  std::size_t blocked = 0;
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // Seeded before Load, so that any random draw made while loading is repeatable too.
    FSim.RandomGenerator().SetFixedSeed(seed);
    Load(FixtureDefinition("posts_arena.sdf", {{"@SOLID@", "2"}, {"@TIME@", "20"}}));
    FSim.Start(1, true);
    const TRobot& robot = FSim.Robot();
    std::vector<const TSceneObject*> solids;
    // Balls are left out because they stay soft: overlapping them is allowed even with solid
    // obstacles.
    for (const auto& o : FSim.Terrain().ObstacleList())
      if (dynamic_cast<TObstacleBox*>(o.get()) || dynamic_cast<TObstacleCylinder*>(o.get())) solids.push_back(&o->GLObject());
    ASSERT_GT(solids.size(), 9u);
    float path = 0.0f;
    for (int step = 0; FSim.Running(); ++step) {
      // robot refers to the live object, so its position must be copied before the step changes
      // it.
      const float x = robot.X(), y = robot.Y();
      FSim.Step();
      path += std::hypot(robot.X() - x, robot.Y() - y);
      if (robot.BlockedBy()) ++blocked;
      for (const TSceneObject* solid : solids)
        ASSERT_FALSE(TCollisionManager::Overlap(robot.GLObject(), *solid)) << "step " << step << " " << solid->Name();
    }
    // Together with the blocked count below, this keeps the test from passing on a robot that
    // never drove or never met anything.
    EXPECT_GT(path, 100.0f);
  }
  EXPECT_GT(blocked, 0u) << "the robot met obstacles";
}

TEST_F(Stepping, ASeededNoisyRunReplaysExactly) {
  // The example with every imperfection: noisy sensors through a lookup table, noisy and
  // biased wheels, solid obstacles, the sample avoider reacting to all of it. Each play is a
  // fresh program: a robot's first match differs from its later ones (it has no sample yet).
  const auto play = [](std::uint64_t seed, std::vector<std::string>& console) {
    // The scene is declared before the simulation that works on it, so it is destroyed after it.
    // The seed and the console handler are set before LoadConfiguration, so random draws and
    // messages during loading belong to the play as well.
    std::unique_ptr<TScene> scene = CreateInitialScene();
    TSimulation simulation(scene.get(), &scene->CollisionManager());
    simulation.RandomGenerator().SetFixedSeed(seed);
    TBatchRun batch;
    TSimulationRunner runner(simulation, batch);
    runner.OnConsole = [&](const std::string& text) { console.push_back(text); };
    runner.LoadConfiguration(std::string(ZELKA_BIN_DIR) + "/realistic.sdf");
    std::vector<float> trace;
    simulation.Start(1, true);
    for (int i = 0; i < 1500 && simulation.Running(); ++i) {
      simulation.Step();
      const TRobot& robot = simulation.Robot();
      // Four values per step, so a full play gives 4 x 1500 = 6000. The size check below therefore
      // also proves that the simulation did not stop early.
      trace.insert(trace.end(), {robot.X(), robot.Y(), robot.Heading(), robot.SensorValue(3)});
    }
    simulation.Stop(TStopReason::srAbortedByUser);
    return trace;
  };
  std::vector<std::string> console;
  const std::vector<float> first = play(77, console);
  EXPECT_EQ(first.size(), 4u * 1500);
  // The floats must be equal without any tolerance in every step. The next check is the
  // counterpart: seed 78 must give another trace, or the noise would not depend on the seed.
  EXPECT_EQ(play(77, console), first);
  EXPECT_NE(play(78, console), first);
  for (const std::string& line : console) {
    EXPECT_EQ(line.find("***"), std::string::npos) << line;
    EXPECT_EQ(line.find("ERR"), std::string::npos) << line;
    EXPECT_EQ(line.find("ignored"), std::string::npos) << line;
  }
}

TEST(SimulationsInOneProcess, EachDrawsOnlyFromItsOwnGenerator) {
  // Two noisy simulations with random starts and obstacles, loaded and stepped in turn at
  // different rates, play exactly as each plays alone. Their controllers keep no state (a C
  // plugin's static data would be shared by both) and steer by the noisy readings.
  struct TSteer : TControllerCallbacks {
    // Orders follow from the current readings alone. Sensor 3 is read only if there are at least
    // four; above 100 the first wheel runs at -0.3 against 0.6, so the robot turns, otherwise both
    // get 0.6 and it drives on.
    void Progress(std::int32_t count, const float* sensors, const float*, float, float* orders) override {
      orders[0] = count > 3 && sensors[3] > 100.0f ? -0.3f : 0.6f;
      orders[1] = 0.6f;
    }
  };
  class TPlay {
  public:
    explicit TPlay(std::uint64_t seed) {
      FSimulation.RandomGenerator().UseFixedSeed(seed);
      FRunner.LoadConfiguration(std::string(ZELKA_BIN_DIR) + "/realistic.sdf");
      FSimulation.SetRobotController(
          std::make_unique<TCallbackRobotController>(&FSimulation.Robot(), std::make_shared<TSteer>()));
    }
    // One step; the first 400 steps of matches 1 and 2, then nothing.
    void Advance() {
      // Step 0 starts match 1, step 400 stops it and starts match 2 (400 / 400 + 1), and from 800
      // on the call does nothing. Stop is skipped when no match is running, as at step 0.
      if (FSteps % 400 == 0) {
        if (FSteps == 800) return;
        if (FSimulation.Running()) FSimulation.Stop(TStopReason::srAbortedByUser);
        FSimulation.StartSingleMatch(1, FSteps / 400 + 1);
      }
      FSimulation.Step();
      ++FSteps;
      const TRobot& robot = FSimulation.Robot();
      FTrace.insert(FTrace.end(), {robot.X(), robot.Y(), robot.Heading(), robot.SensorValue(3)});
    }
    const std::vector<float>& Trace() const { return FTrace; }

  private:
    // The order of these members is needed: the simulation is built from the scene, the runner
    // from the simulation and the batch, and destruction goes the other way.
    std::unique_ptr<TScene> FScene = CreateInitialScene();
    TSimulation FSimulation{FScene.get(), &FScene->CollisionManager()};
    TBatchRun FBatch;
    TSimulationRunner FRunner{FSimulation, FBatch};
    int FSteps = 0;
    std::vector<float> FTrace;
  };
  const auto alone = [](std::uint64_t seed) {
    TPlay play(seed);
    for (int i = 0; i < 800; ++i) play.Advance();
    return play.Trace();
  };
  const std::vector<float> first = alone(77), second = alone(78);
  ASSERT_EQ(first.size(), 4u * 800);
  // If both seeds gave the same trace, a mix-up between the two generators could go unnoticed, so
  // the test ends here in that case.
  ASSERT_NE(first, second);

  TPlay a(77), b(78);
  for (int i = 0; i < 800; ++i) {
    // a steps once in each round and b twice in every even one: 800 steps and 400 x 2 = 800. The
    // order is a b b a, so draws from a shared generator would be handed out differently than when
    // each plays alone.
    a.Advance();
    if (i % 2 == 1) continue;
    b.Advance();
    b.Advance();
  }
  EXPECT_EQ(a.Trace(), first);
  EXPECT_EQ(b.Trace(), second);
}

TEST_F(Stepping, ContactAfterAStepWithoutContactIsReportedAgain) {
  Load(DriveDefinition("timetolive=5\nstart.y=0\nstart.heading=90",
                       "[obstacles]\ncount=1\n[obstacle.0]\ntype=box\npos.y=11\nlength=60\nwidth=4\n"));
  // The robot stands still, so the contact is made and broken by moving the box alone. Obstacle 4
  // is that box, the first after the four walls.
  FSim.SetParams("left=0 right=0");
  FSim.Start(1, true);
  TObstacle& box = FSim.Terrain().Obstacles(4);
  StepWhileRunning(5);   // resting against the box: one report
  box.SetPosY(100);      // the contact ends for one step
  StepWhileRunning(1);
  box.SetPosY(11);       // and begins again
  StepWhileRunning(5);
  const auto record = Record();
  EXPECT_EQ(CountOf(record, "Collision type=<box> harmless=0"), 2u);
  EXPECT_EQ(CountOf(FConsole, "[Robot] collided with Box_01"), 2u);
}

TEST_F(Stepping, SwallowedBallsVanishForRobotAndOpponentUntilTheNextMatch) {
  Load(DriveDefinition(fmt::format("timetolive=1\n{}\nswallowballs=1\nrandomterrain=1\nmatchesperrun=2\n"
                                   "start.x=0\nstart.y=-50\nstart.heading=90",
                                   ExactStep),
                       fmt::format("[obstacles]\ncount=2\n[obstacle.0]\ntype=ball\npos.x=0\n"
                                   "[obstacle.1]\ntype=ball\npos.x=60\n"
                                   "[opponent]\npresent=1\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n"
                                   "start.x=60\nstart.y=-50\nstart.heading=90\n"
                                   "[opponent.controller]\ntype=dll\ndllpath={}\n",
                                   SamplePlugin("minimal_controller"))));
  FSim.SetParams("left=1 right=1");
  std::vector<bool> visibleAtStart;
  // Called once per match. The second entry is taken after both balls were run over in match 1, so
  // it shows that they are back.
  FRunner.OnMatchStarted = [&](int, int) {
    visibleAtStart.push_back(FSim.Terrain().Obstacles(4).Visible() && FSim.Terrain().Obstacles(5).Visible());
  };
  FSim.Start(1, true);
  StepWhileRunning(128); // the first match: both balls are run over
  EXPECT_EQ(FSim.MatchIndex(), 2);
  // The text names the robot in both cases: one ball is swallowed by the robot, the other by the
  // opponent.
  EXPECT_EQ(CountOf(FConsole, "Ball swallowed by robot"), 2u);
  EXPECT_EQ(CountOf(FConsole, "[Robot] collided with Sphere_01"), 1u);
  EXPECT_EQ(CountOf(FConsole, "[Opponent] collided with Sphere_02"), 1u);
  EXPECT_THAT(visibleAtStart, ElementsAre(true, true));
  EXPECT_EQ(CountOf(FConsole, "Opponent stopped by collision"), 0u) << "balls are harmless";
}

TEST_F(Stepping, OpponentStoppedByAWallWhileTheRobotPlaysOn) {
  Load(DriveDefinition(fmt::format("timetolive=2\n{}\nstart.x=-50\nstart.y=0", ExactStep),
                       fmt::format("[opponent]\npresent=1\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n"
                                   "start.x=50\nstart.y=100\nstart.heading=90\n"
                                   "[opponent.controller]\ntype=dll\ndllpath={}\n",
                                   SamplePlugin("minimal_controller"))));
  FSim.SetParams("left=0.5 right=0.5");
  FSim.Start(1, true);
  // The match lasts 2 x 128 = 256 steps. The first half must be enough for the opponent to reach
  // the wall, and the second half then shows it standing still while the robot moves.
  const int steps = StepWhileRunning(128);
  EXPECT_EQ(steps, 128);
  EXPECT_THAT(FConsole, Contains("Opponent stopped by collision"));
  EXPECT_THAT(FConsole, Contains("[Opponent] collided with NorthWall"));
  EXPECT_FALSE(FSim.OpponentController()->Active());
  const float opponentY = FSim.Opponent().Y();
  const float robotX = FSim.Robot().X();
  EXPECT_EQ(StepWhileRunning(), 128) << "the robot's match runs to its end";
  EXPECT_EQ(FSim.Opponent().Y(), opponentY) << "a stopped opponent stands still";
  EXPECT_GT(FSim.Robot().X(), robotX) << "the robot drives east";
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srTimeExpired));
}

TEST_F(Stepping, HiddenObjectsAndStoppedSimulationsIgnoreContacts) {
  Load(DriveDefinition("timetolive=1\nstart.y=0", "[obstacles]\ncount=1\n[obstacle.0]\ntype=box\npos.y=10\n"));
  TObstacle& box = FSim.Terrain().Obstacles(4);
  // Contacts are fed in by hand here. This one comes before Start and the next concerns a hidden
  // box; neither may leave a trace in CollidedWith.
  FSim.HandleCollision(&FSim.Robot().GLObject(), &box.GLObject()); // not running
  FSim.Start(1, true);
  box.SetVisible(false);
  FSim.HandleCollision(&FSim.Robot().GLObject(), &box.GLObject());
  EXPECT_EQ(FSim.Robot().CollidedWith(), nullptr);
  box.SetVisible(true);
  // The two objects are swapped compared with the calls above: the contact must count whichever
  // comes first.
  FSim.HandleCollision(&box.GLObject(), &FSim.Robot().GLObject());
  EXPECT_EQ(FSim.Robot().CollidedWith(), &box);
}

// ---------------------------------------------------------------------------------------------
// Coverage

TEST_F(Stepping, CoverageCountsCellsOnceAndIgnoresTheLastHalfCell) {
  // Straight north along x = 0 from y = -140 to y = 160: cells (5, 0) .. (5, 9), then the half
  // cell by the north edge (index 10) and the space beyond the table.
  Load(DriveDefinition(fmt::format("timetolive=3\n{}\nstart.x=0\nstart.y=-140\nstart.heading=90", ExactStep)));
  FSim.SetParams("left=1 right=1");
  FSim.Start(1, true);
  // One step short of the 3 x 128 = 384, so that the count and the grid are read while the match
  // is still running.
  StepWhileRunning(3 * 128 - 1);
  EXPECT_EQ(FSim.CoverageCount(), 10);
  // The grid is a flat array, x cell times 10 plus y cell, so column 5 is flags 50 to 59. A y
  // index of 10 would spill into flag 60, the first of the next column, which must stay unset.
  for (int flag = 0; flag < 100; ++flag) EXPECT_EQ(FSim.CoverageGrid()[flag], flag >= 50 && flag <= 59) << flag;
  StepWhileRunning();
  EXPECT_THAT(Record(), Contains("MatchEnded coverage=10 lastRun=1 lastMatch=1 steps=384"));
}

// ---------------------------------------------------------------------------------------------
// Track recording

TEST_F(Stepping, TrackFilesAreNamedAfterRunAndMatch) {
  // The folder has to exist beforehand: the test with no-such-folder shows that recording does not
  // start without it.
  fs::create_directories(FDir / "tracks");
  // Eleven matches bring in a two-digit number, which shows that the match is padded to three
  // digits: 1 gives 001 and 11 gives 011.
  Load(DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=11"));
  FSim.SetTrackFileName((FDir / "tracks" / "test.xml").string());
  FSim.SetTrackRecording(true);
  PlayRun(2, true);
  const fs::path last = FDir / "tracks" / "test-002-011.xml";
  EXPECT_THAT(FConsole, Contains("Starting robot track recording in file " + last.string()));
  const std::string text = ReadAll(last);
  EXPECT_TRUE(text.starts_with("<trackrecord>\r\n<terrain>\r\n")) << text;
  EXPECT_TRUE(text.ends_with("</track>\r\n</trackrecord>\r\n")) << text;
  EXPECT_THAT(text, HasSubstr("<track wheelsdist=\"20.00\">"));
  for (int match = 1; match <= 11; ++match)
    EXPECT_TRUE(fs::exists(FDir / "tracks" / fmt::format("test-002-{:03d}.xml", match))) << match;
  EXPECT_FALSE(FSim.TrackRecorder().IsActive());
}

TEST_F(Stepping, TrackRecordingStartsWhenTheMatchStarts) {
  Load(DriveDefinition("timetolive=1"));
  FSim.SetTrackFileName((FDir / "run.xml").string());
  FSim.SetTrackRecording(true);
  ClearConsole();
  FSim.Start(1, true);
  const auto recording = std::find(FConsole.begin(), FConsole.end(),
                                   "Starting robot track recording in file " + (FDir / "run-001-001.xml").string());
  const auto started = std::find(FConsole.begin(), FConsole.end(), "Starting match 1 of run 1");
  ASSERT_NE(recording, FConsole.end());
  EXPECT_LT(recording, started);
  EXPECT_TRUE(FSim.TrackRecorder().IsActive());
  FSim.Stop(TStopReason::srAbortedByUser);
  EXPECT_FALSE(FSim.TrackRecorder().IsActive());
}

TEST_F(Stepping, TrackFileThatCannotBeCreatedLeavesTheMatchRunning) {
  Load(DriveDefinition(fmt::format("timetolive=1\n{}", ExactStep)));
  FSim.SetTrackFileName((FDir / "no-such-folder" / "track.xml").string());
  FSim.SetTrackRecording(true);
  PlayRun();
  const auto error = std::find_if(FConsole.begin(), FConsole.end(), [](const std::string& line) {
    return line.starts_with("[ERR] Robot track recording not started : ");
  });
  ASSERT_NE(error, FConsole.end());
  EXPECT_THAT(*error, HasSubstr("no-such-folder"));
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srTimeExpired));
  EXPECT_EQ(FSim.ResultText(), "steps=128");
}

} // namespace

namespace {

// A sensor plugin value that is not a finite number stops the match, naming the sensor and the
// plugin, as an invalid motor order does; a finite one plays on.
TEST_F(Stepping, SensorValueThatIsNoFiniteNumberStopsTheMatch) {
  struct TCase {
    int Sensor; // the one sensor that sees the walls; the plugin's value depends on it
    const char* Error;
  };
  for (const TCase& c : {TCase{0, "*** Invalid sensor value : nan for sensor 0 of Robot (sensor plugin sensor_nonfinite.so)"},
                         TCase{1, "*** Invalid sensor value : inf for sensor 1 of Robot (sensor plugin sensor_nonfinite.so)"},
                         TCase{2, "*** Invalid sensor value : -inf for sensor 2 of Robot (sensor plugin sensor_nonfinite.so)"},
                         TCase{3, ""}}) {
    SCOPED_TRACE(c.Sensor);
    // The sensors before it reach nothing, so their plugin is never asked.
    std::string sensors = fmt::format("[terrain]\nwallsheight=100\n[robot.sensors]\ncount={}\n[sensor-profile.p]\nplugin={}\nnearclip=0\nfarclip=1\n",
                                      c.Sensor + 1, TestPlugin("sensor_nonfinite"));
    for (int i = 0; i <= c.Sensor; ++i) sensors += fmt::format("[robot.sensor.{}]\nprofile=p\n", i);
    // The text ends inside the section of the last sensor, so this line belongs to that one alone:
    // it sees 300 far while the others keep the profile's 1. It must stay the last thing appended.
    sensors += "farclip=300\n";
    Load(DriveDefinition("timetolive=1", sensors));
    // All four cases share one fixture, so the match ends of the previous case must go.
    FMatchEnds.clear();
    ClearConsole();
    PlayRun();
    if (*c.Error == '\0') {
      EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srTimeExpired));
      continue;
    }
    EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srUnexpectedError));
    EXPECT_THAT(FConsole, Contains(std::string(c.Error)));
    // The match could run for 1 s; ending before 0.1 s shows that a bad reading stops it early on.
    EXPECT_LT(FSim.ElapsedTime(), 0.1);
  }
}

} // namespace
