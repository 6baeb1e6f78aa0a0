/*
 * Loads robot descriptions written inline as ini text and checks what they leave behind. The
 * fixture pairs a fresh scene with a robot bound to its "GLRobot" node, and its loader gives one
 * parsed text to two readers: ReadRobotConfig for the controller and camera settings,
 * LoadFromDefinition for body, motors, delays, sensors and plugins. Tests then compare the robot,
 * the settings and the collected log lines with the text. Several load repeatedly into one robot,
 * so they also rely on a load replacing the sensors of the one before.
 */
#include "zelka/core/Robots.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Scene.h"
#include "SensorPlugin.h"
#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace zelka;

namespace {

std::string TestPlugin(const std::string& name) { return std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + name + ".so"; }

class RobotLoadingTest : public ::testing::Test {
protected:
  // The members' own initialisers have run by now, so the scene exists when the robot is created
  // on one of its nodes.
  RobotLoadingTest() {
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->OnLog = [this](TRobot*, const std::string& text) { LogLines.push_back(text); };
  }

  // Loads a description written inline, as if read from `path`; Config is what it configured the
  // robot from (the controller and camera settings live only there).
  void Load(TRobot& robot, const std::string& text, const std::string& path = "/defs/robot.sdf") {
    const TDefinitionFile file(TIniFile::FromText(text, path));
    // Sections are found whatever their case: the tests write both [Robot] and [robot] under the
    // prefix "Robot". This assignment comes before the robot is loaded, so when the next line
    // throws, Config already describes the new text.
    Config = ReadRobotConfig(file, robot.GetTypeName() == "opponent" ? "Opponent" : "Robot");
    robot.LoadFromDefinition(file);
  }
  void Load(const std::string& text, const std::string& path = "/defs/robot.sdf") { Load(*Robot, text, path); }

  // Declared before Robot so that it is built first and destroyed last; the robot works on a node
  // that belongs to this scene.
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  std::unique_ptr<TRobot> Robot;
  std::vector<std::string> LogLines;
  TRobotConfig Config;
};

// Shared by three tests, so a changed number must be followed in each. Length, height and width
// all differ, which exposes swapped axes, and sensor 0's farclip of 20 differs from both its
// profile's 80 and the built-in 40, which shows where the value came from.
constexpr const char* FullDescription = R"(
[Robot]
length=60
height=30
width=50
inputdelay=20
outputdelay=30
speedbase=25
accelmax=1.5

[robot.sensors]
count=2

[sensor-profile.ir]
farclip=80
nearvalue=200
sweep.steps=4
showfrustrum=1

[robot.sensor.0]
pos.x=30
pos.y=5
pos.z=-10
rot.y=45
profile=ir
farclip=20

[robot.sensor.1]
aperture=30
showfrustrum=1

[robot.controller]
type=DLL
dllpath=controller.so
unloadstrategy=258

[robot.camera]
pos.x=1
pos.y=2
pos.z=3
rot.x=4
rot.y=5
rot.z=6
focal=35
)";

TEST_F(RobotLoadingTest, ReadsTheWholeDescription) {
  Load(FullDescription);

  // The cast is unchecked and holds only while the robot's node is a cube. Length goes to the
  // cube's width and the robot's width to its depth.
  auto& body = static_cast<TSceneCube&>(Robot->GLObject());
  EXPECT_EQ(body.CubeWidth(), 60.0f);
  EXPECT_EQ(body.CubeHeight(), 30.0f);
  EXPECT_EQ(body.CubeDepth(), 50.0f);
  // With no wheel distance of its own in the text, the robot takes its width.
  EXPECT_EQ(Robot->WheelDistance(), 50.0f);
  EXPECT_EQ(Robot->InputDelayLine().Delay(), 20);
  EXPECT_EQ(Robot->OutputDelayLine().Delay(), 30);
  EXPECT_EQ(Robot->SpeedBase(), 25.0f);
  EXPECT_EQ(Robot->AccelMax(), 1.5f);

  ASSERT_EQ(Robot->SensorCount(), 2);
  const TSensor& first = Robot->Sensors(0);
  EXPECT_EQ(first.Index(), 0);
  EXPECT_EQ(first.Position(), glm::vec3(30.0f, 5.0f, -10.0f));
  EXPECT_EQ(first.GLObject().TurnAngle(), 45.0f);
  EXPECT_EQ(first.Profile(), "ir");
  EXPECT_EQ(first.FarClip(), 20);   // its own key wins
  EXPECT_EQ(first.NearValue(), 200); // from its profile
  EXPECT_EQ(first.SweepSteps(), 4);
  EXPECT_EQ(first.FarValue(), 0); // built-in defaults
  EXPECT_EQ(first.NearClip(), 0);
  EXPECT_EQ(first.Aperture(), 10);
  EXPECT_TRUE(first.Frustum().Visible());
  EXPECT_EQ(first.Plugin(), nullptr);

  const TSensor& second = Robot->Sensors(1);
  EXPECT_EQ(second.Index(), 1);
  // A sensor that names no profile is given the name "default". The text has no such profile
  // section, so farclip 40 and nearvalue 255 are the built-in values.
  EXPECT_EQ(second.Profile(), "default");
  EXPECT_EQ(second.FarClip(), 40);
  EXPECT_EQ(second.NearValue(), 255);
  EXPECT_EQ(second.Aperture(), 30);
  // "showfrustrum" only counts in a profile.
  EXPECT_FALSE(second.Frustum().Visible());

  EXPECT_EQ(Config.Controller.Type, TControllerType::ctDll);
  EXPECT_EQ(ControllerTypeName(Config.Controller.Type), "DLL");
  EXPECT_EQ(Config.Controller.DllPath, "controller.so");
  EXPECT_EQ(Config.Folder, "/defs");
  EXPECT_EQ(Config.Controller.UnloadStrategy, 2); // the low eight bits of 258

  ASSERT_TRUE(Config.Camera.has_value());
  EXPECT_EQ(Config.Camera->Position, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(Config.Camera->Rotation, glm::vec3(4.0f, 5.0f, 6.0f));
  EXPECT_EQ(Config.Camera->Focal, 35.0f);

  const std::vector<std::string> expected = {"[Robot] - setting robot parameters", "[Robot] - loading sensors definition",
                                             "[Robot] - setting up controller"};
  // Compares the whole log, so an additional line or a changed order fails too.
  EXPECT_EQ(LogLines, expected);
  EXPECT_FALSE(Robot->GLObject().Updating());
}

TEST_F(RobotLoadingTest, DefaultsWithoutKeys) {
  Load("[robot]\nlength=40\n");
  auto& body = static_cast<TSceneCube&>(Robot->GLObject());
  EXPECT_EQ(body.CubeHeight(), 40.0f);
  EXPECT_EQ(Robot->WheelDistance(), 40.0f);
  EXPECT_EQ(Robot->SpeedBase(), 20.0f);
  // Zero means no limit on acceleration, not a robot that cannot speed up.
  EXPECT_EQ(Robot->AccelMax(), 0.0f);
  EXPECT_EQ(Robot->SensorCount(), 0);
  EXPECT_EQ(Config.Controller.Type, TControllerType::ctNone);
  EXPECT_FALSE(Config.Camera.has_value());

  // A negative count loads as no sensors, while one above 255 is refused with an error.
  Load("[robot]\n[robot.sensors]\ncount=-2\n");
  EXPECT_EQ(Robot->SensorCount(), 0);
}

TEST_F(RobotLoadingTest, ASensorsOwnKeyWinsOverItsProfile) {
  struct {
    const char* Name;
    const char* ProfileKey;
    const char* SensorKey;
    int FarClip;
  } const cases[] = {
      {"profile only", "farclip=80", "", 80},
      {"both", "farclip=80", "farclip=20", 20},
      {"sensor only", "", "farclip=20", 20},
      {"neither", "", "", 40},
      {"malformed own value", "farclip=80", "farclip=2.5", 80},
  };
  // The sensor names no profile, so it reads [sensor-profile.default]. An empty key only leaves a
  // blank line in its section. In the malformed case 2.5 is not a whole number, so the key counts
  // as absent and the profile's 80 applies, neither a truncated 2 nor the built-in 40.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Load(std::string("[robot]\n[robot.sensors]\ncount=1\n[sensor-profile.default]\n") + c.ProfileKey +
         "\n[robot.sensor.0]\n" + c.SensorKey + "\n");
    ASSERT_EQ(Robot->SensorCount(), 1);
    EXPECT_EQ(Robot->Sensors(0).FarClip(), c.FarClip);
  }
}

TEST_F(RobotLoadingTest, NoiseLookupAndMotorKeysFollowTheSameRules) {
  Load(R"([robot]
motor.noise=0.02
motor.bias.left=-0.01
motor.bias.right=x
[robot.sensors]
count=4
[sensor-profile.ir]
noise.gauss=2
noise.relative=0.05
noise.dropout=0.01
lookup=10 200 0.1; 40 0 0.2
[robot.sensor.0]
profile=ir
[robot.sensor.1]
profile=ir
noise.gauss=0.5
lookup=5 100
[robot.sensor.2]
profile=ir
lookup=5 100; 4 50
[robot.sensor.3]
)");
  // Exact comparison works because the key is read as a double; a detour through float would
  // already change 0.02.
  EXPECT_EQ(Robot->MotorModel().Noise, 0.02);
  EXPECT_EQ(Robot->MotorModel().BiasLeft, -0.01);
  EXPECT_EQ(Robot->MotorModel().BiasRight, 0.0); // malformed: the default

  struct {
    double Gauss, Relative, Dropout;
    // Keys are merged one by one: sensor 1 replaces gauss and the table but keeps the profile's
    // relative and dropout. Sensor 2's own text also has two points, so its size of 2 proves
    // little; the log check below shows that its table was refused, because 4 follows 5.
    std::size_t LookupPoints;
  } const expected[] = {{2.0, 0.05, 0.01, 2}, {0.5, 0.05, 0.01, 1}, {2.0, 0.05, 0.01, 2}, {0.0, 0.0, 0.0, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TSensor& sensor = Robot->Sensors(i);
    EXPECT_EQ(sensor.Noise().Gauss, expected[i].Gauss);
    EXPECT_EQ(sensor.Noise().Relative, expected[i].Relative);
    EXPECT_EQ(sensor.Noise().Dropout, expected[i].Dropout);
    EXPECT_EQ(sensor.Lookup().Points().size(), expected[i].LookupPoints);
  }
  // Sensor 2's own table is malformed: said once, and its profile's table stands in.
  EXPECT_EQ(std::count(LogLines.begin(), LogLines.end(),
                       "[Robot] lookup in [Robot.sensor.2] of /defs/robot.sdf ignored : distances do not grow at point 2"),
            1);
  // No other line may mention a lookup, so the valid tables and the sensor without one must load
  // silently.
  EXPECT_EQ(std::count_if(LogLines.begin(), LogLines.end(), [](const std::string& l) { return l.find("lookup") != std::string::npos; }), 1);
}

TEST_F(RobotLoadingTest, OpponentSameAsRobotBorrowsSensorsAndController) {
  auto opponent = TSimulatorObject::Create<TOpponent>(Scene.get(), Scene->FindObject("GLOpponent"));
  std::vector<std::string> lines;
  opponent->OnLog = [&](TRobot*, const std::string& text) { lines.push_back(text); };
  Load(*opponent, std::string(FullDescription) + R"(
[opponent]
present=1
length=44
height=20
width=22
inputdelay=5
[opponent.sensors]
sameas=robot
[opponent.controller]
type=none
)");
  auto& body = static_cast<TSceneCube&>(opponent->GLObject());
  EXPECT_EQ(body.CubeWidth(), 44.0f);
  EXPECT_EQ(opponent->WheelDistance(), 22.0f);
  EXPECT_EQ(opponent->InputDelayLine().Delay(), 5);
  // Only sensors and controller are borrowed: the speed base is the built-in 20, not the robot's
  // 25.
  EXPECT_EQ(opponent->SpeedBase(), 20.0f);
  ASSERT_EQ(opponent->SensorCount(), 2);
  EXPECT_EQ(opponent->Sensors(0).FarClip(), 20);
  // The opponent gets sensors of its own, built from the robot's sections and attached to its own
  // body.
  EXPECT_EQ(opponent->Sensors(0).GLObject().Parent(), &opponent->GLObject());
  EXPECT_EQ(Config.Prefix, "Opponent");
  // "sameas" in the sensors section also decides the controller, so the opponent's own type=none
  // has no effect.
  EXPECT_EQ(Config.Controller.Type, TControllerType::ctDll);
  EXPECT_EQ(Config.Controller.DllPath, "controller.so");
  // The camera section is the robot's, for the opponent too.
  EXPECT_TRUE(Config.Camera.has_value());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[Opponent] - setting robot parameters");
}

TEST_F(RobotLoadingTest, AnotherLoadReplacesSensorsAndTheController) {
  Load(FullDescription);
  TSceneObject& body = Robot->GLObject();
  // The body has other children besides sensors, so only the difference is checked. Going from two
  // sensors to one gives one child fewer; had the old nodes stayed, there would be one more.
  const int children = body.Count();

  Load("[robot]\n[robot.sensors]\ncount=1\n[robot.controller]\ntype=udp\ndllpath=other.so\n");
  EXPECT_EQ(Robot->SensorCount(), 1);
  EXPECT_EQ(body.Count(), children - 1); // the old sensor nodes are gone
  // Only a library controller is of type dll; without the section's keys there is no camera.
  EXPECT_EQ(Config.Controller.Type, TControllerType::ctNone);
  EXPECT_FALSE(Config.Camera.has_value());
}

TEST_F(RobotLoadingTest, SensorsNamingOneLibraryShareOnePlugin) {
  const std::string path = TestPlugin("sensor_record");
  std::string shouted = path;
  const std::size_t name = shouted.rfind('/') + 1;
  // Only the file name is put in capitals, the folder keeps its spelling. Sensor 1 must therefore
  // be matched to the plugin sensor 0 has already opened, without regard to case, which is why the
  // true spelling comes first.
  for (std::size_t i = name; i < shouted.size(); ++i) shouted[i] = static_cast<char>(std::toupper(shouted[i]));

  Load("[robot]\n[robot.sensors]\ncount=3\n[robot.sensor.0]\nplugin=" + path + "\n[robot.sensor.1]\nplugin=" +
       shouted + "\n[robot.sensor.2]\n");
  ASSERT_EQ(Robot->SensorPlugins().Count(), 1u);
  EXPECT_EQ(Robot->Sensors(0).Plugin(), &Robot->SensorPlugins().GetPlugin(0));
  EXPECT_EQ(Robot->Sensors(1).Plugin(), Robot->Sensors(0).Plugin());
  EXPECT_EQ(Robot->Sensors(2).Plugin(), nullptr);

  // Plugins stay in the list across loads and are found again by their path.
  TSensorPlugin* plugin = Robot->Sensors(0).Plugin();
  Load("[robot]\n[robot.sensors]\ncount=1\n[robot.sensor.0]\nplugin=" + path + "\n");
  EXPECT_EQ(Robot->Sensors(0).Plugin(), plugin);
  Load("[robot]\n");
  EXPECT_EQ(Robot->SensorPlugins().Count(), 1u);
}

TEST_F(RobotLoadingTest, RelativePluginPathsAreFoundBesideTheDefinition) {
  // Only the folder of the path matters here, since the text is inline. The plugin key sits in the
  // default profile, so a path taken from a profile is resolved in the same way.
  Load("[robot]\n[robot.sensors]\ncount=1\n[sensor-profile.default]\nplugin=sensor_record.so\n",
       std::string(ZELKA_TEST_PLUGIN_DIR) + "/robot.sdf");
  ASSERT_NE(Robot->Sensors(0).Plugin(), nullptr);
  EXPECT_EQ(Robot->Sensors(0).Plugin()->FileName(), TestPlugin("sensor_record"));
}

TEST_F(RobotLoadingTest, AFailingSensorStopsTheLoad) {
  // Starts from two sensors, so that the single one left after the failure, with farclip 33, must
  // come from the broken text and not from this load.
  Load(FullDescription);
  const std::string broken = R"(
[robot]
[robot.sensors]
count=3
[robot.sensor.0]
farclip=33
[robot.sensor.1]
plugin=/no/such/library.so
[robot.sensor.2]
[robot.controller]
type=dll
dllpath=other.so
)";
  try {
    Load(broken);
    FAIL() << "the load went through";
  } catch (const EPlugin& error) {
    EXPECT_STREQ(error.what(), "File not found : /no/such/library.so");
  }
  // The sensor being read is not added, the one before it stays; the body's update bracket is
  // closed.
  ASSERT_EQ(Robot->SensorCount(), 1);
  EXPECT_EQ(Robot->Sensors(0).FarClip(), 33);
  EXPECT_FALSE(Robot->GLObject().Updating());

  // Sensor 0 has no section and still loads with defaults; sensor 1 is refused for its zero
  // aperture, which leaves one sensor.
  EXPECT_THROW(Load("[robot]\n[robot.sensors]\ncount=2\n[robot.sensor.1]\naperture=0\n"), ESensor);
  EXPECT_EQ(Robot->SensorCount(), 1);
}

} // namespace

namespace {

// The controller is told the sensor count in one byte: a count it cannot be told is refused.
TEST_F(RobotLoadingTest, AtMost255Sensors) {
  struct TCase {
    int Count;
    const char* Error; // empty: loads
  };
  // Cut to one byte, 256 would become 0, 300 would become 44 and 2147483647 would become 255, so
  // each would pass for a permitted count.
  for (const TCase& c : {TCase{255, ""}, TCase{256, "Too many sensors : 256 (at most 255)"},
                         TCase{300, "Too many sensors : 300 (at most 255)"},
                         TCase{2147483647, "Too many sensors : 2147483647 (at most 255)"}}) {
    SCOPED_TRACE(c.Count);
    const std::string text = "[robot]\n[robot.sensors]\ncount=" + std::to_string(c.Count) + "\n";
    if (*c.Error == '\0') {
      // No sensor has a section here, so all 255 are built from defaults.
      Load(text);
      EXPECT_EQ(Robot->SensorCount(), c.Count);
      continue;
    }
    try {
      Load(text);
      // Unlike FAIL, this does not leave the test, so the remaining counts are still tried.
      ADD_FAILURE() << "the load went through";
    } catch (const ERobot& error) {
      EXPECT_STREQ(error.what(), c.Error);
    }
  }
}

} // namespace
