// The engine's construction, loading, reset and start poses.
#include "SimulationFixture.h"

#include "ControllerPlugin.h"
#include "zelka/core/Controllers.h"
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Terrain.h"
#include "zelka/core/TrackRecorder.h"

#include <gmock/gmock.h>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// ---------------------------------------------------------------------------------------------
// Construction

struct TMissingObjectCase {
  // The renamed object stays in the scene, so only a lookup by this name fails, not the scene as a
  // whole.
  const char* Name;   // scene object taken away (renamed)
  // Covers an object that exists under the right name but has the wrong type; the ground plane row
  // with a cube expects the same message as the one without any.
  bool AddCube;       // a cube takes its name
  const char* Error;
};

class SimulationCreate : public ::testing::TestWithParam<TMissingObjectCase> {};

// Every case builds its own scene, so a rename cannot leak into the next one. Only ESimulation is
// caught: an exception of another type leaves the body and fails the test.
TEST_P(SimulationCreate, RefusesASceneWithoutItsObjects) {
  const TMissingObjectCase& c = GetParam();
  auto scene = CreateInitialScene();
  scene->FindObject(c.Name)->SetName("Renamed");
  // The cube is added after the rename, so at no time do two objects carry the name.
  if (c.AddCube) scene->Add<TSceneCube>(nullptr, c.Name);
  try {
    TSimulation simulation(scene.get(), &scene->CollisionManager());
    FAIL() << "created without " << c.Name;
  } catch (const ESimulation& e) {
    EXPECT_STREQ(e.what(), c.Error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulationCreate,
                         ::testing::Values(TMissingObjectCase{"GLGroundPlane", false, "No valid ground plane found in the scene"},
                                           TMissingObjectCase{"GLGroundPlane", true, "No valid ground plane found in the scene"},
                                           TMissingObjectCase{"GLRobot", false, "GLObject not found : GLRobot"},
                                           TMissingObjectCase{"GLOpponent", false, "GLObject not found : GLOpponent"}));

// A null argument is reported as std::invalid_argument, unlike an unusable scene, which raises
// ESimulation.
TEST(SimulationCreateArguments, NeedsSceneAndCollisionManager) {
  auto scene = CreateInitialScene();
  EXPECT_THROW(TSimulation(nullptr, &scene->CollisionManager()), std::invalid_argument);
  EXPECT_THROW(TSimulation(scene.get(), nullptr), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Loading

class SimulationLoad : public EngineTest {};

// The good definition loaded first sets a time to live of 7. The bad ones carry 3 and a terrain
// 100 wide, so a loader that applied keys before checking for a robot would show up in the values
// compared at the end of each pass.
TEST_F(SimulationLoad, RefusesMissingFilesAndFilesWithoutRobotBeforeChangingAnything) {
  Load(DriveDefinition("timetolive=7"));
  // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
  // exception and checks its type.
  EXPECT_THROW(
      {
        try {
          FSim.LoadFromFile((FDir / "missing.sdf").string());
        } catch (const ERobot& e) {
          EXPECT_EQ(e.what(), "File not found : " + (FDir / "missing.sdf").string());
          throw;
        }
      },
      ERobot);
  // The second text does have a [robot] header, but no keys under it: an empty section counts as
  // no robot.
  for (const char* text : {"[simulation]\ntimetolive=3\n", "[simulation]\ntimetolive=3\n[robot]\n[terrain]\ndim.x=100\n"}) {
    try {
      FSim.LoadFromFile(Write("bad.sdf", text));
      FAIL() << "loaded " << text;
    } catch (const ESimulation& e) {
      EXPECT_STREQ(e.what(), "Invalid simulation definition file");
    }
    EXPECT_EQ(FSim.TimeToLive(), 7.0f);
    EXPECT_EQ(FSim.Terrain().DimX(), 210.0f);
  }
}

// ElementsAre compares the whole console, so one additional, absent or reordered line fails the
// test. The two definitions spell the type "dll" and "DLL", and both are logged in capitals. Only
// the first line is matched in part, as the rest of it is left open.
TEST_F(SimulationLoad, LogsTheControllersOfBothRobotsInOrder) {
  const std::string opponent = SamplePlugin("minimal_controller");
  Load(DriveDefinition("", fmt::format("[opponent]\npresent=1\n[opponent.controller]\ntype=DLL\ndllpath={}\n", opponent)));
  EXPECT_THAT(FConsole, ElementsAre(HasSubstr("Loading simulation configuration from file"), "[Robot] - setting robot parameters",
                                    "[Robot] - loading sensors definition", "[Robot] - setting up controller",
                                    "Robot controller type : DLL", "DLL path : " + TestPlugin("ctl_drive"),
                                    "[Opponent] - setting robot parameters", "[Opponent] - loading sensors definition",
                                    "[Opponent] - setting up controller", "Opponent controller type : DLL",
                                    "DLL path : " + opponent, "Simulation configuration loading complete"));
  ASSERT_NE(FSim.RobotController(), nullptr);
  ASSERT_NE(FSim.OpponentController(), nullptr);
  EXPECT_TRUE(FSim.OpponentPresent());
}

// A library that is not there does not abort loading: the error goes to the console, loading runs
// to its last line and a controller object still exists. The failure becomes an exception only in
// Start, which must leave the engine not running.
TEST_F(SimulationLoad, MissingControllerLibraryIsLoggedAndTheRunCannotStart) {
  const std::string missing = (FDir / "nowhere.so").string();
  Load("[robot]\nwidth=20\n[robot.controller]\ntype=dll\ndllpath=" + missing + "\n");
  EXPECT_THAT(FConsole, ::testing::Contains("[ERR] File not found : " + missing));
  EXPECT_EQ(FConsole.back(), "Simulation configuration loading complete");
  ASSERT_NE(FSim.RobotController(), nullptr);
  EXPECT_THROW(FSim.Start(1, true), ESimulator);
  EXPECT_FALSE(FSim.Running());
}

// Here no controller object is created at all, unlike with a missing library, and Start refuses
// with ESimulation instead of ESimulator.
TEST_F(SimulationLoad, StartingWithoutControllerSaysWhy) {
  Load("[robot]\nwidth=20\n[robot.controller]\ntype=udp\n");
  // Loading has filled the console; emptying it makes the last check speak for Start alone, which
  // reports through the exception and logs nothing.
  ClearConsole();
  try {
    FSim.Start(1, true);
    FAIL() << "started without a controller";
  } catch (const ESimulation& e) {
    EXPECT_STREQ(e.what(), "Cannot start the simulation: the robot has no controller (controller type : none)");
  }
  EXPECT_FALSE(FSim.Running());
  EXPECT_TRUE(FConsole.empty());
}

TEST_F(SimulationLoad, RelativeLibraryPathsAreFoundBesideTheDefinition) {
  // A folder that the working folder does not have, so only the definition's folder can find them.
  ASSERT_FALSE(fs::exists("beside-definition"));
  fs::create_directories(FDir / "beside-definition");
  fs::copy_file(TestPlugin("ctl_drive"), FDir / "beside-definition" / "ctl_drive.so");
  fs::copy_file(TestPlugin("sensor_dist_only"), FDir / "beside-definition" / "sensor.so");
  // One path starts with "./" and the other does not, so both relative forms are resolved against
  // the definition's folder.
  Load("[robot]\nwidth=20\n[robot.sensors]\ncount=1\n[robot.sensor.0]\nplugin=./beside-definition/sensor.so\n"
       "[robot.controller]\ntype=dll\ndllpath=beside-definition/ctl_drive.so\n");
  // A library that is not found is only logged while loading, so the console has to be searched
  // for errors.
  for (const std::string& line : FConsole) EXPECT_THAT(line, ::testing::Not(HasSubstr("[ERR]")));
  auto* controller = dynamic_cast<TDllRobotController*>(FSim.RobotController());
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(controller->Plugin(), nullptr);
  // fs::equivalent asks whether both paths lead to the same file, so the way the engine spells the
  // resolved path does not matter.
  EXPECT_TRUE(fs::equivalent(controller->Plugin()->FileName(), FDir / "beside-definition" / "ctl_drive.so"));
  // The library really is the one beside the definition: a match loads it.
  FSim.SetParams("left=0 right=0");
  FSim.Start(1, true);
  EXPECT_TRUE(FSim.Running());
}

struct TMaxDeltaTimeCase {
  const char* Value;
  // Whether the console must mention the replacement. The step ends up as 0.005 in every case, so
  // this message is all that tells them apart.
  bool Replaced;
};

// EngineTest already is a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class SimulationMaxDeltaTime : public EngineTest, public ::testing::WithParamInterface<TMaxDeltaTimeCase> {};

TEST_P(SimulationMaxDeltaTime, NonPositiveStepIsReplacedByTheDefault) {
  Load(DriveDefinition(std::string("maxdeltatime=") + GetParam().Value));
  EXPECT_EQ(FSim.MaxDeltaTime(), 0.005f);
  const bool logged = std::any_of(FConsole.begin(), FConsole.end(), [](const std::string& line) {
    return line.find("is not a positive number of seconds: using 0.005 instead") != std::string::npos;
  });
  EXPECT_EQ(logged, GetParam().Replaced);
}

INSTANTIATE_TEST_SUITE_P(Values, SimulationMaxDeltaTime,
                         ::testing::Values(TMaxDeltaTimeCase{"0", true}, TMaxDeltaTimeCase{"-0.01", true},
                                           TMaxDeltaTimeCase{"0,01", false}, TMaxDeltaTimeCase{"", false}));

TEST_F(SimulationLoad, ReadsTheSimulationSection) {
  Load(DriveDefinition("timetolive=60.5\ntimemultiplier=2.5\nmaxdeltatime=0.01\ncollisionstops=1\n"
                       "swallowballs=true\nmatchesperrun=5"));
  EXPECT_EQ(FSim.TimeToLive(), 0.0f) << "60.5 is no integer";
  EXPECT_EQ(FSim.TimeLeft(), 0.0f);
  EXPECT_EQ(FSim.TimeMultiplier(), 2.5f);
  EXPECT_EQ(FSim.MaxDeltaTime(), 0.01f);
  EXPECT_TRUE(FSim.CollisionStops());
  EXPECT_FALSE(FSim.SwallowBalls()) << "a word is no integer";
  EXPECT_EQ(FSim.MatchesPerRun(), 1) << "matchesperrun needs randomterrain";
  EXPECT_THAT(FConsole, ::testing::Contains("Time multiplier set to 2.50"));
}

// The second definition is a valid one, so the running match is the only reason to refuse it. The
// refusal must leave both the old time to live and the match itself untouched.
TEST_F(SimulationLoad, ReloadWhileRunningIsRefused) {
  Load(DriveDefinition("timetolive=5"));
  FSim.Start(1, true);
  try {
    FSim.LoadFromFile(Write("other.sdf", DriveDefinition("timetolive=9")));
    FAIL() << "reloaded while running";
  } catch (const ERobot& e) {
    EXPECT_STREQ(e.what(), "Operation cannot be done while simulation running");
  }
  EXPECT_EQ(FSim.TimeToLive(), 5.0f);
  EXPECT_TRUE(FSim.Running());
}

// ---------------------------------------------------------------------------------------------
// Opponent

TEST_F(SimulationLoad, AbsentOpponentIsParkedBelowTheTable) {
  Load(DriveDefinition("", "[opponent]\npresent=0\n"));
  const TSceneObject& body = FSim.Opponent().GLObject();
  EXPECT_FALSE(body.Visible());
  // Position().y is the height in the scene, not the robot's Y() on the table.
  EXPECT_EQ(body.Position().y, -100.0f);
  EXPECT_FALSE(FSim.OpponentPresent());
}

TEST_F(SimulationLoad, OpponentWithoutControllerStandsAsAnObstacle) {
  Load(DriveDefinition("", "[opponent]\npresent=1\nheight=30\nstart.x=40\nstart.y=-20\nstart.heading=180\n"
                           "[opponent.controller]\ntype=none\n"));
  const TSceneObject& body = FSim.Opponent().GLObject();
  EXPECT_TRUE(body.Visible());
  // Half the height of 30: the body's origin is its centre, so it stands on the table at height 0.
  EXPECT_EQ(body.Position().y, 15.0f);
  EXPECT_EQ(FSim.Opponent().X(), 40.0f);
  EXPECT_EQ(FSim.Opponent().Y(), -20.0f);
  EXPECT_EQ(FSim.Opponent().Heading(), 180.0f);
  // present=1 is not enough: without a controller the opponent is visible and placed, yet does not
  // count as present.
  EXPECT_FALSE(FSim.OpponentPresent());
  EXPECT_EQ(FSim.OpponentController(), nullptr);

  FSim.Start(1, true);
  const TDetectableObjects& seen = FSim.Robot().DetectableObjects();
  // The robot's list holds as many entries as the terrain has obstacles, and the next check makes
  // sure, by address, that the opponent is not one of them.
  EXPECT_EQ(seen.size(), FSim.Terrain().ObstacleCount());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), &FSim.Opponent()), 0);
}

// Start brings up the robot's controller before the opponent's library fails, so it has to undo
// that first half before the exception leaves. Loading the definition still succeeds; the absent
// entry point is noticed only at the start.
TEST_F(SimulationLoad, OpponentThatCannotStartStopsTheRobotsControllerAgain) {
  Load(DriveDefinition("timetolive=1", fmt::format("[opponent]\npresent=1\n[opponent.controller]\ntype=dll\ndllpath={}\n",
                                                   TestPlugin("ctl_no_progress"))));
  try {
    FSim.Start(1, true);
    FAIL() << "started with an opponent library without Progress";
  } catch (const EPlugin& e) {
    EXPECT_STREQ(e.what(), "Entry point not found : Progress");
  }
  EXPECT_FALSE(FSim.Running());
  EXPECT_FALSE(FSim.RobotController()->Active());
  EXPECT_FALSE(FSim.Robot().Prepared());
  // The robot's controller got its Init and StartMatch, so it must also get a MatchEnded. That
  // call reports zeros throughout, even lastRun, although Start was given true.
  EXPECT_THAT(Record(), ElementsAre("Init params=<>", "StartMatch run=1 match=1",
                                    "MatchEnded coverage=0 lastRun=0 lastMatch=0 steps=0"));
}

// ---------------------------------------------------------------------------------------------
// Start poses and the random generator

TEST_F(SimulationLoad, FixedAndRandomStartComponents) {
  // For y the span is |4 - 10| = 6, laid from 10 upwards, so draws fall in 10 to 16 with 16
  // excluded. The heading has only a minimum, so its span is 0 and each draw gives -50, though it
  // still counts as random.
  Load(DriveDefinition("start.x=25\nstart.y.min=10\nstart.y.max=4\nstart.heading.min=-50"));
  EXPECT_FALSE(FSim.RandomStart().X);
  EXPECT_TRUE(FSim.RandomStart().Y);
  EXPECT_TRUE(FSim.RandomStart().Heading);
  for (int match = 1; match <= 20; ++match) {
    const TRobotAttitude& a = FSim.ComputeStartAttitude();
    EXPECT_EQ(a.X, 25.0f);
    EXPECT_GE(a.Y, 10.0f) << "the span |max - min| is laid from min upwards";
    EXPECT_LT(a.Y, 16.0f);
    EXPECT_EQ(a.Heading, -50.0f) << "max defaults to min";
  }
  // An empty "start.x" still fixes x, at 0.
  Load(DriveDefinition("start.x=\nstart.x.min=30\nstart.x.max=40"));
  // The mere presence of the key decides: it overrides the range of 30 to 40 given beside it.
  EXPECT_FALSE(FSim.RandomStart().X);
  EXPECT_EQ(FSim.ComputeStartAttitude().X, 0.0f);
}

// The fixed seed is set once, in SetUp, and not again between the two runs. Equal poses therefore
// show that a match start does not carry on from the generator's previous state.
TEST_F(SimulationLoad, EveryMatchStartReseedsFromRunAndMatch) {
  // matchesperrun takes effect only together with randomterrain. The matches need no playing time,
  // as the poses are taken when they start.
  Load(DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=3\nstart.x.min=-50\nstart.x.max=50\n"
                       "start.y.min=-50\nstart.y.max=50"));
  std::vector<float> xs;
  FRunner.OnMatchStarted = [&](int, int) { xs.push_back(FSim.Robot().X()); };
  PlayRun();
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_TRUE(xs[0] != xs[1] || xs[1] != xs[2]) << "each match draws anew";
  // With the same fixed seed the same run replays the same poses.
  std::vector<float> first = xs;
  // The callback appends, so without clearing, the second run would leave six values to compare
  // with three.
  xs.clear();
  PlayRun();
  EXPECT_EQ(xs, first);
}

TEST_F(SimulationLoad, ResetBringsSwallowedBallsBackAndRestoresTheClock) {
  Load(DriveDefinition("timetolive=4\nstart.x=5\nstart.y=6\nstart.heading=7",
                       "[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\npos.x=50\n"));
  // The definition's first obstacle is found at index 4, behind the ones the terrain has without
  // being told.
  TObstacle& ball = FSim.Terrain().Obstacles(4);
  ball.SetVisible(false);
  // Moves the robot off its start pose, so that 5, 6 and 7 can only come from Reset.
  FSim.Robot().SetAttitude(TRobotAttitude(1, 2, 3));
  FSim.Reset();
  EXPECT_TRUE(ball.Visible());
  EXPECT_EQ(FSim.Robot().X(), 5.0f);
  EXPECT_EQ(FSim.Robot().Y(), 6.0f);
  EXPECT_EQ(FSim.Robot().Heading(), 7.0f);
  EXPECT_EQ(FSim.TimeLeft(), 4.0f);
  EXPECT_EQ(FSim.CoverageCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Track file names

TEST(SimulationTrackFileName, RunAndMatchNumbersGoBeforeTheLastExtension) {
  // Numbers are padded to at least three digits and never cut: 5 gives 005, 1234 stays whole. A
  // dot in a folder name starts no extension, and a percent sign is kept as plain text.
  struct TCase {
    const char* Base;
    int Run, Match;
    const char* Name;     // the engine's name for the match
    const char* FileName; // the file the recorder writes
  };
  const TCase cases[] = {
      {"tracks/test.xml", 2, 11, "tracks/test-002-011.xml", "tracks/test-002-011.xml"},
      {"runs.d/track", 1, 2, "runs.d/track-001-002", "runs.d/track-001-002.xml"},
      {"100%.xml", 1, 1, "100%-001-001.xml", "100%-001-001.xml"},
      {"t.xml", 1234, 5, "t-1234-005.xml", "t-1234-005.xml"},
      // Only the last extension moves: two matches never share a file.
      {"tr/test.foo.xml", 1, 1, "tr/test.foo-001-001.xml", "tr/test.foo-001-001.xml"},
      {"tr/test.foo.xml", 1, 2, "tr/test.foo-001-002.xml", "tr/test.foo-001-002.xml"},
      {"tr/test.foo", 3, 4, "tr/test-003-004.foo", "tr/test-003-004.xml"},
  };
  // Only the naming is used here, so the callbacks are bare stubs. The XML format makes the
  // recorder end its files in .xml: "test-003-004.foo" becomes "test-003-004.xml", and a name
  // without an extension gains one.
  TTrackRecorder recorder([](TTrackTerrainInfo&) {}, [] { return 1.0f; }, TTrackFileFormat::tfXml);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Base);
    const std::string name = TSimulation::TrackFileNameFor(c.Base, c.Run, c.Match);
    EXPECT_EQ(name, c.Name);
    // The recorder is given the engine's result, not the base name, so the row checks both steps
    // in the order a match file name passes through them.
    recorder.SetFileName(name);
    EXPECT_EQ(recorder.FileName(), c.FileName);
  }
}

} // namespace
