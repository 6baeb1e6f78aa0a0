#include "zelka/core/Scene.h"

#include "zelka/core/InitialScene.h"
#include "sensing/StaticIndex.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace zelka;

namespace {

constexpr float kTol = 1e-4f;

::testing::AssertionResult Near(const glm::vec3& actual, const glm::vec3& expected, float tol = kTol) {
  if (glm::all(glm::lessThanEqual(glm::abs(actual - expected), glm::vec3(tol))))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") != ("
                                       << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// ---------------------------------------------------------------------------------------
// Frames and angles

// The box mapping and the overlap test work on several axes at once: they must give the bits
// and answers of the plain per-axis formulas, zeros' signs, infinities and NaNs included.
TEST(SceneBox, MappingAndOverlapAgreeWithThePerAxisFormulas) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<float, 12> values{0.0f, -0.0f, 1.0f, -2.5f, 0.3f, 1e30f, -1e-30f, 7.0f, inf, -inf, nan, 123.456f};
  std::uint32_t state = 12345;
  const auto pick = [&] {
    state = state * 1664525u + 1013904223u;
    return values[(state >> 16) % values.size()];
  };
  // A NaN's payload is not part of the answer (which operand's NaN comes out depends on the
  // compiler's operand order); every other value must match to the bit.
  const auto sameBits = [](const glm::vec3& a, const glm::vec3& b) {
    for (int k = 0; k < 3; ++k)
      if (!(std::isnan(a[k]) && std::isnan(b[k])) && std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k]))
        return false;
    return true;
  };
  const auto overlap = [](const TAABB& a, const TAABB& b) {
    if (a.IsEmpty() || b.IsEmpty()) return false;
    return a.Min.x <= b.Max.x && b.Min.x <= a.Max.x && a.Min.y <= b.Max.y && b.Min.y <= a.Max.y &&
           a.Min.z <= b.Max.z && b.Min.z <= a.Max.z;
  };
  int mapped = 0, met = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    TAABB box{glm::vec3(pick(), pick(), pick()), glm::vec3(pick(), pick(), pick())};
    if (trial % 2 == 0) box = {glm::min(box.Min, box.Max), glm::max(box.Min, box.Max)}; // mostly whole boxes
    TAABB other{glm::vec3(pick(), pick(), pick()), glm::vec3(pick(), pick(), pick())};
    if (trial % 3 != 0) other = {glm::min(other.Min, other.Max), glm::max(other.Min, other.Max)};
    ASSERT_EQ(box.Intersects(other), overlap(box, other)) << trial;
    met += box.Intersects(other);

    glm::mat4 matrix;
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) matrix[col][row] = trial % 4 == 0 ? pick() : std::fmod(pick(), 3.0f);
    const TAABB result = box.Transformed(matrix);
    if (box.IsEmpty()) {
      EXPECT_TRUE(result.IsEmpty());
      continue;
    }
    const glm::vec3 center = glm::vec3(matrix * glm::vec4(box.Center(), 1.0f));
    const glm::vec3 half = box.Size() * 0.5f;
    glm::vec3 extent(0.0f);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) extent[row] += std::fabs(matrix[col][row]) * half[col];
    ASSERT_TRUE(sameBits(result.Min, center - extent) && sameBits(result.Max, center + extent)) << trial;
    ++mapped;
  }
  EXPECT_GT(mapped, 5000);
  EXPECT_GT(met, 1000);
}

TEST(SceneTransform, UpAndDirectionStayPerpendicular) {
  TScene scene;
  auto* a = scene.Add<TSceneCube>(nullptr, "a");
  // Up (0, 0, 1) on a fresh object turns the direction to (1, 0, 0): the obstacles' convention.
  a->SetUp({0.0f, 0.0f, 1.0f});
  EXPECT_TRUE(Near(a->Direction(), {1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(Near(a->Side(), {0.0f, 1.0f, 0.0f})); // up x direction

  auto* b = scene.Add<TSceneCube>(nullptr, "b");
  b->SetDirection({1.0f, 1.0f, 0.0f});
  const float r = std::sqrt(0.5f);
  EXPECT_TRUE(Near(b->Direction(), {r, r, 0.0f}));
  EXPECT_TRUE(Near(b->Up(), {-r, r, 0.0f}));
  b->SetUp({0.0f, 1.0f, 1.0f}); // not perpendicular: the direction gives way
  EXPECT_NEAR(glm::dot(b->Up(), b->Direction()), 0.0f, kTol);
  EXPECT_TRUE(Near(b->Up(), {0.0f, r, r}));
  EXPECT_NEAR(glm::length(b->Direction()), 1.0f, kTol);

  // A zero vector is refused, leaving the frame as it was.
  const glm::vec3 before = b->Direction();
  b->SetDirection(glm::vec3(0.0f));
  b->SetUp(glm::vec3(0.0f));
  EXPECT_EQ(b->Direction(), before);
}

TEST(SceneTransform, TableFrameUnderTheGroundPlane) {
  auto scene = CreateInitialScene();
  TSceneObject* plane = scene->FindObject("GLGroundPlane");
  ASSERT_NE(plane, nullptr);
  // Table (x, y, z) is scene (x, z, -y).
  auto* probe = scene->Add<TSceneDummyCube>(plane, "probe");
  probe->SetPosition(12.0f, 34.0f, 5.0f);
  EXPECT_TRUE(Near(probe->AbsolutePosition(), {12.0f, 5.0f, -34.0f}));
  EXPECT_TRUE(Near(probe->LocalToAbsolute({0.0f, 0.0f, 1.0f}), {0.0f, 1.0f, 0.0f}));

  // An obstacle with up (0, 0, 1) turned by 90 degrees has its depth (local z) along table y.
  auto* box = scene->Add<TSceneCube>(plane, "box");
  box->SetUp({0.0f, 0.0f, 1.0f});
  EXPECT_TRUE(Near(box->Direction(), {1.0f, 0.0f, 0.0f}));
  box->SetTurnAngle(90.0f);
  EXPECT_EQ(box->Direction(), glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(box->Up(), glm::vec3(0.0f, 0.0f, 1.0f));
}

TEST(SceneTransform, RobotTurnAngleIsItsHeading) {
  auto scene = CreateInitialScene();
  TSceneObject* robot = scene->FindObject("GLRobot");
  struct Case {
    float heading;
    glm::vec3 front; // scene direction of the body's local +X
  };
  const float r = std::sqrt(0.5f);
  const Case cases[] = {{0.0f, {1, 0, 0}},  {90.0f, {0, 0, -1}}, {180.0f, {-1, 0, 0}},
                        {-90.0f, {0, 0, 1}}, {45.0f, {r, 0, -r}}, {450.0f, {0, 0, -1}}};
  for (const Case& c : cases) {
    robot->SetTurnAngle(c.heading);
    EXPECT_FLOAT_EQ(robot->TurnAngle(), c.heading);
    EXPECT_TRUE(Near(robot->LocalToAbsolute({1.0f, 0.0f, 0.0f}), c.front)) << c.heading;
  }
}

TEST(SceneTransform, AnglesReadBackAndRestoreBitForBit) {
  TScene scene;
  auto* sensor = scene.Add<TSceneDummyCube>(nullptr, "sensor");
  sensor->SetPosition(3.0f, 4.0f, 5.0f);
  sensor->SetPitchAngle(12.5f);
  sensor->SetTurnAngle(33.3f);
  const glm::mat4 original = sensor->AbsoluteMatrix();
  // A sweep: turn away by small offsets, then write the remembered angle back.
  for (float offset = -5.0f; offset <= 5.0f; offset += 1.0f) sensor->SetTurnAngle(33.3f + offset);
  sensor->SetTurnAngle(33.3f);
  EXPECT_EQ(std::memcmp(&original, &sensor->AbsoluteMatrix(), sizeof original), 0);
  EXPECT_FLOAT_EQ(sensor->PitchAngle(), 12.5f);

  // Turn about the base up, then pitch about the turned side axis.
  auto* body = scene.Add<TSceneCube>(nullptr, "body");
  body->SetTurnAngle(90.0f);
  body->SetPitchAngle(90.0f);
  EXPECT_TRUE(Near(body->Side(), {0.0f, 0.0f, -1.0f}));
  EXPECT_TRUE(Near(body->Up(), {1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(Near(body->Direction(), {0.0f, -1.0f, 0.0f}));

  // Writing the direction keeps the angle values; the frame shows the vector written.
  body->SetDirection({0.0f, 0.0f, 1.0f});
  EXPECT_TRUE(Near(body->Direction(), {0.0f, 0.0f, 1.0f}));
  EXPECT_FLOAT_EQ(body->TurnAngle(), 90.0f);
  EXPECT_FLOAT_EQ(body->PitchAngle(), 90.0f);
  // Roll turns about the direction.
  body->SetRollAngle(90.0f);
  EXPECT_TRUE(Near(body->Direction(), {0.0f, 0.0f, 1.0f}));
}

TEST(SceneTransform, AbsoluteMatrixFollowsAncestorsAndIsCached) {
  TScene scene;
  auto* parent = scene.Add<TSceneDummyCube>(nullptr, "parent");
  auto* child = scene.Add<TSceneCube>(parent, "child");
  auto* other = scene.Add<TSceneDummyCube>(nullptr, "other");
  child->SetPosition(10.0f, 0.0f, 0.0f);
  parent->SetPosition(1.0f, 2.0f, 3.0f);
  parent->SetTurnAngle(90.0f);
  EXPECT_TRUE(Near(child->AbsolutePosition(), {1.0f, 2.0f, -7.0f}));

  const std::uint64_t stamp = child->AbsoluteStamp();
  EXPECT_EQ(child->AbsoluteStamp(), stamp); // nothing changed: nothing recomputed
  other->SetPosition(5.0f, 5.0f, 5.0f);
  EXPECT_EQ(child->AbsoluteStamp(), stamp); // an unrelated object moved
  parent->SetY(20.0f);
  EXPECT_NE(child->AbsoluteStamp(), stamp);
  EXPECT_TRUE(Near(child->AbsolutePosition(), {1.0f, 20.0f, -7.0f}));

  // Scale of the parent reaches the child; the inverse maps back.
  parent->SetScale({2.0f, 1.0f, 1.0f});
  EXPECT_TRUE(Near(child->AbsolutePosition(), {1.0f, 20.0f, -17.0f}));
  EXPECT_TRUE(Near(child->AbsolutePointToLocal(child->LocalPointToAbsolute({1.0f, 2.0f, 3.0f})), {1.0f, 2.0f, 3.0f}));

  // Re-parenting keeps the local values, so the absolute position follows the new parent.
  child->MoveTo(other);
  EXPECT_EQ(child->Parent(), other);
  EXPECT_EQ(child->Position(), glm::vec3(10.0f, 0.0f, 0.0f));
  EXPECT_TRUE(Near(child->AbsolutePosition(), {15.0f, 5.0f, 5.0f}));
  EXPECT_EQ(parent->Count(), 0);
}

// ---------------------------------------------------------------------------------------
// Hierarchy, names, lifetime

TEST(SceneHierarchy, AddFindMoveAndDelete) {
  TScene scene;
  auto* a = scene.Add<TSceneDummyCube>(nullptr, "A");
  auto* b = scene.Add<TSceneCube>(a, "B");
  auto* c = scene.Add<TSceneSphere>(b, "C");
  auto* d = scene.Add<TSceneCube>(nullptr, "D");
  EXPECT_EQ(a->TagObject(), nullptr);
  EXPECT_EQ(scene.Root().Count(), 2);
  EXPECT_EQ(a->Child(0), b);
  EXPECT_EQ(b->IndexOfChild(c), 0);
  EXPECT_EQ(scene.FindObject("C"), c);
  EXPECT_EQ(scene.FindObject("c"), nullptr); // names are exact
  EXPECT_EQ(scene.FindObject(""), nullptr);
  EXPECT_EQ(scene.FindObject("C")->Kind(), TSceneObjectKind::okSphere);

  EXPECT_THROW(a->MoveTo(c), std::logic_error); // under its own descendant
  EXPECT_THROW(a->MoveTo(a), std::logic_error);
  EXPECT_THROW(scene.Root().MoveTo(a), std::logic_error);
  EXPECT_THROW(scene.Delete(&scene.Root()), std::logic_error);
  EXPECT_EQ(c->Parent(), b);

  // Deleting drops the subtree, its collision registrations and camera targets on it.
  c->SetCollision(&scene.CollisionManager(), TBoundingMode::bmEllipsoid, 1);
  d->SetCollision(&scene.CollisionManager(), TBoundingMode::bmCube, 1);
  auto* camera = scene.Add<TSceneCamera>(nullptr, "cam");
  camera->SetTargetObject(c);
  scene.Delete(a);
  EXPECT_EQ(scene.FindObject("B"), nullptr);
  EXPECT_EQ(scene.FindObject("C"), nullptr);
  EXPECT_EQ(camera->TargetObject(), nullptr);
  EXPECT_EQ(scene.CollisionManager().Count(), 1);
  EXPECT_EQ(scene.CollisionManager().Item(0), d);
  scene.Delete(camera);
  scene.Delete(nullptr);
  EXPECT_EQ(scene.Root().Count(), 1);
}

TEST(SceneHierarchy, UpdateBracketsNest) {
  TScene scene;
  auto* a = scene.Add<TSceneCube>(nullptr, "A");
  const auto check = [](auto& target) {
    target.BeginUpdate();
    target.BeginUpdate();
    target.EndUpdate();
    EXPECT_TRUE(target.Updating());
    target.EndUpdate();
    EXPECT_FALSE(target.Updating());
    target.EndUpdate(); // an unmatched end does not go below zero
    target.BeginUpdate();
    EXPECT_TRUE(target.Updating());
    target.EndUpdate();
  };
  check(scene);
  check(*a);
}

// ---------------------------------------------------------------------------------------
// Bounds

TEST(SceneBounds, ChildrenAndScaleIncluded) {
  auto scene = CreateInitialScene();
  TSceneObject* robot = scene->FindObject("GLRobot");
  // 40-unit body with two radius-5 eyes centred at x = 20, y = 15.
  TAABB box = robot->BoundingBox();
  EXPECT_TRUE(Near(box.Min, {-20.0f, -20.0f, -20.0f}));
  EXPECT_TRUE(Near(box.Max, {25.0f, 20.0f, 20.0f}));

  // A child's scale counts; the object's own scale does not (its absolute matrix applies it).
  scene->FindObject("GLRightEye")->SetScale({3.0f, 1.0f, 1.0f});
  robot->SetScale({2.0f, 2.0f, 2.0f});
  EXPECT_TRUE(Near(robot->BoundingBox().Max, {35.0f, 20.0f, 20.0f}));
  robot->SetScale({1.0f, 1.0f, 1.0f});
  scene->FindObject("GLRightEye")->SetScale({1.0f, 1.0f, 1.0f});

  // Mapped by the absolute matrix: heading 90 puts the eyes towards scene -z.
  robot->SetTurnAngle(90.0f);
  box = robot->BoundingBox(robot->AbsoluteMatrix());
  EXPECT_TRUE(Near(box.Min, {-20.0f, 0.0f, -25.0f}));
  EXPECT_TRUE(Near(box.Max, {20.0f, 40.0f, 20.0f}));

  // Objects without geometry or children have an empty box, which meets nothing.
  TAABB empty = scene->FindObject("GLCamera1")->BoundingBox();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.Intersects(box));
  // Touching boxes intersect.
  EXPECT_TRUE(TAABB::FromMinMax({0, 0, 0}, {1, 1, 1}).Intersects(TAABB::FromMinMax({1, 0, 0}, {2, 1, 1})));
  EXPECT_FALSE(TAABB::FromMinMax({0, 0, 0}, {1, 1, 1}).Intersects(TAABB::FromMinMax({1.01f, 0, 0}, {2, 1, 1})));
}

// The absolute box is kept between calls: after every kind of change it must be the box
// worked out afresh.
TEST(SceneBounds, AbsoluteBoxFollowsEveryChange) {
  TScene scene;
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  auto* cube = scene.Add<TSceneCube>(holder, "cube");
  const auto fresh = [](const TSceneObject& object) { return object.BoundingBox(object.AbsoluteMatrix()); };
  const auto same = [](const TAABB& a, const TAABB& b) { return a.Min == b.Min && a.Max == b.Max; };
  TSceneCube* child = nullptr;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"first call", [] {}},
      {"moved", [&] { cube->SetPosition(3.0f, 4.0f, 5.0f); }},
      {"turned", [&] { cube->SetTurnAngle(30.0f); }},
      {"resized", [&] { cube->SetCubeSize(2.0f, 7.0f, 1.0f); }},
      {"scaled", [&] { cube->SetScale({1.0f, 3.0f, 1.0f}); }},
      {"parent moved", [&] { holder->SetPosition(-10.0f, 0.0f, 2.0f); }},
      {"parent hidden", [&] { holder->SetVisible(false); }},
      {"child added", [&] {
         child = scene.Add<TSceneCube>(cube, "child");
         child->SetPosition(6.0f, 0.0f, 0.0f);
       }},
      {"child moved", [&] { child->SetPosition(0.0f, 9.0f, 0.0f); }},
      {"child resized", [&] { child->SetCubeSize(4.0f, 4.0f, 4.0f); }},
      {"child deleted", [&] { scene.Delete(child); }},
      {"resized again", [&] { cube->SetCubeWidth(12.0f); }},
  };
  const TAABB before = cube->AbsoluteBoundingBox();
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_TRUE(same(cube->AbsoluteBoundingBox(), fresh(*cube))) << what;
    EXPECT_TRUE(same(cube->AbsoluteBoundingBox(), fresh(*cube))) << what << ", asked again";
  }
  EXPECT_FALSE(same(cube->AbsoluteBoundingBox(), before));
}

// ---------------------------------------------------------------------------------------
// Ray casts

struct RayCase {
  const char* what;
  glm::vec3 start;
  glm::vec3 vector;
  bool hit;
  glm::vec3 point;
};

void CheckRays(const TSceneObject& object, const std::vector<RayCase>& cases) {
  for (const RayCase& c : cases) {
    glm::vec3 point(-999.0f);
    const bool hit = object.RayCastIntersect(c.start, c.vector, &point);
    EXPECT_EQ(hit, c.hit) << object.Name() << ": " << c.what;
    if (hit && c.hit) {
      EXPECT_TRUE(Near(point, c.point)) << object.Name() << ": " << c.what;
    }
  }
}

const glm::vec3 kX{1.0f, 0.0f, 0.0f};

TEST(SceneRayCast, Cube) {
  TScene scene;
  auto* cube = scene.Add<TSceneCube>(nullptr, "cube");
  cube->SetCubeSize(20.0f, 10.0f, 4.0f);
  cube->SetPosition(100.0f, 0.0f, 0.0f);
  CheckRays(*cube, {
                       {"hit", {0, 0, 0}, kX, true, {90, 0, 0}},
                       {"short vector", {0, 0, 0}, kX * 0.5f, true, {90, 0, 0}},
                       {"oblique", {90, 10, 0}, {1, -1, 0}, true, {95, 5, 0}},
                       {"miss above", {0, 6, 0}, kX, false, {}},
                       {"graze the top face", {0, 5, 0}, kX, true, {90, 5, 0}},
                       {"behind the ray", {200, 0, 0}, kX, false, {}},
                       {"from inside: exit", {100, 0, 0}, kX, true, {110, 0, 0}},
                       {"on the face, going in", {90, 0, 0}, kX, true, {90, 0, 0}},
                       {"zero vector", {0, 0, 0}, {0, 0, 0}, false, {}},
                   });
  cube->SetTurnAngle(90.0f); // depth 4 now along scene x
  CheckRays(*cube, {{"turned 90", {0, 0, 0}, kX, true, {98, 0, 0}},
                    {"turned 90, along z", {100, 0, -50}, {0, 0, 1}, true, {100, 0, -10}}});
  cube->SetTurnAngle(45.0f); // entry where |s sin 45| = 2
  CheckRays(*cube, {{"turned 45", {0, 0, 0}, kX, true, {100.0f - 2.0f / std::sqrt(0.5f), 0, 0}}});
  cube->SetTurnAngle(0.0f);
  cube->SetScale({2.0f, 1.0f, 1.0f});
  CheckRays(*cube, {{"scaled", {0, 0, 0}, kX, true, {80, 0, 0}}, {"scaled, miss", {0, 5.5f, 0}, kX, false, {}}});
  cube->SetVisible(false); // visibility is the caller's business: geometry still answers
  CheckRays(*cube, {{"hidden", {0, 0, 0}, kX, true, {80, 0, 0}}});
}

TEST(SceneRayCast, CylinderWithCaps) {
  TScene scene;
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  holder->SetPosition(50.0f, 0.0f, 0.0f);
  auto* cyl = scene.Add<TSceneCylinder>(holder, "cylinder");
  cyl->SetTopRadius(3.0f);
  cyl->SetBottomRadius(3.0f);
  cyl->SetHeight(10.0f);
  const glm::vec3 down{0.0f, -1.0f, 0.0f};
  CheckRays(*cyl, {
                      {"mantle", {0, 0, 0}, kX, true, {47, 0, 0}},
                      {"mantle off-centre", {0, 0, 1.8f}, kX, true, {47.6f, 0, 1.8f}},
                      {"tangent to the mantle", {0, 0, 3}, kX, true, {50, 0, 3}},
                      {"passes above", {0, 5.5f, 0}, kX, false, {}},
                      {"top cap", {50, 100, 0}, down, true, {50, 5, 0}},
                      {"cap rim", {53, 100, 0}, down, true, {53, 5, 0}},
                      {"beside the rim", {53.1f, 100, 0}, down, false, {}},
                      {"bottom cap from below", {51, -20, 1}, -down, true, {51, -5, 1}},
                      {"through the cap edge", {40, 15, 0}, {1, -1, 0}, true, {50, 5, 0}},
                      {"inside: mantle exit", {50, 0, 0}, kX, true, {53, 0, 0}},
                      {"inside: cap exit", {50, 0, 0}, -down, true, {50, 5, 0}},
                      {"behind the ray", {60, 0, 0}, kX, false, {}},
                  });
  cyl->SetPitchAngle(90.0f); // axis now along scene +z
  CheckRays(*cyl, {{"pitched: mantle", {0, 0, 0}, kX, true, {47, 0, 0}},
                   {"pitched: cap", {50, 0, -100}, {0, 0, 1}, true, {50, 0, -5}}});
  cyl->SetPitchAngle(0.0f);
  cyl->SetScale({2.0f, 1.0f, 1.0f});
  CheckRays(*cyl, {{"scaled", {0, 0, 0}, kX, true, {44, 0, 0}}});
  cyl->SetScale({1.0f, 1.0f, 1.0f});
  cyl->SetTopRadius(0.0f); // a cone, radius 1.5 at mid-height
  CheckRays(*cyl, {{"cone middle", {0, 0, 0}, kX, true, {48.5f, 0, 0}},
                   {"cone apex from above", {50, 100, 0}, down, true, {50, 5, 0}},
                   {"beside the apex", {50.5f, 100, 0}, down, true, {50.5f, 5.0f - 10.0f * 0.5f / 3.0f, 0}}});
}

TEST(SceneRayCast, SphereAndEllipsoid) {
  TScene scene;
  auto* ball = scene.Add<TSceneSphere>(nullptr, "ball");
  ball->SetRadius(5.0f);
  ball->SetPosition(50.0f, 0.0f, 0.0f);
  CheckRays(*ball, {
                       {"hit", {0, 0, 0}, kX, true, {45, 0, 0}},
                       {"miss", {0, 6, 0}, kX, false, {}},
                       {"graze", {0, 5, 0}, kX, true, {50, 5, 0}},
                       {"from inside: exit", {50, 0, 0}, kX, true, {55, 0, 0}},
                       {"from inside off-centre", {50, 3, 0}, kX, true, {54, 3, 0}},
                       {"behind the ray", {60, 0, 0}, kX, false, {}},
                       {"oblique", {50, 50, 0}, {0, -10, 0}, true, {50, 5, 0}},
                   });
  ball->SetScale({2.0f, 1.0f, 1.0f}); // semi-axes 10, 5, 5
  CheckRays(*ball, {{"ellipsoid long axis", {0, 0, 0}, kX, true, {40, 0, 0}},
                    {"ellipsoid short axis", {50, 0, -100}, {0, 0, 1}, true, {50, 0, -5}},
                    {"ellipsoid edge", {0, 0, 4}, kX, true, {50.0f - 10.0f * 0.6f, 0, 4}}});
  ball->SetTurnAngle(90.0f); // long axis now along scene z
  CheckRays(*ball, {{"turned ellipsoid, x", {0, 0, 0}, kX, true, {45, 0, 0}},
                    {"turned ellipsoid, z", {50, 0, -100}, {0, 0, 1}, true, {50, 0, -10}}});
}

TEST(SceneRayCast, PlaneBothFaces) {
  TScene scene;
  auto* plane = scene.Add<TScenePlane>(nullptr, "plane");
  plane->SetWidth(10.0f);
  plane->SetHeight(20.0f);
  CheckRays(*plane, {
                        {"front", {1, 2, 10}, {0, 0, -1}, true, {1, 2, 0}},
                        {"back", {1, 2, -10}, {0, 0, 2}, true, {1, 2, 0}},
                        {"beside", {6, 0, 10}, {0, 0, -1}, false, {}},
                        {"edge", {5, 10, 10}, {0, 0, -1}, true, {5, 10, 0}},
                        {"parallel", {0, 0, 0}, kX, false, {}},
                        {"pointing away", {0, 0, 10}, {0, 0, 1}, false, {}},
                    });
  // The table: the ground plane of the initial scene lies in scene y = 0, 210 x 300.
  auto initial = CreateInitialScene();
  TSceneObject* table = initial->FindObject("GLGroundPlane");
  const glm::vec3 down{0, -1, 0};
  CheckRays(*table, {{"table centre", {0, 50, 0}, down, true, {0, 0, 0}},
                     {"north-east corner", {105, 50, -150}, down, true, {105, 0, -150}},
                     {"beyond the north edge", {0, 50, -151}, down, false, {}},
                     {"beyond the east edge", {106, 50, 0}, down, false, {}}});
}

TEST(SceneRayCast, ObjectsWithoutGeometryNeverHit) {
  TScene scene;
  auto* dummy = scene.Add<TSceneDummyCube>(nullptr, "dummy");
  dummy->SetCubeSize(10.0f);
  auto* frustum = scene.Add<TSceneFrustum>(nullptr, "frustum");
  frustum->SetHeight(80.0f);
  for (const TSceneObject* object : {static_cast<const TSceneObject*>(dummy), static_cast<const TSceneObject*>(frustum)})
    EXPECT_FALSE(object->RayCastIntersect({-50, 1, 0}, kX)) << object->Name();
  // A zero scale has no inverse: no hit rather than garbage.
  auto* flat = scene.Add<TSceneCube>(nullptr, "flat");
  flat->SetScale({0.0f, 1.0f, 1.0f});
  EXPECT_FALSE(flat->RayCastIntersect({-50, 0, 0}, kX));
}

// A sensor casts its fan from a start prepared once per object; every cast must give the
// single cast's answer to the bit, also for rays along the axes (zero components of both
// signs), rays from inside, rays that miss, a zero vector and starts that are not finite.
TEST(SceneRayCast, PreparedStartGivesTheSameCastsToTheBit) {
  TScene scene;
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  holder->SetPosition(7.0f, -3.0f, 2.0f);
  holder->SetUp({0.0f, 0.0f, 1.0f});
  auto* cube = scene.Add<TSceneCube>(holder, "cube");
  cube->SetCubeSize(10.0f, 6.0f, 4.0f);
  cube->SetTurnAngle(90.0f);
  auto* cylinder = scene.Add<TSceneCylinder>(holder, "cylinder");
  cylinder->SetPosition(20.0f, 0.0f, 0.0f);
  cylinder->SetTopRadius(3.0f);
  cylinder->SetHeight(10.0f);
  cylinder->SetTurnAngle(33.0f);
  auto* ball = scene.Add<TSceneSphere>(holder, "ball");
  ball->SetPosition(0.0f, 20.0f, 0.0f);
  ball->SetScale({2.0f, 1.0f, 0.5f});
  auto* plane = scene.Add<TScenePlane>(holder, "plane");
  plane->SetPosition(0.0f, 0.0f, -15.0f);
  plane->SetWidth(30.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<glm::vec3> starts = {{7, -3, 2}, {-30, 4, 9}, {40, -20, -1}, {7, 30, 2}, {inf, 0, 0},
                                         {std::nanf(""), 1, 1}};
  const std::vector<glm::vec3> vectors = {{1, 0, 0},   {-1, 0, 0}, {0, 1, 0},      {0, 0, -1},
                                          {0, -0.0f, 1}, {1, 1, 0}, {0.3f, -0.7f, 0.2f}, {0, 0, 0}};
  const auto bits = [](const glm::vec3& v) {
    return std::array<std::uint32_t, 3>{std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y),
                                        std::bit_cast<std::uint32_t>(v.z)};
  };
  int hits = 0;
  for (const TSceneObject* object : {static_cast<const TSceneObject*>(cube), static_cast<const TSceneObject*>(cylinder),
                                     static_cast<const TSceneObject*>(ball), static_cast<const TSceneObject*>(plane)}) {
    for (const glm::vec3& start : starts) {
      // Aimed at the object's centre too, so that most objects are hit.
      std::vector<glm::vec3> aimed = vectors;
      aimed.push_back(object->AbsolutePosition() - start);
      const TSceneObject::TRayStart prepared = object->PrepareRayCast(start);
      for (const glm::vec3& vector : aimed) {
        glm::vec3 single(-1.0f), fan(-1.0f);
        const bool hit = object->RayCastIntersect(start, vector, &single);
        EXPECT_EQ(object->RayCastIntersect(prepared, vector, &fan), hit) << object->Name();
        EXPECT_EQ(bits(fan), bits(single)) << object->Name();
        hits += hit;
      }
    }
  }
  EXPECT_GT(hits, 20);
}

// A fan of horizontal rays cast at an upright object in one go (single precision, four rays at a
// time) must find what the general cast finds: the same hits and misses and the same points to
// within single-precision rounding, for starts outside, inside, level with a face and above the
// shape, rays along the axes (zero components of both signs) and fans longer than one group.
TEST(SceneRayCast, FlatFanFindsWhatTheGeneralCastFinds) {
  TScene scene;
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  holder->SetPosition(30.0f, 2.0f, -20.0f);
  holder->SetTurnAngle(25.0f);
  auto* cube = scene.Add<TSceneCube>(holder, "cube");
  cube->SetCubeSize(20.0f, 10.0f, 6.0f);
  cube->SetTurnAngle(30.0f);
  auto* wall = scene.Add<TSceneCube>(nullptr, "wall");
  wall->SetCubeSize(4.0f, 8.0f, 60.0f);
  wall->SetPosition(-40.0f, 4.0f, 0.0f);
  wall->SetScale({1.0f, 1.0f, 2.0f});
  auto* cylinder = scene.Add<TSceneCylinder>(nullptr, "cylinder");
  cylinder->SetTopRadius(4.0f);
  cylinder->SetBottomRadius(4.0f);
  cylinder->SetHeight(12.0f);
  cylinder->SetPosition(0.0f, 6.0f, 35.0f);
  auto* cone = scene.Add<TSceneCylinder>(holder, "cone");
  cone->SetTopRadius(1.0f);
  cone->SetBottomRadius(7.0f);
  cone->SetHeight(10.0f);
  cone->SetPosition(0.0f, 0.0f, 30.0f);
  cone->SetTurnAngle(-70.0f);
  auto* ball = scene.Add<TSceneSphere>(nullptr, "ball");
  ball->SetRadius(5.0f);
  ball->SetPosition(25.0f, 3.0f, 20.0f);
  auto* egg = scene.Add<TSceneSphere>(nullptr, "egg");
  egg->SetRadius(3.0f);
  egg->SetScale({3.0f, 1.0f, 1.5f});
  egg->SetPosition(-20.0f, 1.0f, -35.0f);
  egg->SetTurnAngle(50.0f);

  // Thirteen directions: the axes, then a fan around the circle.
  std::vector<float> dirX = {1.0f, -1.0f, 0.0f, -0.0f}, dirZ = {0.0f, -0.0f, 1.0f, -1.0f};
  for (int k = 0; k < 9; ++k) {
    const double a = 0.3 + k * 0.71;
    dirX.push_back(static_cast<float>(std::cos(a)));
    dirZ.push_back(static_cast<float>(std::sin(a)));
  }
  const std::size_t rays = dirX.size();
  const std::vector<glm::vec3> starts = {{0, 2, 0},      {-5, 0.5f, -3}, {60, 6.5f, 10}, {25, 3, 20},
                                         {-40, 4, 10},   {0, 6, 35},     {-20, 1, -35},  {30, 11.9f, -20},
                                         {10, -3, 40},   {-70, 2, 70}};
  int hits = 0, casts = 0;
  for (const TSceneObject* object : std::initializer_list<const TSceneObject*>{cube, wall, cylinder, cone, ball, egg}) {
    for (const glm::vec3& start : starts) {
      // Aimed at the object's centre too, at the start's height.
      const glm::vec3 centre = object->AbsolutePosition() - start;
      std::vector<float> x = dirX, z = dirZ;
      x.push_back(centre.x);
      z.push_back(centre.z);
      x.resize((rays + 1 + 3) / 4 * 4, 1.0f);
      z.resize(x.size(), 0.0f);
      std::vector<float> t(x.size(), -1.0f);
      ASSERT_TRUE(object->FlatRayCast(start, x.data(), z.data(), x.size(), t.data())) << object->Name();
      for (std::size_t k = 0; k <= rays; ++k) {
        const glm::vec3 vector(x[k], 0.0f, z[k]);
        glm::vec3 point;
        const bool hit = object->RayCastIntersect(start, vector, &point);
        const std::string what = fmt::format("{} from ({}, {}, {}) along ({}, {})", object->Name(), start.x, start.y,
                                             start.z, x[k], z[k]);
        ASSERT_EQ(t[k] != std::numeric_limits<float>::infinity(), hit) << what;
        ++casts;
        if (!hit) continue;
        ++hits;
        EXPECT_GE(t[k], 0.0f) << what;
        const glm::vec3 flat = start + t[k] * vector;
        EXPECT_LE(glm::length(flat - point), 1e-4f * (1.0f + glm::length(point - start))) << what;
      }
    }
  }
  EXPECT_GT(hits, casts / 10);
  EXPECT_LT(hits, casts);

  // Shapes a horizontal fan cannot take in its plane go to the general cast; shapeless kinds are
  // never hit.
  std::vector<float> x = {1, 0, -1, 0}, z = {0, 1, 0, -1}, t(4, 0.0f);
  cylinder->SetPitchAngle(90.0f);
  EXPECT_FALSE(cylinder->FlatRayCast({0, 6, 0}, x.data(), z.data(), 4, t.data()));
  auto* plane = scene.Add<TScenePlane>(nullptr, "plane");
  plane->SetWidth(30.0f);
  EXPECT_FALSE(plane->FlatRayCast({0, 0, 10}, x.data(), z.data(), 4, t.data()));
  auto* flatCube = scene.Add<TSceneCube>(nullptr, "flat");
  flatCube->SetScale({0.0f, 1.0f, 1.0f}); // no inverse
  EXPECT_FALSE(flatCube->FlatRayCast({-50, 0, 0}, x.data(), z.data(), 4, t.data()));
  EXPECT_TRUE(holder->FlatRayCast({30, 2, -25}, x.data(), z.data(), 4, t.data()));
  EXPECT_EQ(t, std::vector<float>(4, std::numeric_limits<float>::infinity()));
}

// ---------------------------------------------------------------------------------------
// Collision manager

class SceneCollision : public ::testing::Test {
protected:
  TScene scene;
  TCollisionManager& manager = scene.CollisionManager();
  std::vector<std::string> reports;

  void SetUp() override {
    manager.OnCollision = [this](TCollisionManager* sender, TSceneObject* a, TSceneObject* b) {
      EXPECT_EQ(sender, &manager);
      std::string x = a->Name(), y = b->Name();
      if (y < x) std::swap(x, y);
      reports.push_back(x + "-" + y);
    };
  }

  TSceneCube* Cube(const char* name, float size, glm::vec3 at, int group = 0) {
    auto* cube = scene.Add<TSceneCube>(nullptr, name);
    cube->SetCubeSize(size, size, size);
    cube->SetPosition(at);
    cube->SetCollision(&manager, TBoundingMode::bmCube, group);
    return cube;
  }

  TSceneCylinder* Cylinder(const char* name, float radius, glm::vec3 at, int group = 0) {
    auto* cyl = scene.Add<TSceneCylinder>(nullptr, name);
    cyl->SetTopRadius(radius);
    cyl->SetBottomRadius(radius);
    cyl->SetHeight(10.0f);
    cyl->SetPosition(at);
    cyl->SetCollision(&manager, TBoundingMode::bmCube, group);
    return cyl;
  }

  TSceneSphere* Ball(const char* name, float radius, glm::vec3 at, int group = 0) {
    auto* ball = scene.Add<TSceneSphere>(nullptr, name);
    ball->SetRadius(radius);
    ball->SetPosition(at);
    ball->SetCollision(&manager, TBoundingMode::bmEllipsoid, group);
    return ball;
  }

  std::vector<std::string> Check() {
    reports.clear();
    manager.CheckCollisions();
    std::sort(reports.begin(), reports.end());
    return reports;
  }

  // Moves b to each position and expects a contact or not. The box of every case overlaps
  // when `boxesOverlap`, so a miss there proves the exact test ran.
  struct Placement {
    glm::vec3 at;
    bool contact;
  };
  void CheckPlacements(TSceneObject* a, TSceneObject* b, const std::vector<Placement>& cases) {
    for (const Placement& p : cases) {
      b->SetPosition(p.at);
      const std::vector<std::string> expected =
          p.contact ? std::vector<std::string>{std::min(a->Name(), b->Name()) + "-" + std::max(a->Name(), b->Name())}
                    : std::vector<std::string>{};
      EXPECT_EQ(Check(), expected) << b->Name() << " at (" << p.at.x << ", " << p.at.y << ", " << p.at.z << ")";
    }
  }

  static bool AbsBoxesOverlap(const TSceneObject* a, const TSceneObject* b) {
    return a->BoundingBox(a->AbsoluteMatrix()).Intersects(b->BoundingBox(b->AbsoluteMatrix()));
  }
};

TEST_F(SceneCollision, CubeAgainstCube) {
  auto* a = Cube("A", 10.0f, {0, 0, 0});
  auto* b = Cube("B", 10.0f, {0, 0, 0});
  CheckPlacements(a, b, {{{10.0f, 0, 0}, true}, {{10.01f, 0, 0}, false}, {{0, 9.9f, 0}, true}, {{3, 3, 3}, true}});
  // Turned by 45 degrees and placed on the diagonal: the boxes' faces separate before their
  // axis-aligned boxes do (they overlap up to 12.07).
  b->SetTurnAngle(45.0f);
  CheckPlacements(a, b, {{{8.3f, 0, 8.3f}, true}, {{9.0f, 0, 9.0f}, false}, {{11.0f, 0, 0}, true}});
  b->SetPosition({9.0f, 0, 9.0f});
  EXPECT_TRUE(AbsBoxesOverlap(a, b));
  // Edge against edge: A pitched and B rolled by 45 degrees put A's top edge (along x) across
  // B's bottom edge (along z); only their cross product separates them, from 10 / sqrt(2) * 2
  // = 14.14 on (the face axes only from 19.1). Both hang under a rolled holder so that the
  // separating axis is not a scene axis and the axis-aligned boxes still overlap.
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  holder->SetRollAngle(30.0f);
  a->MoveTo(holder);
  b->MoveTo(holder);
  a->SetPitchAngle(45.0f);
  b->SetTurnAngle(0.0f);
  b->SetRollAngle(45.0f);
  CheckPlacements(a, b, {{{0, 14.0f, 0}, true}, {{0, 14.3f, 0}, false}, {{0, 19.5f, 0}, false}});
  b->SetPosition({0, 14.3f, 0});
  EXPECT_TRUE(AbsBoxesOverlap(a, b));
}

TEST_F(SceneCollision, CubeAgainstCylinderUsesItsBox) {
  auto* a = Cube("A", 10.0f, {0, 0, 0});
  auto* c = Cylinder("C", 2.0f, {0, 0, 0});
  // Upright cylinder: its box corner reaches A's corner at (5, 5) although the round mantle
  // stays 0.12 away; the bounding mode is the box.
  CheckPlacements(a, c, {{{6.9f, 0, 0}, true}, {{7.1f, 0, 0}, false}, {{6.5f, 0, 6.5f}, true}, {{7.1f, 0, 7.1f}, false}});
  // Turned by 45 degrees on the diagonal: separated by the box faces while the boxes overlap.
  c->SetTurnAngle(45.0f);
  CheckPlacements(a, c, {{{6.2f, 0, 6.2f}, true}, {{7.0f, 0, 7.0f}, false}});
  EXPECT_TRUE(AbsBoxesOverlap(a, c));
}

TEST_F(SceneCollision, CubeAgainstBallUsesTheEllipsoid) {
  auto* a = Cube("A", 10.0f, {0, 0, 0});
  auto* ball = Ball("ball", 3.0f, {0, 0, 0});
  // Across A's vertical edge at (5, 5) the round ball reaches it up to 5 + 3/sqrt(2) = 7.12;
  // its box would up to 8.
  CheckPlacements(a, ball, {{{7.9f, 0, 0}, true}, {{8.1f, 0, 0}, false}, {{6.9f, 0, 6.9f}, true},
                            {{7.5f, 0, 7.5f}, false}, {{7.3f, 0, 7.3f}, false}});
  ball->SetPosition({7.5f, 0, 7.5f});
  EXPECT_TRUE(AbsBoxesOverlap(a, ball));
  // The same ball in cube mode is its box, which reaches A's edge.
  ball->Collision()->SetBoundingMode(TBoundingMode::bmCube);
  EXPECT_EQ(Check().size(), 1u);
  ball->Collision()->SetBoundingMode(TBoundingMode::bmEllipsoid);
  EXPECT_EQ(Check().size(), 0u);
  // Scaled along x: semi-axis 6.
  ball->SetScale({2.0f, 1.0f, 1.0f});
  CheckPlacements(a, ball, {{{10.9f, 0, 0}, true}, {{11.1f, 0, 0}, false}});
  // A turned cube against the ball: its corner at 5 * sqrt(2) = 7.07 along x.
  ball->SetScale({1.0f, 1.0f, 1.0f});
  a->SetTurnAngle(45.0f);
  CheckPlacements(a, ball, {{{10.0f, 0, 0}, true}, {{10.2f, 0, 0}, false}});
  // Two ellipsoids: radii 3 and 2.
  a->RemoveCollision();
  Ball("other", 2.0f, {0, 0, 0});
  CheckPlacements(scene.FindObject("other"), ball, {{{4.9f, 0, 0}, true}, {{5.1f, 0, 0}, false}, {{3.5f, 0, 3.5f}, true}});
}

TEST_F(SceneCollision, GroupsVisibilityAndReportsOnce) {
  Cube("robot", 10.0f, {0, 0, 0}, 0);
  Cube("wall", 10.0f, {5, 0, 0}, 1);
  Cube("box", 10.0f, {-5, 0, 0}, 1); // touches the wall only at x = 0 .. robot overlaps both
  Cube("opponent", 10.0f, {0, 5, 0}, 2);
  Cube("ghost", 10.0f, {0, 0, 5}, 0);
  // Equal non-zero groups are never tested; group 0 meets everything, including group 0.
  EXPECT_EQ(Check(), (std::vector<std::string>{"box-ghost", "box-opponent", "box-robot", "ghost-opponent",
                                               "ghost-robot", "ghost-wall", "opponent-robot", "opponent-wall",
                                               "robot-wall"}));
  // Hidden objects, and objects under a hidden parent, are skipped.
  scene.FindObject("ghost")->SetVisible(false);
  auto* holder = scene.Add<TSceneDummyCube>(nullptr, "holder");
  scene.FindObject("opponent")->MoveTo(holder);
  holder->SetVisible(false);
  EXPECT_EQ(Check(), (std::vector<std::string>{"box-robot", "robot-wall"}));
  // Registration can be dropped and changed.
  scene.FindObject("box")->SetCollision(&manager, TBoundingMode::bmCube, 0);
  EXPECT_EQ(Check(), (std::vector<std::string>{"box-robot", "box-wall", "robot-wall"}));
  scene.FindObject("box")->Collision()->SetGroupIndex(1);
  EXPECT_EQ(Check(), (std::vector<std::string>{"box-robot", "robot-wall"}));
  scene.FindObject("wall")->RemoveCollision();
  EXPECT_EQ(scene.FindObject("wall")->Collision(), nullptr);
  EXPECT_EQ(Check(), (std::vector<std::string>{"box-robot"}));
}

TEST_F(SceneCollision, HandlerMayChangeTheSceneDuringTheCheck) {
  auto* robot = Cube("robot", 10.0f, {0, 0, 0});
  Ball("ball1", 3.0f, {6, 0, 0}, 1);
  Ball("ball2", 3.0f, {-6, 0, 0}, 1);
  Cube("box", 4.0f, {0, 0, 6}, 1);
  // Swallow the first ball, delete the box, move the robot away: later pairs see the change.
  std::vector<std::string> seen;
  manager.OnCollision = [&](TCollisionManager*, TSceneObject* a, TSceneObject* b) {
    TSceneObject* other = a == robot ? b : a;
    seen.push_back(other->Name());
    if (other->Name() == "ball1") other->SetVisible(false);
    if (other->Name() == "ball2") scene.Delete(scene.FindObject("box"));
    if (other->Name() == "ball2") robot->SetPosition({100, 0, 0});
  };
  manager.CheckCollisions();
  EXPECT_EQ(seen, (std::vector<std::string>{"ball1", "ball2"}));
  EXPECT_EQ(manager.Count(), 3);
  EXPECT_EQ(scene.FindObject("box"), nullptr);

  // A handler that deletes the object being tested and then fails: the error propagates and
  // the manager stays usable.
  robot->SetPosition({0, 0, 0});
  scene.FindObject("ball1")->SetVisible(true);
  manager.OnCollision = [&](TCollisionManager*, TSceneObject*, TSceneObject* b) {
    scene.Delete(b);
    throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(manager.CheckCollisions(), std::runtime_error);
  EXPECT_EQ(manager.Count(), 2);
  manager.OnCollision = nullptr;
  manager.CheckCollisions(); // no handler: nothing to call
  SetUp();
  EXPECT_EQ(Check().size(), 1u);
}

// Neighbouring registrations of one group are passed over together; a group changed, a
// registration dropped or added by the handler counts for the pairs tested after it.
TEST_F(SceneCollision, GroupRunsFollowChangesDuringTheCheck) {
  Cube("robot", 10.0f, {0, 0, 0}, 0);
  Cube("b1", 10.0f, {1, 0, 0}, 1);
  auto* b2 = Cube("b2", 10.0f, {2, 0, 0}, 1);
  auto* b3 = Cube("b3", 10.0f, {3, 0, 0}, 1);
  Cube("c1", 10.0f, {0, 1, 0}, 2);
  Cube("b4", 10.0f, {0, 2, 0}, 1);
  EXPECT_EQ(Check(), (std::vector<std::string>{"b1-c1", "b1-robot", "b2-c1", "b2-robot", "b3-c1", "b3-robot",
                                               "b4-c1", "b4-robot", "c1-robot"}));
  // At the first report (robot-b1) the handler makes b3, the end of b1's run, join c1's group
  // and drops b2, which leaves a hole inside the run.
  const auto record = manager.OnCollision;
  std::function<void()> change;
  manager.OnCollision = [&](TCollisionManager* sender, TSceneObject* a, TSceneObject* b) {
    record(sender, a, b);
    if (change) std::exchange(change, nullptr)();
  };
  change = [&] {
    b3->Collision()->SetGroupIndex(2);
    b2->RemoveCollision();
  };
  EXPECT_EQ(Check(), (std::vector<std::string>{"b1-b3", "b1-c1", "b1-robot", "b3-b4", "b3-robot", "b4-c1",
                                               "b4-robot", "c1-robot"}));
  // A registration made by the handler: b5 comes in after b4, in b4's group.
  change = [&] { Cube("b5", 10.0f, {0, 0, 1}, 1); };
  EXPECT_EQ(Check(), (std::vector<std::string>{"b1-b3", "b1-c1", "b1-robot", "b3-b4", "b3-b5", "b3-robot", "b4-c1",
                                               "b4-robot", "b5-c1", "b5-robot", "c1-robot"}));
}

// Among many objects the partners come from a grid of the childless ones: the pairs and their
// order stay those of the whole list while objects move, hide, change shape or get children.
TEST_F(SceneCollision, ManyObjectsGiveThePairsOfTheWholeList) {
  std::vector<TSceneObject*> all; // in registration order
  auto* robot = Cube("robot", 12.0f, {0, 0, 0}, 0);
  scene.Add<TSceneDummyCube>(robot, "eye"); // a child: never in the grid
  all.push_back(robot);
  TSceneCube* opponent = nullptr;
  for (int k = 0; k < 80; ++k) {
    const glm::vec3 at(static_cast<float>(k * 37 % 100 - 50), 0.0f, static_cast<float>(k * 53 % 100 - 50));
    const std::string name = "o" + std::to_string(k);
    if (k == 30) all.push_back(opponent = Cube("opponent", 10.0f, {20, 0, 20}, 2));
    all.push_back(k % 3 == 0   ? static_cast<TSceneObject*>(Cube(name.c_str(), 6.0f, at, 1))
                  : k % 3 == 1 ? static_cast<TSceneObject*>(Cylinder(name.c_str(), 3.0f, at, 1))
                               : static_cast<TSceneObject*>(Ball(name.c_str(), 4.0f, at, 1)));
  }
  const auto expected = [&] {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < all.size(); ++i)
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        const int gi = all[i]->Collision()->GroupIndex(), gj = all[j]->Collision()->GroupIndex();
        if ((gi != 0 && gi == gj) || !TCollisionManager::Overlap(*all[i], *all[j])) continue;
        const std::string x = all[i]->Name(), y = all[j]->Name();
        pairs.push_back(std::min(x, y) + "-" + std::max(x, y));
      }
    return pairs;
  };
  int found = 0;
  for (int step = 0; step < 60; ++step) {
    robot->SetPosition({static_cast<float>(step * 17 % 100 - 50), 0.0f, static_cast<float>(step * 29 % 100 - 50)});
    opponent->SetPosition({static_cast<float>(50 - step * 13 % 100), 0.0f, static_cast<float>(step * 7 % 100 - 50)});
    TSceneObject& moved = *all[static_cast<std::size_t>(2 + step % 79)];
    if (step % 4 == 0) moved.SetPosition(robot->Position() + glm::vec3(5.0f, 0.0f, 0.0f)); // into the robot
    if (step % 4 == 1) moved.SetVisible(!moved.Visible());
    if (step % 4 == 2) moved.Collision()->SetBoundingMode(TBoundingMode::bmCube);
    if (step == 40) scene.Add<TSceneDummyCube>(&moved, "child")->SetPosition({1000, 0, 0});
    reports.clear();
    manager.CheckCollisions();
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(reports, expected());
    found += static_cast<int>(reports.size());
  }
  EXPECT_GT(found, 60) << "the robot should meet obstacles in most places";
}

// A handler that moves the objects of a pair (as the simulation pushes the robot back) changes
// which partners come next: with many objects they come from the grid brought up to date after
// each call, and must be the pairs, in the order, that testing the whole list pair by pair
// with the same handler gives.
TEST(SceneCollisionHandler, MovingObjectsAmongManyGiveThePairsOfTheWholeList) {
  struct TWorld {
    TScene Scene;
    std::vector<TSceneObject*> All; // in registration order
    std::vector<std::string> Reports;
    int Calls = 0;
    TWorld() {
      TCollisionManager& manager = Scene.CollisionManager();
      const auto add = [&](TSceneObject* object, int group) {
        object->SetPosition(object->Position());
        object->SetCollision(&manager, TBoundingMode::bmCube, group);
        All.push_back(object);
      };
      auto* robot = Scene.Add<TSceneCube>(nullptr, "robot");
      robot->SetCubeSize(14.0f, 10.0f, 14.0f);
      Scene.Add<TSceneDummyCube>(robot, "eye"); // a child: never in the grid
      add(robot, 0);
      for (int k = 0; k < 60; ++k) {
        auto* box = Scene.Add<TSceneCube>(nullptr, "o" + std::to_string(k));
        box->SetCubeSize(6.0f, 10.0f, 6.0f);
        box->SetPosition({static_cast<float>(k * 37 % 100 - 50), 0.0f, static_cast<float>(k * 53 % 100 - 50)});
        add(box, 1);
      }
    }
    // Pushes the first object back and the partner aside: the next partners change.
    void Handle(TSceneObject* a, TSceneObject* b) {
      Reports.push_back(a->Name() + "-" + b->Name());
      a->SetPosition(a->Position() + glm::vec3(-4.0f, 0.0f, 3.0f));
      if (++Calls % 2 == 0) b->SetPosition(b->Position() + glm::vec3(9.0f, 0.0f, 0.0f));
    }
  };
  TWorld indexed, reference;
  indexed.Scene.CollisionManager().OnCollision = [&](TCollisionManager*, TSceneObject* a, TSceneObject* b) {
    indexed.Handle(a, b);
  };
  int found = 0;
  for (int step = 0; step < 40; ++step) {
    const glm::vec3 at(static_cast<float>(step * 17 % 100 - 50), 0.0f, static_cast<float>(step * 29 % 100 - 50));
    indexed.All[0]->SetPosition(at);
    reference.All[0]->SetPosition(at);
    indexed.Reports.clear();
    reference.Reports.clear();
    indexed.Scene.CollisionManager().CheckCollisions();
    const auto& all = reference.All;
    for (std::size_t i = 0; i < all.size(); ++i)
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        const int gi = all[i]->Collision()->GroupIndex(), gj = all[j]->Collision()->GroupIndex();
        if ((gi == 0 || gi != gj) && TCollisionManager::Overlap(*all[i], *all[j])) reference.Handle(all[i], all[j]);
      }
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(indexed.Reports, reference.Reports);
    found += static_cast<int>(indexed.Reports.size());
  }
  EXPECT_GT(found, 40) << "the robot should meet several obstacles in most places";
}

// Boxes crowded on one spot (random obstacles all standing at the origin) must neither cover
// most of the cells each nor make a query sort all of them: the grid stays about one entry per
// box and a query gives every box that may meet, in ascending order, once.
TEST(PlaneGrid, BoxesCrowdedOnOneSpotKeepTheGridSmall) {
  struct TCase {
    const char* Name;
    int Crowded;    // equal boxes on the spot
    bool FarBox;    // and one box far away, which stretches the bounds
  };
  for (const TCase& c : {TCase{"alone", 400, false}, TCase{"with a far box", 400, true}}) {
    SCOPED_TRACE(c.Name);
    std::vector<TAABB> boxes;
    for (int k = 0; k < c.Crowded; ++k)
      boxes.push_back({{-1.4f + 1e-4f * static_cast<float>(k), 0.0f, -1.4f}, {1.4f + 1e-4f * static_cast<float>(k), 1.0f, 1.4f}});
    if (c.FarBox) boxes.push_back({{900.0f, 0.0f, 900.0f}, {903.0f, 1.0f, 903.0f}});
    TPlaneGrid grid;
    grid.Build(boxes);
    EXPECT_LE(grid.Entries(), 4 * boxes.size());
    std::vector<std::uint32_t> found;
    grid.Query({{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}}, found);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(c.Crowded));
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(found, expected);
    if (!c.FarBox) continue;
    found.clear();
    grid.Query({{899.0f, 0.0f, 899.0f}, {901.0f, 1.0f, 901.0f}}, found);
    EXPECT_EQ(found, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.Crowded)});
  }
}

TEST(SceneCamera, TargetOrbitAndZoom) {
  auto scene = CreateInitialScene();
  auto* camera = static_cast<TSceneCamera*>(scene->FindObject("GLCamera1"));
  TSceneObject* robot = scene->FindObject("GLRobot");
  ASSERT_EQ(camera->TargetObject(), robot);
  // The view looks at the target: the target lies on the view axis (eye -z).
  const glm::vec4 target = camera->ViewMatrix() * glm::vec4(robot->AbsolutePosition(), 1.0f);
  EXPECT_NEAR(target.x, 0.0f, kTol);
  EXPECT_NEAR(target.y, 0.0f, kTol);
  EXPECT_LT(target.z, 0.0f);

  const float distance = glm::length(camera->AbsolutePosition() - robot->AbsolutePosition());
  camera->MoveAroundTarget(10.0f, 30.0f);
  EXPECT_NEAR(glm::length(camera->AbsolutePosition() - robot->AbsolutePosition()), distance, 1e-3f);
  camera->MoveAroundTarget(500.0f, 0.0f); // stops short of the vertical
  EXPECT_LT(camera->AbsolutePosition().y - robot->AbsolutePosition().y, distance);
  EXPECT_GT(glm::length(glm::vec2(camera->AbsolutePosition().x, camera->AbsolutePosition().z)), 0.0f);
  camera->AdjustDistanceToTarget(1.1f);
  EXPECT_NEAR(glm::length(camera->AbsolutePosition() - robot->AbsolutePosition()), distance * 1.1f, 1e-3f);

  // The embedded camera has no target: orbit and zoom do nothing; it looks along +x.
  auto* embedded = static_cast<TSceneCamera*>(scene->FindObject("GLCamera2"));
  embedded->MoveTo(robot);
  const glm::vec3 before = embedded->AbsolutePosition();
  embedded->AdjustDistanceToTarget(2.0f);
  embedded->MoveAroundTarget(10.0f, 10.0f);
  EXPECT_EQ(embedded->AbsolutePosition(), before);
  const glm::vec4 ahead = embedded->ViewMatrix() * glm::vec4(before + glm::vec3(50, 0, 0), 1.0f);
  EXPECT_TRUE(Near(glm::vec3(ahead), {0, 0, -50}));
  EXPECT_NEAR(embedded->FieldOfView(), 90.0f, 1e-3f); // focal 50: a right angle
}

} // namespace
