/*
 * Checks the random obstacles of a terrain: how their definition is read, when they are created,
 * and which grid nodes a placement gives them. Each test loads an ini text into the fixture's
 * terrain, which creates the obstacles at once; a placement afterwards only moves, turns or hides
 * them, drawing from the terrain's random generator. The fixture's helpers then read names,
 * positions and visibility back for comparison. Order matters: seed, load, place, then look.
 */
#include "zelka/core/Terrain.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace zelka;

namespace {

using TNode = std::pair<std::int32_t, std::int32_t>;

// Where one random obstacle ended after a placement.
struct TPlaced {
  std::string Name;
  std::int32_t X, Y;
  float Turn;
  bool Visible;
  // Turn is compared exactly, which suits the seed test: the same draws must give the very same
  // angle.
  bool operator==(const TPlaced&) const = default;
};

class RandomObstaclesTest : public ::testing::Test {
protected:
  // A fixed seed gives the same draws on each run, so a failure can be repeated.
  void SetUp() override { Terrain.RandomGenerator().Seed(20240601); }

  // May be called again within a test; the new definition replaces the old one together with its
  // random obstacles.
  void Load(std::string_view text) { Terrain.LoadFromDefinition(TDefinitionFile(TIniFile::FromText(text))); }

  // The pointers are borrowed from the terrain's list, so fetch them again after a Load. They come
  // in list order: spheres, cylinders, boxes.
  std::vector<TObstacle*> Random() const {
    std::vector<TObstacle*> result;
    for (const auto& obstacle : Terrain.ObstacleList())
      if (obstacle->IsRandom()) result.push_back(obstacle.get());
    return result;
  }

  // Copies the values, so that a layout can still be compared after the next placement has moved
  // the same obstacles. Hidden obstacles are included.
  std::vector<TPlaced> Layout() const {
    std::vector<TPlaced> layout;
    for (TObstacle* o : Random())
      layout.push_back({o->Name(), o->PosX(), o->PosY(), o->GLObject().TurnAngle(), o->Visible()});
    return layout;
  }

  // Nodes of the visible random obstacles; fails on a node used twice.
  std::set<TNode> VisibleNodes() const {
    // Insertion reports false for a node already in the set, which is how a shared node shows up.
    // The check is an EXPECT because GoogleTest's ASSERT macros can't be used in a function that
    // returns a value.
    std::set<TNode> nodes;
    for (TObstacle* o : Random())
      if (o->Visible()) EXPECT_TRUE(nodes.insert({o->PosX(), o->PosY()}).second) << o->Name() << " shares a node";
    return nodes;
  }

  // Every x combined with every y: four columns and five rows give twenty nodes.
  static std::set<TNode> Grid(std::vector<std::int32_t> xs, std::vector<std::int32_t> ys) {
    std::set<TNode> nodes;
    for (auto x : xs)
      for (auto y : ys) nodes.insert({x, y});
    return nodes;
  }

  // Declared before Terrain on purpose: members are destroyed in reverse order, so the terrain
  // goes before the plane and the collision manager it was given.
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  TTerrain Terrain{static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), &Scene->CollisionManager()};
};

// The nodes of the default area, x from -45 to 45 and y from -60 to 60, at a step of 30: 4 columns
// by 5 rows, 20 nodes. Many counts in the tests below are chosen against this 20.
const std::set<TNode> kDefaultGrid = [] {
  std::set<TNode> nodes;
  for (int x : {-45, -15, 15, 45})
    for (int y : {-60, -30, 0, 30, 60}) nodes.insert({x, y});
  return nodes;
}();

TEST_F(RandomObstaclesTest, DefinitionKeysAndDefaults) {
  // Sets only one step and two of the four box limits, so each missing key must fall back on its
  // own: the x step to 30, xmax to 45 and ymin to -60. The cylinder area must not pick up the
  // box's -80.
  Load("[obstacles.random]\ngridstep.y=20\n[obstacles.random.box]\ncount=2\narea.xmin=-80\narea.ymax=90\n");
  const TRandomObstaclesDef* def = Terrain.RandomObstacles();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GridStepX, 30);
  EXPECT_EQ(def->GridStepY, 20);
  EXPECT_EQ(def->BoxCount, 2);
  EXPECT_EQ(def->BoxArea.XMin, -80);
  EXPECT_EQ(def->BoxArea.XMax, 45);
  EXPECT_EQ(def->BoxArea.YMin, -60);
  EXPECT_EQ(def->BoxArea.YMax, 90);
  EXPECT_EQ(def->SphereCount, 0);
  EXPECT_EQ(def->CylinderArea.XMin, -45);

  // The per-kind sections count only when "obstacles.random" is there.
  Load("[obstacles.random.box]\ncount=2\n");
  EXPECT_EQ(Terrain.RandomObstacles(), nullptr);
  EXPECT_TRUE(Random().empty());
}

TEST_F(RandomObstaclesTest, GridStepsBelowOneFailTheLoad) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[obstacles.random]\ngridstep.x=0\n", "Invalid grid step in [obstacles.random] : gridstep.x = 0"},
      {"[obstacles.random]\ngridstep.y=-30\n", "Invalid grid step in [obstacles.random] : gridstep.y = -30"},
  };
  for (const auto& c : cases) {
    try {
      Load(std::string(c.text) + "[obstacles.random.sphere]\ncount=3\n");
      // Without this, a load that accepted the bad step would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ESimulation& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Nothing half-loaded is left to place.
    EXPECT_EQ(Terrain.RandomObstacles(), nullptr);
    EXPECT_TRUE(Random().empty());
    // With no definition left, a placement must do nothing; an exception here would fail the test.
    Terrain.PlaceRandomObstacles();
  }
}

TEST_F(RandomObstaclesTest, CreatedOnceWithDefaultShapesAndNumbersAfterTheirKind) {
  Load(R"(
[obstacles]
count=2
[obstacle.0]
type=box
[obstacle.1]
type=ball
[sphere.default]
orientation=0
[obstacles.random]
gridstep.x=30
[obstacles.random.box]
count=2
[obstacles.random.cylinder]
count=1
[obstacles.random.sphere]
count=1
)");
  // The file's ball uses up the first sphere number, and four walls plus the file's box use up
  // five box numbers, so the random ones go on with Sphere02 and Box06. No cylinder came before,
  // hence Cylinder01.
  const std::vector<TObstacle*> random = Random();
  // An ASSERT, since the code below indexes four elements.
  ASSERT_EQ(random.size(), 4u);
  // Spheres, then cylinders, then boxes; the walls and the file box count as boxes.
  const char* names[] = {"Sphere02", "Cylinder01", "Box06", "Box07"};
  const char* glNames[] = {"GLSphere02", "GLCylinder01", "GLBox06", "GLBox07"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(random[i]->Name(), names[i]);
    EXPECT_EQ(random[i]->GLObject().Name(), glNames[i]);
    EXPECT_EQ(random[i]->GLObject().Parent(), &Terrain.GroundPlane());
    ASSERT_NE(random[i]->GLObject().Collision(), nullptr);
    EXPECT_EQ(random[i]->GLObject().Collision()->GroupIndex(), 1);
    EXPECT_TRUE(random[i]->Visible());
    // Not placed yet: at the table centre, standing on it.
    EXPECT_EQ(random[i]->PosX(), 0);
    EXPECT_EQ(random[i]->PosY(), 0);
    EXPECT_EQ(random[i]->GetElevation(), 0);
  }
  EXPECT_EQ(random[0]->GLObject().Collision()->BoundingMode(), TBoundingMode::bmEllipsoid);
  // The static casts rely on the creation order, which the names checked above confirm.
  EXPECT_FLOAT_EQ(static_cast<TObstacleSphere*>(random[0])->Diameter1(), 6.0f);
  EXPECT_FLOAT_EQ(static_cast<TObstacleCylinder*>(random[1])->Height(), 100.0f);
  auto* box = static_cast<TObstacleBox*>(random[2]);
  EXPECT_FLOAT_EQ(box->Width(), 30.0f);
  EXPECT_FLOAT_EQ(box->Height(), 8.0f);
  EXPECT_FLOAT_EQ(box->Length(), 2.8f);
  EXPECT_TRUE(Terrain.RandomObstaclesCreated());

  // The load has already created them, so a second call must add nothing.
  Terrain.CreateRandomObstacles();
  EXPECT_EQ(Random().size(), 4u);
}

// Size keys give every random obstacle of a shape that size, standing on the table; a size left
// out (or malformed) keeps the shape's own.
TEST_F(RandomObstaclesTest, SizeKeysSizeEveryRandomObstacleOfTheirShape) {
  Load(R"(
[obstacles.random]
gridstep.x=30
[obstacles.random.cylinder]
count=2
diameter=5
height=20
[obstacles.random.sphere]
count=1
diameter1=4
diameter2=10
[obstacles.random.box]
count=1
length=12
height=oops
)");
  // The box covers all three outcomes: length is given as 12, width is left out and stays 30, and
  // the malformed height stays 8.
  const std::vector<TObstacle*> random = Random();
  ASSERT_EQ(random.size(), 4u);
  auto* sphere = static_cast<TObstacleSphere*>(random[0]);
  EXPECT_FLOAT_EQ(sphere->Diameter1(), 4.0f);
  EXPECT_FLOAT_EQ(sphere->Diameter2(), 10.0f);
  for (TObstacle* o : {random[1], random[2]}) {
    auto* cylinder = static_cast<TObstacleCylinder*>(o);
    EXPECT_FLOAT_EQ(cylinder->Diameter(), 5.0f);
    EXPECT_FLOAT_EQ(cylinder->Height(), 20.0f);
  }
  auto* box = static_cast<TObstacleBox*>(random[3]);
  EXPECT_FLOAT_EQ(box->Length(), 12.0f);
  EXPECT_FLOAT_EQ(box->Width(), 30.0f);
  EXPECT_FLOAT_EQ(box->Height(), 8.0f);
  for (TObstacle* o : random) EXPECT_EQ(o->GetElevation(), 0) << o->Name();

  // A placement moves them without resizing them.
  Terrain.PlaceRandomObstacles();
  EXPECT_FLOAT_EQ(static_cast<TObstacleCylinder*>(random[1])->Height(), 20.0f);
  EXPECT_EQ(random[1]->GetElevation(), 0);
}

// One placement: the nodes the visible random obstacles stand on, each used once.
TEST_F(RandomObstaclesTest, PlacementTakesTheFreeNodesOfTheArea) {
  // Takes the set by value, so the shared default grid stays unchanged.
  const auto without = [](std::set<TNode> nodes, TNode node) {
    nodes.erase(node);
    return nodes;
  };
  // Each row asks for at least as many obstacles as there are free nodes, so the expected set
  // doesn't depend on the draw. The reversed area spans 90 upwards from 45, giving x = 45, 75, 105
  // and 135; with (105, 0) taken, 19 nodes remain for 20 cylinders. In the last row x runs 0,
  // 1000000000, 2000000000, and the next step would pass the limit of 2147483647.
  const struct {
    const char* Name;
    std::string Definition;
    std::set<TNode> Nodes;
  } cases[] = {
      {"the default grid has twenty nodes", "[obstacles.random]\ngridstep.x=30\n[obstacles.random.cylinder]\ncount=20\n",
       kDefaultGrid},
      {"a fixed obstacle blocks its exact node",
       "[obstacles]\ncount=1\n[obstacle.0]\ntype=tree\npos.x=15\npos.y=30\n"
       "[obstacles.random]\ngridstep.x=30\n[obstacles.random.sphere]\ncount=20\n",
       without(kDefaultGrid, {15, 30})},
      {"a fixed obstacle off the nodes blocks none",
       "[obstacles]\ncount=1\n[obstacle.0]\ntype=tree\npos.x=16\npos.y=30\n"
       "[obstacles.random]\ngridstep.x=30\n[obstacles.random.sphere]\ncount=20\n",
       kDefaultGrid},
      {"a reversed area grows from its minimum (the east wall's centre taken)",
       "[obstacles.random]\ngridstep.x=30\n[obstacles.random.cylinder]\ncount=20\narea.xmin=45\narea.xmax=-45\n",
       without(Grid({45, 75, 105, 135}, {-60, -30, 0, 30, 60}), {105, 0})},
      // Areas at the edge of the 32-bit range: nodes past its end are no nodes, so placement
      // ends (it used to wrap such a node around, never count it as taken, and draw for ever).
      {"x at the end of the integer range",
       "[obstacles.random]\ngridstep.x=1\ngridstep.y=1\n[obstacles.random.cylinder]\ncount=3\n"
       "area.xmin=2147483647\narea.xmax=2147483646\narea.ymin=0\narea.ymax=0\n",
       {{2147483647, 0}}},
      {"y at the start of the integer range",
       "[obstacles.random]\ngridstep.x=1000000000\ngridstep.y=1\n[obstacles.random.cylinder]\ncount=3\n"
       "area.xmin=0\narea.xmax=2147483647\narea.ymin=-2147483648\narea.ymax=-2147483648\n",
       {{0, -2147483647 - 1}, {1000000000, -2147483647 - 1}, {2000000000, -2147483647 - 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Seeding again for each row keeps its result independent of the rows before it.
    Terrain.RandomGenerator().Seed(20240601);
    Load(c.Definition);
    Terrain.PlaceRandomObstacles();
    EXPECT_EQ(VisibleNodes(), c.Nodes);
  }
}

TEST_F(RandomObstaclesTest, AnOverFullAreaEndsAndHidesWhatFindsNoNode) {
  Load("[obstacles.random]\ngridstep.x=30\n[obstacles.random.box]\ncount=23\n");
  for (int placement = 0; placement < 3; ++placement) {
    // Each round starts with all 23 visible, so the three hidden at its end were hidden by this
    // very placement.
    Terrain.ShowAllObstacles();
    Terrain.PlaceRandomObstacles();
    EXPECT_EQ(VisibleNodes(), kDefaultGrid);
    const std::vector<TObstacle*> random = Random();
    // The first twenty take the twenty nodes; the last three sit the placement out.
    for (std::size_t i = 0; i < random.size(); ++i) EXPECT_EQ(random[i]->Visible(), i < 20) << i;
  }
}

TEST_F(RandomObstaclesTest, KindsWithOverlappingAreasNeverShareANode) {
  // Spheres on the left half of the box area (10 nodes), cylinders on the right half: the boxes
  // must find the nodes the other kinds left over.
  Load(R"(
[obstacles.random]
gridstep.x=30
[obstacles.random.sphere]
count=5
area.xmax=-15
[obstacles.random.cylinder]
count=5
area.xmin=15
[obstacles.random.box]
count=10
)");
  // Repeated because a single draw could avoid a clash by luck. Five spheres and five cylinders
  // leave exactly ten nodes for the ten boxes, so one shared node would leave a gap in the grid.
  for (int placement = 0; placement < 5; ++placement) {
    Terrain.PlaceRandomObstacles();
    EXPECT_EQ(VisibleNodes(), kDefaultGrid); // 20 obstacles on the 20 nodes, each used once
    for (TObstacle* o : Random()) {
      if (dynamic_cast<TObstacleSphere*>(o)) EXPECT_LE(o->PosX(), -15);
      if (dynamic_cast<TObstacleCylinder*>(o)) EXPECT_GE(o->PosX(), 15);
    }
  }
}

TEST_F(RandomObstaclesTest, RandomOrientationIsZeroOrNinety) {
  // Ten placements of ten obstacles give a hundred angles to collect. The set must hold both
  // values and no third one.
  Load("[obstacles.random]\ngridstep.x=30\n[obstacles.random.box]\ncount=5\n[obstacles.random.sphere]\ncount=5\n");
  std::set<float> turns;
  for (int placement = 0; placement < 10; ++placement) {
    Terrain.PlaceRandomObstacles();
    for (TObstacle* o : Random()) turns.insert(o->GLObject().TurnAngle());
  }
  EXPECT_EQ(turns, (std::set<float>{0.0f, 90.0f}));
}

TEST_F(RandomObstaclesTest, AFixedDefaultOrientationIsLeftAlone) {
  // Boxes take theirs from "cylinder.default"; the other kinds are never turned.
  Load(R"(
[cylinder.default]
orientation=0
[sphere.default]
orientation=12
[obstacles.random]
gridstep.x=30
[obstacles.random.box]
count=5
[obstacles.random.sphere]
count=5
[obstacles.random.cylinder]
count=5
)");
  // 45 is neither an angle of the definition (0 and 12) nor one a random turn gives (0 and 90), so
  // any angle written by a placement would show.
  for (TObstacle* o : Random()) o->SetTurnAngle(45.0f);
  for (int placement = 0; placement < 5; ++placement) Terrain.PlaceRandomObstacles();
  for (TObstacle* o : Random()) EXPECT_EQ(o->GLObject().TurnAngle(), 45.0f) << o->Name();
}

TEST_F(RandomObstaclesTest, ASeedReproducesALayout) {
  Load(R"(
[obstacles]
count=1
[obstacle.0]
type=box
pos.x=-15
pos.y=0
[obstacles.random]
gridstep.x=30
[obstacles.random.box]
count=4
[obstacles.random.sphere]
count=4
[obstacles.random.cylinder]
count=4
)");
  Terrain.RandomGenerator().Seed(7);
  Terrain.PlaceRandomObstacles();
  const std::vector<TPlaced> first = Layout();
  Terrain.PlaceRandomObstacles();
  // Without a new seed the generator goes on from where it was, so the layout must change;
  // otherwise the comparison below would prove nothing.
  EXPECT_NE(Layout(), first);
  // The obstacles now start from other positions than before the first placement, so equality also
  // shows that a layout doesn't depend on the one before it.
  Terrain.RandomGenerator().Seed(7);
  Terrain.PlaceRandomObstacles();
  EXPECT_EQ(Layout(), first);
}

TEST_F(RandomObstaclesTest, PickFreeNodeMarksWhatItReturns) {
  Load("[obstacles.random]\ngridstep.x=10\ngridstep.y=10\n");
  // The area is 5 wide and the step is 10, so a second column would fall outside and only (0, 0)
  // is left.
  const TObstacleArea single{0, 0, 5, 0}; // one column, y in {0}: 1 x 1 node
  TPositionList occupied;
  const auto node = Terrain.PickFreeNode(single, occupied);
  // An ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(*node, (TPositionObj{0, 0}));
  EXPECT_EQ(occupied.size(), 1u);
  // When no node is free the result is empty and the list of taken nodes doesn't grow.
  EXPECT_FALSE(Terrain.PickFreeNode(single, occupied).has_value());
  EXPECT_EQ(occupied.size(), 1u);
}

} // namespace

namespace {

// Long work on a huge definition gives up as soon as the program is asked to stop.
TEST_F(RandomObstaclesTest, AStopRequestEndsLongWork) {
  struct TCase {
    const char* Definition;
    bool Place; // the load goes through; the placement is stopped
    const char* Error;
  };
  for (const TCase& c : {
           // The largest 32-bit count: a load that ignored the stop request would set out to
           // create over two billion obstacles.
           TCase{"[obstacles]\ncount=2147483647\n", false, "Interrupted while loading obstacles"},
           TCase{"[obstacles.random]\ngridstep.x=1\n[obstacles.random.sphere]\ncount=2147483647\n", false,
                 "Interrupted while creating random obstacles"},
           TCase{"[obstacles.random]\ngridstep.x=1\n[obstacles.random.box]\ncount=3\n", true,
                 "Interrupted while placing random obstacles"},
       }) {
    SCOPED_TRACE(c.Definition);
    // On from the start for the two rows that must stop inside Load; off for the placement row,
    // whose load has to go through first.
    bool stop = !c.Place;
    // Captured by reference, so the change to stop after the load is seen by the check already
    // installed.
    Terrain.SetStopCheck([&stop] { return stop; });
    try {
      Load(c.Definition);
      // Reached only in the placement row; in the others Load has already thrown.
      stop = true;
      Terrain.PlaceRandomObstacles();
      ADD_FAILURE() << "not stopped";
    } catch (const ESimulation& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    // The check refers to the local variable stop, which ends with this round of the loop, so it
    // must be taken out before the terrain could call it again.
    Terrain.SetStopCheck(nullptr);
  }
}

} // namespace
