/*
 * Holds the definition checker and the loader to the same verdict on the same file. Most of the
 * cases write a small definition to the test folder, pass it to CheckDefinition and then load it
 * into a fresh TSimulation, comparing findings, log lines and the values that arrive in the robot.
 * The remaining tests call ReadConfig directly and look at the resulting configuration, above all
 * at the fallbacks for keys that are absent or unusable. Findings carry line numbers, so moving a
 * line in a definition changes the expected texts.
 */
#include "zelka/core/Config.h"

#include "zelka/core/DefinitionChecker.h"
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"

#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::ElementsAreArray;

namespace {

// One robot with one sensor; each case adds its lines (numbered from 10 on).
constexpr char Head[] = R"([simulation]
timetolive = 30
[robot]
width = 20
height = 20
[robot.sensors]
count = 1
[robot.sensor.0]
pos.y = -6
)";

// What one load leaves behind, reduced to what the cases compare. After a failed load Error holds
// the exception's text, while Points and Width keep their zeros.
struct TLoaded {
  std::vector<std::string> Dropped; // the loader's "ignored" lines, file name cut off
  std::size_t Points = 0;           // of sensor 0's table
  float Width = 0.0f;
  std::string Error;
};

// Gives each test both views of one file: Check for what the checker tells, Load for what the
// engine does with it.
class CheckerEqualsLoader : public FolderTest {
protected:
  // Head ends inside [robot.sensor.0], so added lines belong to that sensor until they open a
  // section of their own.
  std::string Write(const std::string& lines) { return WriteBytes("def.sdf", std::string(Head) + lines); }

  // Puts the line number in front of each text, so that one string comparison covers both the
  // place and the wording of a finding.
  std::vector<std::string> Check(const std::string& path) {
    std::vector<std::string> lines;
    for (const TDefinitionFinding& f : CheckDefinition(path)) lines.push_back(fmt::format("{}: {}", f.Line, f.Text));
    return lines;
  }

  // Builds a new scene and simulation for each call, so nothing from an earlier definition can
  // reach the result. The scene is declared first because the simulation works on a pointer to it
  // and has to be destroyed before it.
  TLoaded Load(const std::string& path) {
    const auto scene = CreateInitialScene();
    TSimulation simulation(scene.get(), &scene->CollisionManager());
    TLoaded loaded;
    // Set before LoadFromFile, as the dropped tables are reported during the load. Only lines with
    // " of <path> ignored" are kept. The cut removes " of " (4 characters) and the path, which
    // differs between test folders: "lookup in [Robot.sensor.0] of <path> ignored : ..." becomes
    // "lookup in [Robot.sensor.0] ignored : ...".
    simulation.OnLog = [&](void*, const std::string& text) {
      if (const auto at = text.find(" of " + path + " ignored"); at != std::string::npos)
        loaded.Dropped.push_back(text.substr(0, at) + text.substr(at + 4 + path.size()));
    };
    // An exception becomes text in the result, so a test can compare the reason for a stopped load
    // like any other value.
    try {
      simulation.LoadFromFile(path);
    } catch (const std::exception& e) {
      loaded.Error = e.what();
      return loaded;
    }
    loaded.Width = simulation.Robot().WheelDistance();
    // A definition may have no sensors, as the one with the tiny width does; sensor 0 is asked for
    // its table only when it exists.
    if (simulation.Robot().SensorCount() > 0) loaded.Points = simulation.Robot().Sensors(0).Lookup().Points().size();
    return loaded;
  }
};

// Tricky values: what the checker tells is exactly what the loader reads or drops.
TEST_F(CheckerEqualsLoader, TrickyDefinitions) {
  // The common end of the findings where no other table can step in. The case with a sound profile
  // table has a different ending, because there the sensor falls back to the profile's 3 points.
  const std::string linear = "it is left out and the sensor reads as if no table were given";
  struct TCase {
    const char* Name;
    std::string Lines;
    std::vector<std::string> Findings;
    std::vector<std::string> Dropped;
    std::size_t Points;
  } const cases[] = {
      {"sound table", "lookup = 10 200 0.1; 40 0\n", {}, {}, 2},
      {"blank table", "lookup =\n", {}, {}, 0},
      {"closing semicolon", "lookup = 10 200; 40 0;\n", {}, {}, 2},
      {"distances that stop growing at point 3",
       "lookup = 10 200; 20 100; 15 50\n",
       {"10: [robot.sensor.0] lookup = 10 200; 20 100; 15 50 is no table of growing distances (distances do not "
        "grow at point 3): " +
        linear},
       {"[Robot] lookup in [Robot.sensor.0] ignored : distances do not grow at point 3"},
       0},
      {"a comma inside a point",
       "lookup = 8 3,1\n",
       {"10: [robot.sensor.0] lookup = 8 3,1 is no table of growing distances (point 1 is not \"distance value "
        "[noise]\"): " +
        linear},
       {"[Robot] lookup in [Robot.sensor.0] ignored : point 1 is not \"distance value [noise]\""},
       0},
      {"four numbers in a point",
       "lookup = 1 2; 3 4 5 6\n",
       {"10: [robot.sensor.0] lookup = 1 2; 3 4 5 6 is no table of growing distances (point 2 is not \"distance "
        "value [noise]\"): " +
        linear},
       {"[Robot] lookup in [Robot.sensor.0] ignored : point 2 is not \"distance value [noise]\""},
       0},
      {"a value that is not finite",
       "lookup = 1 inf; 2 3\n",
       {"10: [robot.sensor.0] lookup = 1 inf; 2 3 is no table of growing distances (point 1 is not \"distance "
        "value [noise]\"): " +
        linear},
       {"[Robot] lookup in [Robot.sensor.0] ignored : point 1 is not \"distance value [noise]\""},
       0},
      {"a negative noise",
       "lookup = 1 2 -0.5\n",
       {"10: [robot.sensor.0] lookup = 1 2 -0.5 is no table of growing distances (point 1 has a negative noise): " +
        linear},
       {"[Robot] lookup in [Robot.sensor.0] ignored : point 1 has a negative noise"},
       0},
      {"own table malformed, the profile's sound",
       "profile = ir\nlookup = 5 1; 5 2\n[sensor-profile.ir]\nlookup = 1 2; 3 4; 5 6\n",
       {"11: [robot.sensor.0] lookup = 5 1; 5 2 is no table of growing distances (distances do not grow at point "
        "2): it is left out and the sensor reads by its profile's table when that one is sound"},
       {"[Robot] lookup in [Robot.sensor.0] ignored : distances do not grow at point 2"},
       3},
      {"the profile's table malformed",
       "profile = ir\n[sensor-profile.IR]\nlookup = 1 2; 0 4\n",
       {"12: [sensor-profile.IR] lookup = 1 2; 0 4 is no table of growing distances (distances do not grow at "
        "point 2): " +
        linear},
       {"[Robot] lookup in [sensor-profile.ir] ignored : distances do not grow at point 2"},
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(c.Lines);
    EXPECT_THAT(Check(path), ElementsAreArray(c.Findings));
    const TLoaded loaded = Load(path);
    // A malformed table is dropped with a log line and does not stop the load.
    EXPECT_EQ(loaded.Error, "");
    EXPECT_THAT(loaded.Dropped, ElementsAreArray(c.Dropped));
    EXPECT_EQ(loaded.Points, c.Points);
    // Told by the checker exactly when the loader drops a table.
    EXPECT_EQ(c.Findings.size(), loaded.Dropped.size());
  }
}

// Values that only fail once taken as the loader takes them.
TEST_F(CheckerEqualsLoader, ValuesAsTheLoaderTakesThem) {
  // A width above 0 that single precision makes 0: the robot cannot move, and is told so.
  const std::string tiny = WriteBytes("tiny.sdf", "[simulation]\ntimetolive = 30\n[robot]\nwidth = 1e-50\n");
  // 1e-50 lies below the smallest positive float, about 1.4e-45, so it becomes 0. The finding
  // prints that 0 and not the text in the file, which shows that the checker judges the converted
  // value.
  EXPECT_THAT(Check(tiny), ElementsAreArray({"4: [robot] width = 0: the width is the distance between the wheels "
                                             "and must be above 0, or the robot cannot move"}));
  EXPECT_EQ(Load(tiny).Width, 0.0f);

  // More sensors than a robot takes: the load stops, and the checker says so.
  const std::string many =
      WriteBytes("many.sdf", "[simulation]\ntimetolive = 30\n[robot]\nwidth = 20\n[robot.sensors]\ncount = 300\n");
  EXPECT_THAT(Check(many), ElementsAreArray({"6: [robot.sensors] count = 300: a robot has at most 255 sensors; the "
                                             "load stops with \"Too many sensors\""}));
  // The checker quotes only the beginning of this message; the loader adds the count and the
  // limit.
  EXPECT_EQ(Load(many).Error, "Too many sensors : 300 (at most 255)");
}

// Covers the keys for wheels, motor and encoders, given and absent. The wheelbase falls back to
// the width of 30 when it is missing, negative or not a number; a usable 18 replaces it.
TEST_F(CheckerEqualsLoader, WheelAndEncoderKeys) {
  const struct {
    const char* Lines;
    float Wheelbase, AxleX, Deadband;
    TOdometryModel Odometry;
    bool OdometryGiven;
  } cases[] = {
      {"", 30, 0, 0, {}, false},
      {"wheelbase = 18\naxle.x = -4.5\nmotor.deadband = 0.12\n", 18, -4.5f, 0.12f, {}, false},
      {"wheelbase = -2\n", 30, 0, 0, {}, false},
      {"wheelbase = wide\n", 30, 0, 0, {}, false},
      {"encoder.resolution = 120\nodometry.noise = 0.03\nodometry.slip = 0.02\n", 30, 0, 0, {120, 0.03, 0.02}, true},
      // Given, even as 0: the track holds the odometry path.
      {"odometry.noise = 0\n", 30, 0, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const std::string path = WriteBytes("wheels.sdf", std::string("[robot]\nwidth = 30\n") + c.Lines);
    // Reads the configuration without building a simulation, so the values are seen before the
    // engine applies them.
    const TRobotConfig robot = ReadConfig(TDefinitionFile(path)).Robot;
    EXPECT_EQ(robot.Wheelbase, c.Wheelbase);
    EXPECT_EQ(robot.AxleX, c.AxleX);
    EXPECT_EQ(robot.MotorDeadband, c.Deadband);
    EXPECT_EQ(robot.Odometry.Resolution, c.Odometry.Resolution);
    EXPECT_EQ(robot.Odometry.Noise, c.Odometry.Noise);
    EXPECT_EQ(robot.Odometry.Slip, c.Odometry.Slip);
    EXPECT_EQ(robot.OdometryGiven, c.OdometryGiven);
  }
}

// The reader applies every fallback: the profile, "sameas", the input file beside the definition.
TEST_F(CheckerEqualsLoader, ReadConfigAppliesTheFallbacks) {
  // Placed in the definition's folder because the batch section names it without a path.
  WriteBytes("in.params", "a\n");
  const std::string path = WriteBytes("fallbacks.sdf", R"([robot]
[robot.sensors]
count = 2
[sensor-profile.ir]
farclip = 80
period = 38
[robot.sensor.0]
profile = ir
[robot.sensor.1]
farclip = 12
[opponent]
present = 1
[opponent.sensors]
sameas = robot
[robot.controller]
type = DLL
dllpath = c.so
period = 20
[batchrun]
infile = in.params
)");
  // Collects what the reader objects to; it has to stay empty, since falling back to a profile or
  // a default is no finding.
  std::vector<TConfigFinding> findings;
  const TSimulationConfig config = ReadConfig(TDefinitionFile(path), &findings);
  EXPECT_TRUE(findings.empty());
  // Stops the test here if the count is wrong, as the next lines index both sensors.
  ASSERT_EQ(config.Robot.Sensors.size(), 2u);
  // Sensor 0 has no farclip of its own and takes 80 from its profile. Sensor 1 names no profile,
  // so its own 12 stands and its period below is 0 instead of the profile's 38.
  EXPECT_EQ(config.Robot.Sensors[0].FarClip, 80);
  EXPECT_EQ(config.Robot.Sensors[1].FarClip, 12);
  EXPECT_EQ(config.Robot.Sensors[1].Aperture, 10); // the key table's default
  EXPECT_EQ(config.Robot.Sensors[0].Period, 38.0);
  EXPECT_EQ(config.Robot.Sensors[1].Period, 0.0);
  ASSERT_TRUE(config.OpponentPresent);
  EXPECT_EQ(config.Opponent.SensorsBase, "robot");
  // The opponent lists no sensors itself; "sameas" gives it the robot's two.
  EXPECT_EQ(config.Opponent.Sensors.size(), 2u);
  // The definition has no controller section for the opponent, yet its type, library and period
  // equal the robot's. The unload strategy of 2 is written nowhere in the file and is the default.
  EXPECT_EQ(config.Opponent.Controller.Type, TControllerType::ctDll);
  EXPECT_EQ(config.Opponent.Controller.DllPath, "c.so");
  EXPECT_EQ(config.Opponent.Controller.UnloadStrategy, 2);
  EXPECT_EQ(config.Opponent.Controller.Period, 20.0);
  // The name is kept as written beside the resolved path, which is joined to the definition's
  // folder.
  EXPECT_EQ(config.Batch.InFileWritten, "in.params");
  EXPECT_EQ(config.Batch.InFile, (FDir / "in.params").string());
  EXPECT_EQ(config.MatchesPerRun, 1);
  // An absent terrain size stays empty instead of becoming a number, so later code can tell "not
  // given" from a given value.
  EXPECT_FALSE(config.Terrain.DimX.has_value());
}

} // namespace
