#include "zelka/core/Sensors.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "SensorPlugin.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Terrain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace zelka;
namespace fs = std::filesystem;

namespace {

std::string TestPlugin(const std::string& name) { return std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + name + ".so"; }

// Points the recording test plugins at a fresh file and reads their calls back.
class TCallRecord {
public:
  TCallRecord() {
    FPath = (fs::temp_directory_path() / ("zelka_sensors_" + std::to_string(getpid()) + ".txt")).string();
    fs::remove(FPath);
    setenv("ZELKA_RECORD_FILE", FPath.c_str(), 1);
  }
  ~TCallRecord() {
    unsetenv("ZELKA_RECORD_FILE");
    fs::remove(FPath);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(FPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  std::string FPath;
};

// A robot at the table's centre facing +x, a sensor on its front face at mid-height with the
// default profile's settings, and boxes 40 high placed by the distance of their near face.
class SensorTest : public ::testing::Test {
protected:
  SensorTest() {
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->SetDimensions(40.0f, 40.0f, 40.0f);
    Robot->SetAttitude({0.0f, 0.0f, 0.0f});
    Sensor = TSensor::Create(Robot.get());
    Sensor->SetPosition(glm::vec3(20.0f, 0.0f, 0.0f));
    Configure(0, 40, 255, 0);
  }

  void Configure(int nearClip, int farClip, int nearValue, int farValue) {
    Sensor->SetFarClip(farClip);
    Sensor->SetFarValue(farValue);
    Sensor->SetNearClip(nearClip);
    Sensor->SetNearValue(nearValue);
    Sensor->SetAperture(10);
    Sensor->SetSweepSteps(10);
  }

  // A box whose face towards the sensor lies `distance` ahead of it (on the sensor's axis).
  TObstacle* BoxAhead(int distance, int y = 0, float length = 20.0f, float width = 100.0f) {
    Boxes.push_back(Terrain.AddBox(static_cast<int>(Boxes.size()) + 1, length, 40.0f, width, 0.0f));
    TObstacle& box = *Boxes.back();
    box.SetPosX(20 + distance + static_cast<int>(length / 2));
    box.SetPosY(y);
    box.SetElevation(0);
    return &box;
  }

  TSceneObject* Measure(const TDetectableObjects& objects, float& value) { return Sensor->Measure(objects, value); }

  std::unique_ptr<TScene> Scene = CreateInitialScene();
  TTerrain Terrain{static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), nullptr};
  std::unique_ptr<TRobot> Robot;
  std::unique_ptr<TSensor> Sensor;
  std::vector<std::unique_ptr<TObstacleBox>> Boxes;
};

::testing::AssertionResult Near(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 0.001f) {
  if (glm::all(glm::lessThanEqual(glm::abs(actual - expected), glm::vec3(tolerance))))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

// ---------------------------------------------------------------------------------------------
// Creation and geometry

TEST_F(SensorTest, CreationNeedsARobot) {
  try {
    TSensor::Create(nullptr);
    FAIL();
  } catch (const ESensor& error) {
    EXPECT_STREQ(error.what(), "Robot object not set");
  }
  try {
    TSensor::Create(BoxAhead(10));
    FAIL();
  } catch (const ESensor& error) {
    EXPECT_STREQ(error.what(), "Robot type mismatch");
  }
  auto opponent = TSimulatorObject::Create<TOpponent>(Scene.get(), Scene->FindObject("GLOpponent"));
  auto sensor = TSensor::Create(opponent.get());
  EXPECT_EQ(sensor->GLObject().Parent(), Scene->FindObject("GLOpponent"));
  EXPECT_EQ(&sensor->Robot(), opponent.get());
}

TEST_F(SensorTest, FrustumFollowsFarClipAndAperture) {
  TSceneFrustum& frustum = Sensor->Frustum();
  EXPECT_EQ(frustum.ApexHeight(), 40.0f);
  EXPECT_EQ(frustum.Height(), 40.0f);
  EXPECT_EQ(frustum.Position().x, 40.0f);
  // tan of the full aperture times the far clip.
  EXPECT_NEAR(frustum.BaseDepth(), std::tan(10.0 * M_PI / 180.0) * 40.0, 1e-4);
  Sensor->SetAperture(20);
  EXPECT_NEAR(frustum.BaseDepth(), std::tan(20.0 * M_PI / 180.0) * 40.0, 1e-4);
  // Its base lies FarClip ahead of the sensor, its apex at the sensor.
  EXPECT_TRUE(Near(frustum.AbsolutePosition(), glm::vec3(60.0f, 20.0f, 0.0f)));
  EXPECT_TRUE(Near(frustum.LocalPointToAbsolute(glm::vec3(0.0f, 40.0f, 0.0f)), glm::vec3(20.0f, 20.0f, 0.0f)));

  Sensor->SetShowFrustum(false);
  EXPECT_FALSE(frustum.Visible());
  Sensor->SetShowFrustum(true);
  EXPECT_TRUE(frustum.Visible());

  EXPECT_THROW(Sensor->SetAperture(0), ESensor);
  EXPECT_THROW(Sensor->SetAperture(-10), ESensor);
  EXPECT_EQ(Sensor->Aperture(), 20);
}

// The box a candidate must meet is kept between measurements: it must follow the robot's pose,
// the far clip and the aperture.
TEST_F(SensorTest, TheSensedVolumeFollowsThePoseFarClipAndAperture) {
  TObstacle* ahead = BoxAhead(60);
  float value = 0.0f;
  EXPECT_EQ(Measure({ahead}, value), nullptr);
  Sensor->SetFarClip(100);
  EXPECT_EQ(Measure({ahead}, value), &ahead->GLObject());
  Sensor->SetFarClip(40);
  EXPECT_EQ(Measure({ahead}, value), nullptr);
  Robot->SetXY(30.0f, 0.0f);
  EXPECT_EQ(Measure({ahead}, value), &ahead->GLObject());
  Robot->SetXY(0.0f, 0.0f);
  // A post 25 degrees to the left of the axis, 30 away: only a wide fan reaches it.
  Boxes.push_back(Terrain.AddBox(9, 4.0f, 40.0f, 4.0f, 0.0f));
  TObstacle* post = Boxes.back().get();
  post->SetPosX(20 + 27);
  post->SetPosY(13);
  post->SetElevation(0);
  EXPECT_EQ(Measure({post}, value), nullptr);
  Sensor->SetAperture(60);
  EXPECT_EQ(Measure({post}, value), &post->GLObject());
}

// A fan of horizontal rays takes its candidates from the box around its rays out to the farther
// clip: the box must hold every ray's point at that distance and the origin, stay close around
// them, and follow the pose, the clips, the aperture and the step count.
TEST_F(SensorTest, TheReachBoxHoldsEveryRayOutToTheFartherClip) {
  struct TCase {
    const char* What;
    float X, Y, Heading;
    int NearClip, FarClip, Aperture, Steps;
  };
  const TCase cases[] = {
      {"default", 0, 0, 0, 0, 40, 10, 10},          {"moved and turned", 55, -30, 130, 0, 40, 10, 10},
      {"wide fan", 10, 10, 45, 0, 60, 120, 7},      {"near clip beyond far", -20, 40, 270, 90, 30, 20, 3},
      {"one ray", 0, 0, 17, 0, 25, 1, 1},           {"fan wider than a half turn", 0, 0, -60, 0, 50, 300, 12},
  };
  for (const TCase& c : cases) {
    Robot->SetXY(c.X, c.Y);
    Robot->SetHeading(c.Heading);
    Sensor->SetNearClip(c.NearClip);
    Sensor->SetFarClip(c.FarClip);
    Sensor->SetAperture(c.Aperture);
    Sensor->SetSweepSteps(c.Steps);
    const TAABB reach = Sensor->ReachBox();
    const glm::vec3 origin = Sensor->GLObject().AbsolutePosition();
    const float far = static_cast<float>(std::max(c.NearClip, c.FarClip));
    TAABB rays = TAABB::FromMinMax(origin, origin);
    for (const auto& [offset, direction] : Sensor->SweepRays())
      rays.Include(origin + far * direction / glm::length(direction));
    EXPECT_TRUE(glm::all(glm::lessThan(reach.Min, rays.Min)) && glm::all(glm::greaterThan(reach.Max, rays.Max)))
        << c.What;
    EXPECT_TRUE(Near(reach.Min, rays.Min, 0.1f) && Near(reach.Max, rays.Max, 0.1f)) << c.What;
  }
}

TEST_F(SensorTest, DestroyingASensorRemovesItsNodeAndMarker) {
  TSceneObject* body = Scene->FindObject("GLRobot");
  const int bodyChildren = body->Count();
  const int rootChildren = Scene->Root().Count();
  Sensor.reset();
  EXPECT_EQ(body->Count(), bodyChildren - 1);
  EXPECT_EQ(Scene->Root().Count(), rootChildren - 1);
}

// ---------------------------------------------------------------------------------------------
// Readings without a plugin

TEST_F(SensorTest, NothingToSeeReadsFarValue) {
  float value = -1.0f;
  EXPECT_EQ(Measure({}, value), nullptr);
  EXPECT_EQ(value, 0.0f);
  EXPECT_FALSE(Sensor->Marker().Visible());

  // Boxes behind the sensor or beside its fan are not seen either.
  TObstacle* behind = BoxAhead(-80);
  TObstacle* aside = BoxAhead(10, 80, 20.0f, 20.0f);
  EXPECT_EQ(Measure({behind, aside}, value), nullptr);
  EXPECT_EQ(value, 0.0f);
}

TEST_F(SensorTest, LinearLawBetweenTheClips) {
  TObstacle* box = BoxAhead(20);
  float value = 0.0f;
  EXPECT_EQ(Measure({box}, value), &box->GLObject());
  // The axis ray is the nearest: (20 - 40) * (255 - 0) / (0 - 40) + 0.
  EXPECT_FLOAT_EQ(value, 127.5f);
  EXPECT_TRUE(Sensor->Marker().Visible());
  EXPECT_TRUE(Near(Sensor->Marker().AbsolutePosition(), glm::vec3(40.0f, 20.0f, 0.0f)));

  // A later measurement that sees nothing hides the marker again.
  EXPECT_EQ(Measure({}, value), nullptr);
  EXPECT_FALSE(Sensor->Marker().Visible());
}

TEST_F(SensorTest, ClipsAndValuesDecideTheReading) {
  struct {
    const char* Name;
    int NearClip, FarClip, NearValue, FarValue;
    int Distance;
    float Expected;
    bool Hit;
  } const cases[] = {
      {"nearer than NearClip", 25, 40, 255, 0, 20, 255.0f, true},
      {"exactly at FarClip", 0, 40, 255, 0, 40, 0.0f, false},
      {"beyond FarClip", 0, 40, 255, 0, 60, 0.0f, false},
      {"clips equal, nearer", 30, 30, 255, 0, 20, 255.0f, true},
      {"clips equal, at the clip", 30, 30, 255, 0, 30, 0.0f, false},
      {"clips equal, beyond", 30, 30, 255, 0, 35, 0.0f, false},
      {"NearValue below FarValue", 0, 40, 0, 255, 20, 255.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Configure(c.NearClip, c.FarClip, c.NearValue, c.FarValue);
    Boxes.clear();
    TObstacle* box = BoxAhead(c.Distance);
    float value = -1.0f;
    TSceneObject* hit = Measure({box}, value);
    EXPECT_EQ(value, c.Expected);
    EXPECT_EQ(hit != nullptr, c.Hit);
    EXPECT_EQ(Sensor->Marker().Visible(), c.Hit);
  }
}

// Fans of any width read a wall straight ahead alike: the ray nearest the axis sees it 20 away,
// whether the fan's hits are taken ray by ray or in one batch of bits (up to 64 rays).
TEST_F(SensorTest, FansOfFewAndManyRaysReadAWallAlike) {
  Configure(0, 40, 255, 0);
  TObstacle* wall = BoxAhead(20);
  for (const int steps : {2, 10, 62, 63, 64, 100, 300}) {
    SCOPED_TRACE(steps);
    Sensor->SetSweepSteps(steps);
    float value = -1.0f;
    EXPECT_EQ(Measure({wall}, value), &wall->GLObject());
    EXPECT_NEAR(value, 127.5f, 0.01f);
    EXPECT_TRUE(Near(Sensor->Marker().AbsolutePosition(),
                     Sensor->GLObject().AbsolutePosition() + glm::vec3(20.0f, 0.0f, 0.0f), 0.5f));
  }
}

TEST_F(SensorTest, TurnedRobotsReadWhatIsAheadAlike) {
  // The fan is kept in the robot's frame and turned with it: a round post whose near side is 20
  // ahead of the sensor reads the same at every heading and place.
  Configure(0, 40, 255, 0);
  std::unique_ptr<TObstacleCylinder> post = Terrain.AddCylinder(1, 20.0f, 40.0f);
  post->SetElevation(0);
  for (const float heading : {0.0f, 30.0f, 90.0f, 135.0f, 180.0f, 251.0f, -45.0f, 1000.0f}) {
    for (const glm::vec2 place : {glm::vec2(0.0f), glm::vec2(137.0f, -61.5f)}) {
      SCOPED_TRACE(fmt::format("heading {} at ({}, {})", heading, place.x, place.y));
      Robot->SetXY(place.x, place.y);
      Robot->SetHeading(heading);
      const double radians = static_cast<double>(heading) * std::numbers::pi / 180.0;
      const glm::vec2 ahead(static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians)));
      const glm::vec2 centre = place + 50.0f * ahead; // sensor 20 ahead of the robot, post's radius 10
      post->GLObject().SetX(centre.x);
      post->GLObject().SetY(centre.y);
      float value = -1.0f;
      EXPECT_EQ(Measure({post.get()}, value), &post->GLObject());
      EXPECT_NEAR(value, 127.5f, 0.01f);
      const glm::vec3 sensor = Sensor->GLObject().AbsolutePosition();
      EXPECT_TRUE(Near(sensor, glm::vec3(place.x + 20.0f * ahead.x, sensor.y, -place.y - 20.0f * ahead.y), 0.001f));
      EXPECT_TRUE(Near(Sensor->Marker().AbsolutePosition(),
                       sensor + 20.0f * glm::vec3(ahead.x, 0.0f, -ahead.y), 0.01f));
    }
  }
}

TEST_F(SensorTest, InvisibleObjectsAreNeverDetected) {
  TObstacle* box = BoxAhead(20);
  box->SetVisible(false);
  float value = -1.0f;
  EXPECT_EQ(Measure({box}, value), nullptr);
  EXPECT_EQ(value, 0.0f);
}

TEST_F(SensorTest, TiesKeepTheEarlierObject) {
  TObstacle* first = BoxAhead(20);
  TObstacle* second = BoxAhead(20);
  float value = 0.0f;
  EXPECT_EQ(Measure({first, second}, value), &first->GLObject());
  EXPECT_EQ(Measure({second, first}, value), &second->GLObject());
  // A nearer object later in the list still wins.
  TObstacle* nearer = BoxAhead(10);
  EXPECT_EQ(Measure({first, nearer}, value), &nearer->GLObject());
  EXPECT_FLOAT_EQ(value, 191.25f);
}

TEST_F(SensorTest, WideAperturesStillSeeTheirWholeFan) {
  // 50 degrees to the left of the axis, 20 units away: inside a 120-degree fan.
  Sensor->SetAperture(120);
  Boxes.push_back(Terrain.AddBox(1, 6.0f, 40.0f, 6.0f, 0.0f));
  Boxes.back()->SetPosX(33);
  Boxes.back()->SetPosY(15);
  Boxes.back()->SetElevation(0);
  float value = 0.0f;
  EXPECT_EQ(Measure({Boxes.back().get()}, value), &Boxes.back()->GLObject());
  EXPECT_GT(value, 0.0f);
}

TEST_F(SensorTest, TheSensorsTurnIsRestoredAfterTheSweep) {
  Sensor->SetTurnAngle(30.0f);
  TObstacle* box = BoxAhead(40, 0, 20.0f, 200.0f);
  Sensor->SetFarClip(100);
  const glm::vec3 axis = Sensor->GLObject().LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f));
  float value = 0.0f;
  EXPECT_NE(Measure({box}, value), nullptr);
  EXPECT_EQ(Sensor->GLObject().TurnAngle(), 30.0f);
  EXPECT_EQ(Sensor->GLObject().LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)), axis);

  // Also when the plugin fails: this one was never loaded.
  TSensorPlugin plugin(TestPlugin("sensor_record"));
  Sensor->SetPlugin(&plugin);
  EXPECT_THROW(Measure({box}, value), EPlugin);
  EXPECT_EQ(Sensor->GLObject().TurnAngle(), 30.0f);
  EXPECT_EQ(Sensor->GLObject().LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)), axis);
}

// ---------------------------------------------------------------------------------------------
// Lookup tables and noise

TLookupTable Table(const char* text) {
  std::string error;
  auto table = TLookupTable::Parse(text, error);
  EXPECT_TRUE(table.has_value()) << error;
  return table.value_or(TLookupTable());
}

TEST_F(SensorTest, ALookupTableReplacesTheLinearLawBetweenTheClips) {
  struct {
    const char* Name;
    const char* Lookup;
    int NearClip, Distance;
    float Expected; // the axis ray is the nearest and, the tables falling, the highest
    bool Hit;
  } const cases[] = {
      {"between two points", "10 200; 30 100", 0, 20, 150.0f, true},
      {"at a point", "10 200; 20 120; 30 100", 0, 20, 120.0f, true},
      {"past the last point", "10 200; 30 100", 0, 35, 100.0f, true},
      {"before the first point", "25 90; 30 50", 0, 20, 90.0f, true},
      {"nearer than NearClip", "10 200; 30 100", 25, 20, 255.0f, true},
      {"beyond FarClip", "10 200; 30 100", 0, 60, 0.0f, false},
      {"values not above FarValue", "10 0; 30 0", 0, 20, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Configure(c.NearClip, 40, 255, 0);
    Sensor->SetLookup(Table(c.Lookup));
    Boxes.clear();
    float value = -1.0f;
    EXPECT_EQ(Measure({BoxAhead(c.Distance)}, value) != nullptr, c.Hit);
    EXPECT_FLOAT_EQ(value, c.Expected);
  }
}

TEST_F(SensorTest, NoiseActsOnReadingsAndDrawsOnlyWhenAsked) {
  TObstacle* box = BoxAhead(20);
  float value = 0.0f;
  // No noise: the reading is exact and the generator is left alone.
  Robot->RandomGenerator().Seed(5);
  Measure({box}, value);
  EXPECT_FLOAT_EQ(value, 127.5f);
  TRandomGenerator fresh;
  fresh.Seed(5);
  EXPECT_EQ(Robot->RandomGenerator().Random(), fresh.Random());

  // Every reading dropped: nothing seen, no marker.
  Sensor->SetNoise({0.0, 0.0, 1.0});
  EXPECT_EQ(Measure({box}, value), nullptr);
  EXPECT_EQ(value, 0.0f);
  EXPECT_FALSE(Sensor->Marker().Visible());

  // A spread on the value, kept within FarValue .. NearValue, the same again from the same seed.
  Sensor->SetNoise({200.0, 0.0, 0.0});
  std::vector<float> readings;
  Robot->RandomGenerator().Seed(5);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Measure({box}, value), &box->GLObject());
    ASSERT_GE(value, 0.0f);
    ASSERT_LE(value, 255.0f);
    readings.push_back(value);
  }
  EXPECT_GT(std::count(readings.begin(), readings.end(), 255.0f), 0);
  EXPECT_GT(std::count(readings.begin(), readings.end(), 0.0f), 0);
  Robot->RandomGenerator().Seed(5);
  for (float expected : readings) {
    Measure({box}, value);
    EXPECT_EQ(value, expected);
  }

  // The lookup point's own noise widens the range to the table's values.
  Sensor->SetNoise({});
  Sensor->SetLookup(Table("10 600 0; 30 300 2"));
  bool aboveNearValue = false;
  for (int i = 0; i < 50; ++i) {
    Measure({box}, value);
    ASSERT_LE(value, 600.0f);
    aboveNearValue = aboveNearValue || value > 255.0f;
  }
  EXPECT_TRUE(aboveNearValue);
}

// ---------------------------------------------------------------------------------------------
// Readings through a plugin

class SensorPluginReadingTest : public SensorTest {
protected:
  SensorPluginReadingTest() {
    Plugin.Load();
    Plugin.Bind();
    Sensor->SetPlugin(&Plugin);
  }
  TCallRecord Record;
  TSensorPlugin Plugin{TestPlugin("sensor_record")};
};

TEST_F(SensorPluginReadingTest, DistToValueGetsIndexDistanceAndRayAngle) {
  Sensor->SetIndex(3);
  TObstacle* box = BoxAhead(20);
  float value = 0.0f;
  EXPECT_NE(Measure({box}, value), nullptr);

  const std::vector<std::string> lines = Record.Lines();
  ASSERT_EQ(lines.size(), 11u); // -5, -4, ... +5 degrees
  EXPECT_EQ(lines.front(), "DistToValue index=3 distance=20.076 angle=-5.000");
  EXPECT_EQ(lines[5], "DistToValue index=3 distance=20.000 angle=0.000");
  EXPECT_EQ(lines.back(), "DistToValue index=3 distance=20.076 angle=5.000");
  // The plugin doubles the distance: the outer rays tie and the earlier one is kept.
  EXPECT_NEAR(value, 2.0 * 20.0 / std::cos(5.0 * M_PI / 180.0), 1e-3);
  EXPECT_TRUE(Near(Sensor->Marker().AbsolutePosition(), glm::vec3(40.0f, 20.0f, 1.7498f)));
}

// What the clips and values leave to the plugin: it is not asked outside the clips, its first
// value at or beyond NearValue ends the sweep, values not above FarValue are no hit, and within
// the clips its value replaces a lookup table's.
TEST_F(SensorPluginReadingTest, ClipsAndValuesDecideWhatThePluginIsAsked) {
  const double twiceTheOuterRay = 2.0 * 20.0 / std::cos(5.0 * M_PI / 180.0); // the plugin doubles distances
  const struct {
    const char* Name;
    int NearClip, FarClip, NearValue, FarValue;
    const char* Lookup; // empty: none
    int Distance;
    std::size_t Calls;
    std::optional<double> Value;
    std::optional<bool> Hit;
  } cases[] = {
      {"nearer than NearClip", 25, 40, 255, 0, "", 20, 0, 255.0, {}},
      {"beyond FarClip", 25, 40, 255, 0, "", 60, 0, 0.0, {}},
      {"the first ray reaches NearValue", 0, 40, 30, 0, "", 20, 1, {}, {}},
      {"values not above FarValue", 0, 40, 2000, 1000, "", 20, 11, 1000.0, false},
      {"a lookup table", 0, 40, 255, 0, "10 200; 30 100", 20, 11, twiceTheOuterRay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Configure(c.NearClip, c.FarClip, c.NearValue, c.FarValue);
    if (*c.Lookup) Sensor->SetLookup(Table(c.Lookup));
    Boxes.clear();
    TObstacle* box = BoxAhead(c.Distance);
    const std::size_t before = Record.Lines().size();
    float value = -1.0f;
    const TSceneObject* hit = Measure({box}, value);
    EXPECT_EQ(Record.Lines().size() - before, c.Calls);
    if (c.Value) {
      EXPECT_NEAR(value, *c.Value, 1e-3);
    }
    if (c.Hit) {
      EXPECT_EQ(hit != nullptr, *c.Hit);
      EXPECT_EQ(Sensor->Marker().Visible(), *c.Hit);
    }
  }
}

TEST_F(SensorPluginReadingTest, SweepsThatCannotAdvanceCastOneRay) {
  // No steps: an infinite step. A negative count or one too large for the step to register in
  // single precision would never reach the end of the fan.
  TObstacle* box = BoxAhead(20);
  for (int steps : {0, -3, INT_MAX}) {
    SCOPED_TRACE(steps);
    Sensor->SetSweepSteps(steps);
    const std::size_t before = Record.Lines().size();
    float value = 0.0f;
    Measure({box}, value);
    const std::vector<std::string> lines = Record.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "DistToValue index=0 distance=20.076 angle=-5.000");
  }
}

// ---------------------------------------------------------------------------------------------
// The robot's side: preparing, describing and initialising the sensor plugins, reading

class RobotSensorPluginsTest : public ::testing::Test {
protected:
  RobotSensorPluginsTest() {
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->OnLog = [this](TRobot*, const std::string& text) { LogLines.push_back(text); };
  }

  void Load(const std::string& text) {
    Robot->LoadFromDefinition(TDefinitionFile(TIniFile::FromText(text, "/nowhere/robot.sdf")));
    LogLines.clear();
  }

  TCallRecord Record;
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  std::unique_ptr<TRobot> Robot;
  std::vector<std::string> LogLines;
};

TEST_F(RobotSensorPluginsTest, PrepareDescribesAndInitialisesEachLibraryOnce) {
  // Two sensors share the recording library (their paths differ only in letter case); a third
  // uses a library with nothing but DistToValue.
  std::string upper = "SENSOR_RECORD.SO";
  Load("[robot]\n[robot.sensors]\ncount=3\n"
       "[robot.sensor.0]\nplugin=" + TestPlugin("sensor_record") + "\n"
       "[robot.sensor.1]\nplugin=" + std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + upper + "\n"
       "[robot.sensor.2]\nplugin=" + TestPlugin("sensor_dist_only") + "\n");
  ASSERT_EQ(Robot->SensorPlugins().Count(), 2u);
  EXPECT_EQ(Robot->Sensors(0).Plugin(), Robot->Sensors(1).Plugin());

  Robot->Prepare("");
  EXPECT_TRUE(Robot->Prepared());
  const std::vector<std::string> expected = {
      "[Robot] Sensor plugins used :\r\n"
      "sensor_record.so (Recording sensor)\r\nEntry points:\r\n"
      " - About ........ [Y] \r\n - Init ......... [Y] \r\n - DistToValue .. [Y] \r\n - Cleanup ...... [Y]\r\n"
      "sensor_dist_only.so\r\nEntry points:\r\n"
      " - About ........ [N] \r\n - Init ......... [N] \r\n - DistToValue .. [Y] \r\n - Cleanup ...... [N]",
      "[Robot] Initializing plugin sensor_record.so",
      "[Robot] Initializing plugin sensor_dist_only.so",
  };
  EXPECT_EQ(LogLines, expected);
  EXPECT_EQ(Record.Lines(), (std::vector<std::string>{"About", "Init params=<>"}));

  // Unpreparing releases every library without Cleanup.
  Robot->Unprepare();
  EXPECT_FALSE(Robot->SensorPlugins().GetPlugin(0).IsLoaded());
  EXPECT_FALSE(Robot->SensorPlugins().GetPlugin(1).IsLoaded());
  EXPECT_EQ(Record.Lines().size(), 2u);
}

TEST_F(RobotSensorPluginsTest, FailuresLeaveTheRobotUnprepared) {
  struct {
    const char* Library;
    const char* Message;
  } const cases[] = {
      {"sensor_init_fails", "Sensor plugin sensor_init_fails.so initialization gave return code 3"},
      {"ctl_record", "Entry point not found : DistToValue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Library);
    Load("[robot]\n[robot.sensors]\ncount=1\n[robot.sensor.0]\nplugin=" + TestPlugin(c.Library) + "\n");
    try {
      Robot->Prepare("");
      ADD_FAILURE() << "Prepare succeeded";
    } catch (const ESimulator& error) {
      EXPECT_EQ(error.what(), std::string(c.Message));
    }
    EXPECT_FALSE(Robot->Prepared());
  }
}

// A reading sweeps each sensor only over the objects that some sensor of the robot can reach,
// with their bounds kept from one reading to the next: every value and marked point must be
// the one the sensor finds alone against the whole list, wherever the robot stands and while
// obstacles move, hide and show again.
class RobotReadingsTest : public RobotSensorPluginsTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(Obstacles, RobotReadingsTest, ::testing::Values(18, 90));

TEST_P(RobotReadingsTest, ReadingsMatchEachSensorAloneAgainstTheWholeList) {
  std::string text = "[robot]\n[robot.sensors]\ncount=8\n"
                     "[sensor-profile.default]\nfarclip=60\nfarvalue=0\nnearclip=10\nnearvalue=255\n"
                     "aperture=30\nsweep.steps=6\n";
  for (int i = 0; i < 8; ++i) {
    const double radians = i * 45.0 * M_PI / 180.0;
    text += fmt::format("[robot.sensor.{}]\npos.x={:.3f}\npos.z={:.3f}\nrot.y={}\n", i, 21.0 * std::cos(radians),
                        -21.0 * std::sin(radians), i * 45);
  }
  Load(text);
  TTerrain terrain(static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), nullptr);
  std::vector<std::unique_ptr<TObstacle>> obstacles;
  // A few obstacles, or enough for the robot to look them up in a grid (in rows as dense).
  const int count = GetParam();
  for (int k = 0; k < count; ++k) {
    if (k % 3 == 0) obstacles.push_back(terrain.AddBox(k, 20.0f, 40.0f, 8.0f, 30.0f * k));
    if (k % 3 == 1) obstacles.push_back(terrain.AddCylinder(k, 10.0f, 40.0f));
    if (k % 3 == 2) obstacles.push_back(terrain.AddSphere(k, 30.0f, 30.0f, 0.0f));
    obstacles.back()->SetPosX(-80 + k % 6 * 32);
    obstacles.back()->SetPosY(-100 + k / 6 * 90 * 18 / count);
    obstacles.back()->SetElevation(0);
  }
  // Two boxes in the same place: ties go to the earlier one.
  obstacles.push_back(terrain.AddBox(count, 20.0f, 40.0f, 8.0f, 0.0f));
  obstacles.back()->SetPosX(-80);
  obstacles.back()->SetPosY(-100);
  obstacles.back()->SetElevation(0);
  TDetectableObjects& objects = Robot->DetectableObjects();
  for (const auto& obstacle : obstacles) objects.push_back(obstacle.get());
  objects.insert(objects.begin() + 3, nullptr);
  Robot->Prepare("");

  int hits = 0;
  for (int step = 0; step < 300; ++step) {
    Robot->SetAttitude({static_cast<float>(step * 7 % 360 - 180), static_cast<float>(-90 + step * 13 % 180),
                        static_cast<float>(-120 + step * 29 % 240)});
    TObstacle& moved = *obstacles[static_cast<std::size_t>(step) % obstacles.size()];
    moved.SetPosX(moved.PosX() + (step % 2 == 0 ? 40 : -40));
    obstacles[4]->SetVisible(step % 3 != 0);
    Robot->ReadSensors();
    for (int i = 0; i < Robot->SensorCount(); ++i) {
      TSensor& sensor = Robot->Sensors(i);
      const float reading = Robot->SensorValue(i);
      const bool marked = sensor.Marker().Visible();
      const glm::vec3 point = sensor.Marker().Position();
      float alone = -1.0f;
      const TSceneObject* hit = sensor.Measure(objects, alone);
      SCOPED_TRACE(fmt::format("step {} sensor {}", step, i));
      EXPECT_EQ(reading, alone);
      EXPECT_EQ(marked, hit != nullptr);
      if (hit) EXPECT_EQ(point, sensor.Marker().Position());
      hits += hit != nullptr;
    }
  }
  EXPECT_GT(hits, 300) << "the robot should see something in most places";
}

TEST_F(RobotSensorPluginsTest, ReadSensorsMeasuresEverySensorInOrder) {
  // Sensor 0 looks ahead, sensor 1 backwards; a box stands 20 ahead of the front face.
  Load("[robot]\n[robot.sensors]\ncount=2\n"
       "[robot.sensor.0]\npos.x=20\n"
       "[robot.sensor.1]\npos.x=-20\nrot.y=180\n");
  Robot->SetAttitude({0.0f, 0.0f, 0.0f});
  TTerrain terrain(static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), nullptr);
  std::unique_ptr<TObstacleBox> box = terrain.AddBox(1, 20.0f, 40.0f, 100.0f, 0.0f);
  box->SetPosX(50);
  box->SetElevation(0);
  Robot->DetectableObjects() = {box.get()};

  Robot->Prepare("");
  Robot->ReadSensors();
  ASSERT_TRUE(Robot->HasSample());
  EXPECT_EQ(Robot->CurrentSample()->Values, (TSensorValuesArray{127.5f, 0.0f}));
  EXPECT_EQ(Robot->SensorValue(0), 127.5f);
  EXPECT_EQ(Robot->SensorCount(), 2);

  // Reset keeps the sample current with its values cleared.
  Robot->Reset();
  ASSERT_TRUE(Robot->HasSample());
  EXPECT_EQ(Robot->CurrentSample()->Values, (TSensorValuesArray{0.0f, 0.0f}));
}

} // namespace
