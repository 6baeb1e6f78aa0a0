#include "zelka/core/InitialScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace zelka;

namespace {

constexpr float kTol = 1e-4f;

::testing::AssertionResult Near(const glm::vec3& actual, const glm::vec3& expected) {
  if (glm::all(glm::lessThanEqual(glm::abs(actual - expected), glm::vec3(kTol))))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") != ("
                                       << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

struct Expected {
  const char* name;
  const char* parent; // nullptr: the scene root
  TSceneObjectKind kind;
  glm::vec3 position;
  bool visible = true;
  std::optional<glm::vec3> size{};      // cube width/height/depth, or sphere radius in x, plane w/h
  std::optional<int> group{};           // collision group (bounding mode cube) when registered
  std::optional<glm::vec3> direction{}; // local frame, in the parent's frame
  std::optional<glm::vec3> up{};
};

using K = TSceneObjectKind;
const glm::vec3 kCube40{40.0f, 40.0f, 40.0f};
const glm::vec3 kNorthSouth{210.0f, 8.0f, 2.8f};
const glm::vec3 kEastWest{2.8f, 8.0f, 300.0f};
const glm::vec3 kY{0.0f, 1.0f, 0.0f};
const glm::vec3 kZ{0.0f, 0.0f, 1.0f};

const std::vector<Expected>& Objects() {
  static const std::vector<Expected> objects = {
      {"GCS", nullptr, K::okDummyCube, {0, 0, 0}, true, {}, {}, kZ, kY},
      {"GLRobot", "GCS", K::okCube, {0, 20, 0}, true, kCube40, 0, kZ, kY},
      {"GLRightEye", "GLRobot", K::okSphere, {20, 15, 10}, true, glm::vec3(5.0f)},
      {"GLLeftEye", "GLRobot", K::okSphere, {20, 15, -10}, true, glm::vec3(5.0f)},
      {"GLOpponent", "GCS", K::okCube, {0, -100, 0}, false, kCube40, 2},
      {"GLSphere1", "GLOpponent", K::okSphere, {20, 15, 10}, true, glm::vec3(5.0f)},
      {"GLSphere2", "GLOpponent", K::okSphere, {20, 15, -10}, true, glm::vec3(5.0f)},
      {"GLGroundPlane", "GCS", K::okPlane, {0, 0, 0}, true, glm::vec3(210.0f, 300.0f, 0.0f), {}, kY, -kZ},
      {"GLNorthWall", "GLGroundPlane", K::okCube, {0, 150, 4}, true, kNorthSouth, 1, kY, kZ},
      {"GLSouthWall", "GLGroundPlane", K::okCube, {0, -150, 4}, true, kNorthSouth, 1, kY, kZ},
      {"GLEastWall", "GLGroundPlane", K::okCube, {105, 0, 4}, true, kEastWest, 1, kY, kZ},
      {"GLWestWall", "GLGroundPlane", K::okCube, {-105, 0, 4}, true, kEastWest, 1, kY, kZ},
      {"GLLightSource1", "GCS", K::okLight, {500, 500, 500}},
      {"GLLightSource2", "GCS", K::okLight, {-500, 500, 500}},
      {"GLCamera1", nullptr, K::okCamera, {100, 100, 200}},
      {"GLCamera2", nullptr, K::okCamera, {0, 0, 0}, true, {}, {}, glm::vec3(1, 0, 0)},
      {"GLHUDText", nullptr, K::okScreenText, {10, 10, 0}},
      {"GLHUDClock", nullptr, K::okScreenText, {10, 10, 0}},
      {"GLHUDTimeMult", nullptr, K::okScreenText, {10, 10, 0}, false},
  };
  return objects;
}

glm::vec3 SizeOf(const TSceneObject& object) {
  switch (object.Kind()) {
  case K::okCube: {
    const auto& c = static_cast<const TSceneCube&>(object);
    return {c.CubeWidth(), c.CubeHeight(), c.CubeDepth()};
  }
  case K::okSphere: return glm::vec3(static_cast<const TSceneSphere&>(object).Radius());
  case K::okPlane: {
    const auto& p = static_cast<const TScenePlane&>(object);
    return {p.Width(), p.Height(), 0.0f};
  }
  default: return glm::vec3(0.0f);
  }
}

TEST(InitialScene, ObjectsAsListed) {
  const auto scene = CreateInitialScene();
  for (const Expected& e : Objects()) {
    SCOPED_TRACE(e.name);
    const TSceneObject* object = scene->FindObject(e.name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Kind(), e.kind);
    EXPECT_EQ(object->Parent(), e.parent ? scene->FindObject(e.parent) : &scene->Root());
    EXPECT_TRUE(Near(object->Position(), e.position));
    EXPECT_EQ(object->Visible(), e.visible);
    EXPECT_EQ(object->TagObject(), nullptr);
    if (e.size) {
      EXPECT_TRUE(Near(SizeOf(*object), *e.size));
    }
    if (e.direction) {
      EXPECT_TRUE(Near(object->Direction(), *e.direction));
    }
    if (e.up) {
      EXPECT_TRUE(Near(object->Up(), *e.up));
    }
    if (e.group) {
      ASSERT_NE(object->Collision(), nullptr);
      EXPECT_EQ(object->Collision()->Manager(), &scene->CollisionManager());
      EXPECT_EQ(object->Collision()->BoundingMode(), TBoundingMode::bmCube);
      EXPECT_EQ(object->Collision()->GroupIndex(), *e.group);
    } else {
      EXPECT_EQ(object->Collision(), nullptr);
    }
  }
  EXPECT_EQ(scene->CollisionManager().Name(), "CollisionManager");
  EXPECT_EQ(scene->CollisionManager().Count(), 6); // robot, opponent, four walls
}

TEST(InitialScene, HandlesAreTheNamedObjects) {
  const TInitialScene initial = BuildInitialScene();
  const TScene& scene = *initial.Scene;
  const std::pair<const TSceneObject*, const char*> handles[] = {
      {initial.GCS, "GCS"},
      {initial.Robot, "GLRobot"},
      {initial.Opponent, "GLOpponent"},
      {initial.GroundPlane, "GLGroundPlane"},
      {initial.Lights[0], "GLLightSource1"},
      {initial.Lights[1], "GLLightSource2"},
      {initial.Camera1, "GLCamera1"},
      {initial.Camera2, "GLCamera2"},
      {initial.HUDText, "GLHUDText"},
      {initial.HUDClock, "GLHUDClock"},
      {initial.HUDTimeMult, "GLHUDTimeMult"},
  };
  for (const auto& [handle, name] : handles) {
    SCOPED_TRACE(name);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, scene.FindObject(name));
  }
}

TEST(InitialScene, WallsBoundTheTableInSceneCoordinates) {
  const auto scene = CreateInitialScene();
  struct Case {
    const char* name;
    glm::vec3 min, max; // absolute axis-aligned box: table x = X, table z = Y, table y = -Z
  };
  const Case cases[] = {
      {"GLNorthWall", {-105, 0, -151.4f}, {105, 8, -148.6f}},
      {"GLSouthWall", {-105, 0, 148.6f}, {105, 8, 151.4f}},
      {"GLEastWall", {103.6f, 0, -150}, {106.4f, 8, 150}},
      {"GLWestWall", {-106.4f, 0, -150}, {-103.6f, 8, 150}},
      {"GLGroundPlane", {-106.4f, 0, -151.4f}, {106.4f, 8, 151.4f}}, // plane and its walls
  };
  for (const Case& c : cases) {
    const TSceneObject* object = scene->FindObject(c.name);
    const TAABB box = object->BoundingBox(object->AbsoluteMatrix());
    EXPECT_TRUE(Near(box.Min, c.min)) << c.name;
    EXPECT_TRUE(Near(box.Max, c.max)) << c.name;
  }
  // The robot stands on the table at its centre.
  const TSceneObject* robot = scene->FindObject("GLRobot");
  EXPECT_TRUE(Near(robot->LocalPointToAbsolute({0, -20, 0}), {0, 0, 0}));
}

TEST(InitialScene, AppearanceAndDevices) {
  const auto scene = CreateInitialScene();
  const TSceneObject* robot = scene->FindObject("GLRobot");
  EXPECT_EQ(robot->Material().Ambient, TColor(1.0f, 0.302f, 1.0f, 1.0f));
  EXPECT_EQ(robot->Material().Diffuse, TColor(0.541f, 0.176f, 0.588f, 1.0f));
  const TSceneObject* opponent = scene->FindObject("GLOpponent");
  EXPECT_EQ(opponent->Material().Ambient, TColor(0.247f, 0.443f, 0.784f, 1.0f));
  EXPECT_EQ(opponent->Material().Diffuse, TColor(0.141f, 0.263f, 0.937f, 1.0f));
  const TSceneObject* plane = scene->FindObject("GLGroundPlane");
  EXPECT_EQ(plane->Material().Ambient, TColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(plane->Material().Diffuse, TColor(1.0f, 1.0f, 0.039f, 1.0f));
  EXPECT_TRUE(plane->Material().BothFaces);

  for (const char* name : {"GLLightSource1", "GLLightSource2"}) {
    const TSceneObject* light = scene->FindObject(name);
    EXPECT_TRUE(Near(light->Direction(), -glm::normalize(light->Position()))) << name; // aimed at the origin
  }
  const auto* camera1 = static_cast<const TSceneCamera*>(scene->FindObject("GLCamera1"));
  EXPECT_EQ(camera1->TargetObject(), robot);
  const auto* camera2 = static_cast<const TSceneCamera*>(scene->FindObject("GLCamera2"));
  EXPECT_EQ(camera2->TargetObject(), nullptr);
  for (const TSceneCamera* camera : {camera1, camera2}) {
    EXPECT_FLOAT_EQ(camera->FocalLength(), 50.0f);
    EXPECT_FLOAT_EQ(camera->DepthOfView(), 1000.0f);
  }

  struct TextCase {
    const char* name;
    TTextAlignment alignment;
    TColor colour;
    const char* text;
  };
  const TColor cyan{0, 1, 1, 1};
  const TextCase texts[] = {{"GLHUDText", TTextAlignment::taLeftJustify, cyan, ""},
                            {"GLHUDClock", TTextAlignment::taRightJustify, cyan, ""},
                            {"GLHUDTimeMult", TTextAlignment::taCenter, {1, 0, 0, 1}, "time x 1"}};
  for (const TextCase& t : texts) {
    const auto* text = static_cast<const TSceneText*>(scene->FindObject(t.name));
    EXPECT_EQ(text->Alignment(), t.alignment) << t.name;
    EXPECT_EQ(text->ModulateColor(), t.colour) << t.name;
    EXPECT_EQ(text->Text(), t.text) << t.name;
  }
}

TEST(InitialScene, RobotAndWallsCollideOnlyWhenTouching) {
  auto scene = CreateInitialScene();
  std::vector<std::string> pairs;
  scene->CollisionManager().OnCollision = [&](TCollisionManager*, TSceneObject* a, TSceneObject* b) {
    pairs.push_back(a->Name() + "-" + b->Name());
  };
  // The hidden opponent and the robot at the centre touch nothing.
  scene->CollisionManager().CheckCollisions();
  EXPECT_TRUE(pairs.empty());
  // Table (84, 0), heading 0: the body's front face at table x = 104 reaches into the east wall
  // (from 103.6); at table x = 83 it stays 0.6 short.
  TSceneObject* robot = scene->FindObject("GLRobot");
  robot->SetPosition(84.0f, 20.0f, 0.0f);
  scene->CollisionManager().CheckCollisions();
  EXPECT_EQ(pairs, std::vector<std::string>{"GLRobot-GLEastWall"});
  pairs.clear();
  robot->SetPosition(83.0f, 20.0f, 0.0f);
  scene->CollisionManager().CheckCollisions();
  EXPECT_TRUE(pairs.empty());
  // Turned by 45 degrees in a corner, the body's corner reaches 20 * sqrt(2) = 28.3 out.
  robot->SetTurnAngle(45.0f);
  robot->SetPosition(76.0f, 20.0f, -122.0f); // table (76, 122): 27.6 from east, 26.6 from north walls
  scene->CollisionManager().CheckCollisions();
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"GLRobot-GLEastWall", "GLRobot-GLNorthWall"}));
}

} // namespace
