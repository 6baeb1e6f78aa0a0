/*
 * Checks how a terrain turns definition text into obstacles on the ground plane of the initial
 * scene. A load wraps the four walls already in the scene as obstacles 0 to 3 and appends those of
 * the definition from index 4. The tests then read names, shapes, positions and collision data
 * back, both from the obstacle and from the scene object behind it. Scene, plane and terrain are
 * made anew for each test, so a second load within one test works on the state left by the first.
 */
#include "zelka/core/Terrain.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zelka;

namespace {

constexpr float kTol = 1e-4f;

// The terrain on the initial scene's table, loaded from inline definition texts.
class TerrainTest : public ::testing::Test {
protected:
  // Loads into the same terrain each time, so calling it twice in a test exercises a reload.
  void Load(std::string_view text) { Terrain.LoadFromDefinition(TDefinitionFile(TIniFile::FromText(text))); }

  // Takes the scene object's name, such as GLNorthWall, not the obstacle's name NorthWall. The
  // name must exist and belong to a cube, since neither the lookup nor the cast is checked.
  TSceneCube& Wall(const char* name) { return static_cast<TSceneCube&>(*Scene->FindObject(name)); }

  // Extents of an obstacle in the table frame (its box mapped into the ground plane's frame).
  static glm::vec3 TableExtent(const TObstacle& obstacle) {
    const TSceneObject& object = obstacle.GLObject();
    // Going through the local matrix brings in rotation and scale, which the raw dimensions leave
    // out: a 40 by 10 box turned by 90 degrees reports 10 by 40.
    return object.BoundingBox(object.LocalMatrix()).Size();
  }

  // The index counts the walls too, so the first obstacle of a definition is 4.
  template <class T>
  T& Nth(std::size_t index) {
    auto* obstacle = dynamic_cast<T*>(&Terrain.Obstacles(index));
    EXPECT_NE(obstacle, nullptr) << "obstacle " << index << " is of another kind";
    return *obstacle;
  }

  // The order of these three matters: the plane is looked up in the scene, and the terrain takes
  // the plane and the scene's collision manager. Destruction runs backwards, so the terrain goes
  // while both still exist.
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  TScenePlane& Plane = static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane"));
  TTerrain Terrain{Plane, &Scene->CollisionManager()};
};

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], kTol) << "component " << k;
}

TEST_F(TerrainTest, WrapsTheFourWallsInChildOrder) {
  // Even an empty definition wraps the walls, and the table keeps its 210 by 300 size.
  Load("");
  EXPECT_EQ(Terrain.DimX(), 210.0f);
  EXPECT_EQ(Terrain.DimY(), 300.0f);
  ASSERT_EQ(Terrain.ObstacleCount(), 4u);
  const char* names[] = {"NorthWall", "SouthWall", "EastWall", "WestWall"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto& wall = Nth<TObstacleBox>(i);
    EXPECT_EQ(wall.Name(), names[i]);
    EXPECT_TRUE(wall.IsWall());
    EXPECT_FALSE(wall.IsRandom());
    // The wrapper does not own the wall, so the wall outlives it; the tag checked next is the link
    // back from the scene object to its wrapper.
    EXPECT_FALSE(wall.OwnsGLObject());
    EXPECT_EQ(wall.GLObject().TagObject(), &wall);
    EXPECT_EQ(wall.GetTypeName(), "box");
  }
  EXPECT_EQ(Terrain.CountObstacles<TObstacleBox>(), 4);
  EXPECT_EQ(Terrain.CountObstacles<TObstacleSphere>(), 0);
}

TEST_F(TerrainTest, TableSizeMovesAndResizesTheWalls) {
  Load("[terrain]\ndim.x=180\ndim.y=250\nwallsheight=10\n");
  EXPECT_EQ(Terrain.DimX(), 180.0f);
  EXPECT_EQ(Plane.Width(), 180.0f);
  EXPECT_EQ(Plane.Height(), 250.0f);
  // Walls are centred on the table's edges at half their height: 180 / 2 = 90, 250 / 2 = 125 and
  // 10 / 2 = 5.
  ExpectNear(Wall("GLEastWall").Position(), {90.0f, 0.0f, 5.0f});
  ExpectNear(Wall("GLWestWall").Position(), {-90.0f, 0.0f, 5.0f});
  ExpectNear(Wall("GLNorthWall").Position(), {0.0f, 125.0f, 5.0f});
  ExpectNear(Wall("GLSouthWall").Position(), {0.0f, -125.0f, 5.0f});
  EXPECT_EQ(Wall("GLNorthWall").CubeWidth(), 180.0f);
  EXPECT_EQ(Wall("GLSouthWall").CubeWidth(), 180.0f);
  EXPECT_EQ(Wall("GLEastWall").CubeDepth(), 250.0f);
  for (const char* name : {"GLNorthWall", "GLSouthWall", "GLEastWall", "GLWestWall"})
    EXPECT_EQ(Wall(name).CubeHeight(), 10.0f) << name;
  // In the table frame the north wall runs along x and the east wall along y.
  ExpectNear(TableExtent(Nth<TObstacleBox>(0)), {180.0f, 2.8f, 10.0f});
  // Index 2 is the east wall. Its length follows the table while its thickness stays 2.8.
  ExpectNear(TableExtent(Nth<TObstacleBox>(2)), {2.8f, 250.0f, 10.0f});

  // A file without the size keys keeps the size in force.
  Load("[terrain]\nwallsheight=8\n");
  EXPECT_EQ(Terrain.DimX(), 180.0f);
  EXPECT_EQ(Terrain.DimY(), 250.0f);
  ExpectNear(Wall("GLEastWall").Position(), {90.0f, 0.0f, 4.0f});
}

TEST_F(TerrainTest, ObstaclesAreNumberedPerKindInFileOrder) {
  // Type words ignore case, and ball, tree and wall stand for sphere, cylinder and box. The
  // unknown lamp yields no obstacle and uses up no number, so six entries give five obstacles. The
  // table's own walls take no box number either, hence Box_01 for the first box read.
  Load(R"(
[obstacles]
count=6
[obstacle.0]
type=Tree
[obstacle.1]
type=BOX
[obstacle.2]
type=lamp
[obstacle.3]
type=ball
[obstacle.4]
type=wall
[obstacle.5]
type=Cylinder
)");
  ASSERT_EQ(Terrain.ObstacleCount(), 4u + 5u);
  const struct {
    const char* name;
    const char* type;
  } expected[] = {{"Cylinder_01", "cylinder"}, {"Box_01", "box"}, {"Sphere_01", "sphere"},
                  {"Box_02", "box"},           {"Cylinder_02", "cylinder"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const TObstacle& obstacle = Terrain.Obstacles(4 + i);
    EXPECT_EQ(obstacle.Name(), expected[i].name);
    EXPECT_EQ(obstacle.GLObject().Name(), expected[i].name);
    EXPECT_EQ(obstacle.GetTypeName(), expected[i].type);
    EXPECT_EQ(obstacle.GLObject().Parent(), &Plane);
    EXPECT_TRUE(obstacle.OwnsGLObject());
    EXPECT_EQ(obstacle.IsHarmless(), std::string(expected[i].type) == "sphere");
  }
  EXPECT_EQ(Terrain.CountObstacles<TObstacleBox>(), 6); // the walls count as boxes
  EXPECT_EQ(Terrain.CountObstacles<TObstacleCylinder>(), 2);
  // Counting by the base class takes in every kind: 4 walls and 5 loaded obstacles.
  EXPECT_EQ(Terrain.CountObstacles<TObstacle>(), 9);
}

TEST_F(TerrainTest, DefaultShapesStandOnTheTable) {
  Load("[obstacles]\ncount=3\n[obstacle.0]\ntype=box\n[obstacle.1]\ntype=tree\n[obstacle.2]\ntype=ball\n");
  auto& box = Nth<TObstacleBox>(4);
  EXPECT_FLOAT_EQ(box.Length(), 100.0f);
  EXPECT_FLOAT_EQ(box.Width(), 2.8f);
  EXPECT_FLOAT_EQ(box.Height(), 8.0f);
  EXPECT_EQ(box.GetElevation(), 0);
  ExpectNear(TableExtent(box), {100.0f, 2.8f, 8.0f});

  auto& cylinder = Nth<TObstacleCylinder>(5);
  EXPECT_FLOAT_EQ(cylinder.Diameter(), 2.8f);
  EXPECT_FLOAT_EQ(cylinder.Height(), 100.0f);
  // Position is the centre, so a cylinder 100 high standing on the table sits at 50.
  EXPECT_FLOAT_EQ(cylinder.GLObject().Position().z, 50.0f);
  ExpectNear(TableExtent(cylinder), {2.8f, 2.8f, 100.0f});

  auto& ball = Nth<TObstacleSphere>(6);
  EXPECT_FLOAT_EQ(ball.Diameter1(), 6.0f);
  EXPECT_FLOAT_EQ(ball.Diameter2(), 6.0f);
  EXPECT_EQ(ball.GetElevation(), 0);
  ExpectNear(TableExtent(ball), {6.0f, 6.0f, 6.0f});
}

TEST_F(TerrainTest, PropertyRulesOfTheThreeKinds) {
  Load(R"(
[obstacles]
count=4
[obstacle.0]
type=box
length=40
width=10
height=20
pos.x=-30
pos.y=12
pos.z=5
[obstacle.1]
type=box
length=40
width=10
orientation=90
[obstacle.2]
type=sphere
diameter1=6
diameter2=12
[obstacle.3]
type=cylinder
diameter=4
height=30
pos.z=7
)");
  auto& raised = Nth<TObstacleBox>(4);
  // pos.z gives the height of the bottom, while the scene object holds the centre: 5 + 20 / 2 =
  // 15.
  ExpectNear(raised.GLObject().Position(), {-30.0f, 12.0f, 15.0f});
  EXPECT_EQ(raised.GetElevation(), 5);
  EXPECT_EQ(raised.PosX(), -30);
  EXPECT_EQ(raised.PosY(), 12);
  ExpectNear(TableExtent(raised), {40.0f, 10.0f, 20.0f});

  auto& turned = Nth<TObstacleBox>(5);
  EXPECT_FLOAT_EQ(turned.Orientation(), 90.0f);
  ExpectNear(TableExtent(turned), {10.0f, 40.0f, 8.0f}); // the length now runs along y

  auto& stretched = Nth<TObstacleSphere>(6);
  EXPECT_FLOAT_EQ(stretched.Diameter2(), 12.0f);
  ExpectNear(TableExtent(stretched), {6.0f, 12.0f, 6.0f}); // 6 high, 12 long along y

  auto& cylinder = Nth<TObstacleCylinder>(7);
  EXPECT_EQ(cylinder.GetElevation(), 7);
  // The same rule for a cylinder: 7 + 30 / 2 = 22.
  EXPECT_FLOAT_EQ(cylinder.GLObject().Position().z, 22.0f);
  auto& cyl = static_cast<TSceneCylinder&>(cylinder.GLObject());
  EXPECT_FLOAT_EQ(cyl.TopRadius(), 2.0f);
  EXPECT_FLOAT_EQ(cyl.BottomRadius(), 2.0f);

  // Height writes keep the bottom where it is; elevation writes move the centre.
  raised.SetHeight(10.0f);
  EXPECT_EQ(raised.GetElevation(), 5);
  // The bottom stays at 5, so the centre drops from 15 to 5 + 10 / 2 = 10.
  EXPECT_FLOAT_EQ(raised.GLObject().Position().z, 10.0f);
  cylinder.SetHeight(50.0f);
  EXPECT_EQ(cylinder.GetElevation(), 7);
  stretched.SetElevation(4);
  // The ball is 6 high, so its centre lies at 4 + 6 / 2 = 7.
  EXPECT_FLOAT_EQ(stretched.GLObject().Position().z, 7.0f);
  EXPECT_EQ(stretched.GetElevation(), 4);
  // A new first diameter puts the ball back on the table and keeps its stretch factor.
  stretched.SetDiameter1(10.0f);
  EXPECT_EQ(stretched.GetElevation(), 0);
  // The stretch factor is 12 / 6 = 2, which turns the new diameter of 10 into 20.
  EXPECT_FLOAT_EQ(stretched.Diameter2(), 20.0f);
}

TEST_F(TerrainTest, MalformedValuesReadAsDefaults) {
  // A fraction is not cut down to 12 but rejected as a whole, giving 0. The valid pos.y beside it
  // is still read.
  Load("[obstacles]\ncount=1\n[obstacle.0]\ntype=box\npos.x=12.5\npos.y=7\nlength=abc\n");
  auto& box = Nth<TObstacleBox>(4);
  EXPECT_EQ(box.PosX(), 0);
  EXPECT_EQ(box.PosY(), 7);
  EXPECT_FLOAT_EQ(box.Length(), 100.0f);
}

TEST_F(TerrainTest, FlatBallKeepsNaNOutOfTheScene) {
  // The second diameter acts as a multiple of the first. Here 5 / 0 would be infinite, and
  // infinity times zero is NaN, which would spoil the object's matrix.
  Load("[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\ndiameter1=0\ndiameter2=5\n");
  auto& ball = Nth<TObstacleSphere>(4);
  EXPECT_FALSE(std::isnan(ball.GLObject().Scale().x));
  EXPECT_EQ(ball.Diameter2(), 0.0f);
}

TEST_F(TerrainTest, PositionsRoundHalvesToEven) {
  Load("[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\n");
  TObstacle& ball = Terrain.Obstacles(4);
  // Ties go to the even neighbour, so 2.5 gives 2 where rounding away from zero would give 3. The
  // last two cases are no ties and go to the nearest integer.
  const struct {
    float x;
    std::int32_t rounded;
  } cases[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-3.5f, -4}, {0.49f, 0}, {7.51f, 8}};
  for (const auto& c : cases) {
    // Moving the scene object directly shows that the obstacle reads its position from there and
    // keeps no copy of its own.
    ball.GLObject().SetX(c.x);
    ball.GLObject().SetY(-c.x);
    EXPECT_EQ(ball.PosX(), c.rounded) << c.x;
    EXPECT_EQ(ball.PosY(), -c.rounded) << c.x;
  }
}

TEST_F(TerrainTest, ObstaclesJoinTheWallsCollisionGroup) {
  Load("[obstacles]\ncount=3\n[obstacle.0]\ntype=box\n[obstacle.1]\ntype=tree\n[obstacle.2]\ntype=ball\n");
  // Listed in the order of the definition: box and cylinder collide as cubes, the ball as an
  // ellipsoid.
  const TBoundingMode modes[] = {TBoundingMode::bmCube, TBoundingMode::bmCube, TBoundingMode::bmEllipsoid};
  for (std::size_t i = 0; i < 3; ++i) {
    const TCollisionBehaviour* collision = Terrain.Obstacles(4 + i).GLObject().Collision();
    ASSERT_NE(collision, nullptr);
    EXPECT_EQ(collision->Manager(), &Scene->CollisionManager());
    EXPECT_EQ(collision->GroupIndex(), 1);
    EXPECT_EQ(collision->BoundingMode(), modes[i]);
  }

  // Without a manager obstacles get no collision behaviour.
  TTerrain bare(Plane, nullptr);
  bare.LoadFromDefinition(TDefinitionFile(TIniFile::FromText("[obstacles]\ncount=1\n[obstacle.0]\ntype=box\n")));
  EXPECT_EQ(bare.Obstacles(4).GLObject().Collision(), nullptr);
}

TEST_F(TerrainTest, ReloadReplacesObstaclesAndRewrapsTheWalls) {
  Load("[obstacles]\ncount=1\n[obstacle.0]\ntype=box\n");
  // Proves the box was in the scene, so that finding nothing after the reload means it was
  // removed.
  ASSERT_NE(Scene->FindObject("Box_01"), nullptr);
  Load("");
  EXPECT_EQ(Scene->FindObject("Box_01"), nullptr);
  ASSERT_EQ(Terrain.ObstacleCount(), 4u);
  // Each wall's tag names its new wrapper, never the one freed by the reload.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Terrain.Obstacles(i).GLObject().TagObject(), &Terrain.Obstacles(i));
}

TEST_F(TerrainTest, DestructionLeavesOnlyTheWalls) {
  {
    // The fixture's terrain loads nothing in this test, so the wall wrappers come from this one
    // alone. The inner block ends its life before the checks.
    TTerrain scoped(Plane, &Scene->CollisionManager());
    scoped.LoadFromDefinition(TDefinitionFile(TIniFile::FromText("[obstacles]\ncount=1\n[obstacle.0]\ntype=ball\n")));
    ASSERT_NE(Scene->FindObject("Sphere_01"), nullptr);
  }
  EXPECT_EQ(Scene->FindObject("Sphere_01"), nullptr);
  // The ball has left the collision manager as well as the scene.
  EXPECT_EQ(Scene->CollisionManager().Count(), 6); // robot, opponent and the four walls
  TSceneObject* north = Scene->FindObject("GLNorthWall");
  ASSERT_NE(north, nullptr);
  // The wall itself stays, but its tag is cleared, or it would point to a freed wrapper.
  EXPECT_EQ(north->TagObject(), nullptr);
}

TEST_F(TerrainTest, ShowAllObstaclesBringsHiddenOnesBack) {
  Load("[obstacles]\ncount=2\n[obstacle.0]\ntype=ball\n[obstacle.1]\ntype=box\n");
  // Hides one loaded obstacle and one wall, since both kinds must come back.
  Terrain.Obstacles(4).SetVisible(false);
  Terrain.Obstacles(0).SetVisible(false);
  EXPECT_FALSE(Terrain.Obstacles(4).GLObject().Visible());
  Terrain.ShowAllObstacles();
  for (std::size_t i = 0; i < Terrain.ObstacleCount(); ++i) EXPECT_TRUE(Terrain.Obstacles(i).Visible()) << i;
}

} // namespace
