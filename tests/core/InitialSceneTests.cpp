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

// The objects the rest of the program finds by name, where they hang and which collide. Their
// places, sizes and colours are checked for what they show: the walls' boxes and contacts below,
// the picture's pixels in the view's tests.
struct Expected {
  const char* name;
  const char* parent; // nullptr: the scene root
  TSceneObjectKind kind;
  bool visible = true;
  std::optional<int> group{}; // collision group (bounding mode cube) when registered
};

using K = TSceneObjectKind;

const std::vector<Expected>& Objects() {
  static const std::vector<Expected> objects = {
      {"GCS", nullptr, K::okDummyCube},
      {"GLRobot", "GCS", K::okCube, true, 0},
      {"GLRightEye", "GLRobot", K::okSphere},
      {"GLLeftEye", "GLRobot", K::okSphere},
      {"GLOpponent", "GCS", K::okCube, false, 2},
      {"GLSphere1", "GLOpponent", K::okSphere},
      {"GLSphere2", "GLOpponent", K::okSphere},
      {"GLGroundPlane", "GCS", K::okPlane},
      {"GLNorthWall", "GLGroundPlane", K::okCube, true, 1},
      {"GLSouthWall", "GLGroundPlane", K::okCube, true, 1},
      {"GLEastWall", "GLGroundPlane", K::okCube, true, 1},
      {"GLWestWall", "GLGroundPlane", K::okCube, true, 1},
      {"GLLightSource1", "GCS", K::okLight},
      {"GLLightSource2", "GCS", K::okLight},
      {"GLCamera1", nullptr, K::okCamera},
      {"GLCamera2", nullptr, K::okCamera},
      {"GLHUDText", nullptr, K::okScreenText},
      {"GLHUDClock", nullptr, K::okScreenText},
      {"GLHUDTimeMult", nullptr, K::okScreenText, false},
  };
  return objects;
}

TEST(InitialScene, ObjectsAsListed) {
  const auto scene = CreateInitialScene();
  for (const Expected& e : Objects()) {
    SCOPED_TRACE(e.name);
    const TSceneObject* object = scene->FindObject(e.name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Kind(), e.kind);
    EXPECT_EQ(object->Parent(), e.parent ? scene->FindObject(e.parent) : &scene->Root());
    EXPECT_EQ(object->Visible(), e.visible);
    EXPECT_EQ(object->TagObject(), nullptr);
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
  // The eyes sit on the robot's front face, one on each side of its middle.
  const auto* robot = static_cast<const TSceneCube*>(scene->FindObject("GLRobot"));
  const glm::vec3 right = scene->FindObject("GLRightEye")->Position(), left = scene->FindObject("GLLeftEye")->Position();
  EXPECT_FLOAT_EQ(right.x, robot->CubeWidth() / 2);
  EXPECT_FLOAT_EQ(left.x, robot->CubeWidth() / 2);
  EXPECT_FLOAT_EQ(right.z, -left.z);
  EXPECT_NE(right.z, 0.0f);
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
  // The colours are checked on the view's pixels: robot purple, opponent blue, table yellow.
  const TSceneObject* robot = scene->FindObject("GLRobot");
  EXPECT_TRUE(scene->FindObject("GLGroundPlane")->Material().BothFaces);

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
