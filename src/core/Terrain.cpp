#include "Terrain.h"

#include "Random.h"
#include "Scene.h"
#include "SimErrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace zelka {

namespace {

const glm::vec3 TableUp{0.0f, 0.0f, 1.0f};
const glm::vec3 TableEast{1.0f, 0.0f, 0.0f};

// A new obstacle shape stands upright on the table: local y (heights) vertical, local z
// (box depth) along table x and local x (box width, sphere stretch) along table y.
void StandUpright(TSceneObject& object, float centreZ, const TColor& diffuse) {
  object.SetOrientation(TableEast, TableUp);
  object.SetPosition(0.0f, 0.0f, centreZ);
  object.Material().Diffuse = diffuse;
}

// Random obstacles are placed on a grid: a step of 0 or less would not move on.
void CheckGridStep(std::string_view key, std::int32_t step) {
  if (step <= 0) throw Error<ESimulation>(msg::InvalidGridStep, "obstacles.random", key, step);
}

// Last grid index of an area along one axis: the span divided by the step, fraction dropped.
// Nodes run from min upwards; those past the largest 32-bit coordinate are no nodes, so that
// every node drawn can be stored and is found again among the occupied ones.
std::int64_t LastIndex(std::int32_t max, std::int32_t min, std::int32_t step) {
  const std::int64_t last = std::llabs(static_cast<std::int64_t>(max) - min) / step;
  const std::int64_t representable = (static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) - min) / step;
  return std::min(last, representable);
}

// Grid index of a coordinate on an axis starting at min, or -1 when it is no node of the axis.
std::int64_t NodeIndex(std::int32_t value, std::int32_t min, std::int32_t step, std::int64_t last) {
  const std::int64_t offset = static_cast<std::int64_t>(value) - min;
  if (offset < 0 || offset % step != 0 || offset / step > last) return -1;
  return offset / step;
}

// Nearest integer to a draw scaled to [0, last], the product first stored as a 32-bit float.
std::int64_t DrawIndex(TRandomGenerator& generator, std::int64_t last) {
  const auto scaled = static_cast<float>(generator.Random() * static_cast<double>(last));
  return static_cast<std::int64_t>(std::nearbyint(scaled));
}

} // namespace

std::int32_t RoundToInt(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value); // the default rounding mode: halves to even
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(rounded, lo, hi));
}

// --- TObstacle ---

bool TObstacle::Visible() const { return GLObject().Visible(); }

void TObstacle::SetVisible(bool value) { GLObject().SetVisible(value); }

std::int32_t TObstacle::PosX() const { return RoundToInt(GLObject().Position().x); }

std::int32_t TObstacle::PosY() const { return RoundToInt(GLObject().Position().y); }

void TObstacle::SetPosX(std::int32_t x) { GLObject().SetX(static_cast<float>(x)); }

void TObstacle::SetPosY(std::int32_t y) { GLObject().SetY(static_cast<float>(y)); }

void TObstacle::UpdateName() { SetName(ObjectNameFromGLName(GLObject().Name())); }

// --- TObstacleBox ---

TSceneObject* TObstacleBox::DoCreateGLObject(TScene& scene) {
  auto* cube = scene.Add<TSceneCube>(nullptr, "");
  cube->SetCubeSize(30.0f, 8.0f, 2.8f);
  StandUpright(*cube, 4.0f, TColor(1.0f, 1.0f, 1.0f, 1.0f));
  return cube;
}

TSceneCube& TObstacleBox::Cube() const { return static_cast<TSceneCube&>(GLObject()); }

float TObstacleBox::Length() const { return Cube().CubeDepth(); }

void TObstacleBox::SetLength(float value) { Cube().SetCubeDepth(value); }

float TObstacleBox::Width() const { return Cube().CubeWidth(); }

void TObstacleBox::SetWidth(float value) { Cube().SetCubeWidth(value); }

float TObstacleBox::Height() const { return Cube().CubeHeight(); }

void TObstacleBox::SetHeight(float value) {
  TSceneCube& cube = Cube();
  cube.SetZ(cube.Position().z + (value - cube.CubeHeight()) * 0.5f);
  cube.SetCubeHeight(value);
}

float TObstacleBox::Orientation() const { return GLObject().TurnAngle(); }

void TObstacleBox::SetOrientation(float degrees) { SetTurnAngle(degrees); }

std::int32_t TObstacleBox::GetElevation() const {
  return RoundToInt(Cube().Position().z - Cube().CubeHeight() * 0.5f);
}

void TObstacleBox::SetElevation(std::int32_t elevation) {
  Cube().SetZ(static_cast<float>(elevation) + Cube().CubeHeight() * 0.5f);
}

// --- TObstacleCylinder ---

TSceneObject* TObstacleCylinder::DoCreateGLObject(TScene& scene) {
  auto* cylinder = scene.Add<TSceneCylinder>(nullptr, "");
  cylinder->SetHeight(100.0f);
  cylinder->SetTopRadius(1.4f);
  cylinder->SetBottomRadius(1.4f);
  cylinder->SetStacks(1);
  StandUpright(*cylinder, 50.0f, TColor(0.0f, 0.5f, 0.0f, 1.0f));
  return cylinder;
}

TSceneCylinder& TObstacleCylinder::Cylinder() const { return static_cast<TSceneCylinder&>(GLObject()); }

float TObstacleCylinder::Diameter() const { return Cylinder().BottomRadius() * 2.0f; }

void TObstacleCylinder::SetDiameter(float value) {
  Cylinder().SetBottomRadius(value * 0.5f);
  Cylinder().SetTopRadius(value * 0.5f);
}

float TObstacleCylinder::Height() const { return Cylinder().Height(); }

void TObstacleCylinder::SetHeight(float value) {
  TSceneCylinder& cylinder = Cylinder();
  cylinder.SetZ(cylinder.Position().z + (value - cylinder.Height()) * 0.5f);
  cylinder.SetHeight(value);
}

std::int32_t TObstacleCylinder::GetElevation() const {
  return RoundToInt(Cylinder().Position().z - Cylinder().Height() * 0.5f);
}

void TObstacleCylinder::SetElevation(std::int32_t elevation) {
  Cylinder().SetZ(static_cast<float>(elevation) + Cylinder().Height() * 0.5f);
}

// --- TObstacleSphere ---

TSceneObject* TObstacleSphere::DoCreateGLObject(TScene& scene) {
  auto* sphere = scene.Add<TSceneSphere>(nullptr, "");
  sphere->SetRadius(3.0f);
  StandUpright(*sphere, 3.0f, TColor(1.0f, 0.0f, 0.0f, 1.0f));
  return sphere;
}

TSceneSphere& TObstacleSphere::Sphere() const { return static_cast<TSceneSphere&>(GLObject()); }

float TObstacleSphere::Diameter1() const { return Sphere().Radius() * 2.0f; }

void TObstacleSphere::SetDiameter1(float value) {
  Sphere().SetRadius(value * 0.5f);
  Sphere().SetZ(value * 0.5f);
}

float TObstacleSphere::Diameter2() const { return Diameter1() * Sphere().Scale().x; }

void TObstacleSphere::SetDiameter2(float value) {
  const float diameter1 = Diameter1();
  // A flat ball has no stretch to give; keeping the scale keeps NaN out of the scene.
  if (diameter1 == 0.0f) return;
  glm::vec3 scale = Sphere().Scale();
  scale.x = value / diameter1;
  Sphere().SetScale(scale);
}

float TObstacleSphere::Orientation() const { return GLObject().TurnAngle(); }

void TObstacleSphere::SetOrientation(float degrees) { SetTurnAngle(degrees); }

std::int32_t TObstacleSphere::GetElevation() const {
  return RoundToInt(Sphere().Position().z - Sphere().Radius());
}

void TObstacleSphere::SetElevation(std::int32_t elevation) {
  Sphere().SetZ(static_cast<float>(elevation) + Sphere().Radius());
}

// --- TTerrain ---

TTerrain::TTerrain(TScenePlane& groundPlane, TCollisionManager* collisionManager)
    : FCollisionManager(collisionManager), FGroundPlane(groundPlane), FScene(groundPlane.Scene()) {}

// The obstacles go first: they delete the scene objects they made and untag the walls.
TTerrain::~TTerrain() { ClearObstacles(); }

void TTerrain::ClearObstacles() {
  // Newest first: each one then leaves the end of the scene's and the collision manager's lists,
  // so that many obstacles go in linear time.
  while (!FObstacles.empty()) FObstacles.pop_back();
}

void TTerrain::SetDimX(float value) {
  if (value == FDimX) return;
  FDimX = value;
  FGroundPlane.SetWidth(value);
}

void TTerrain::SetDimY(float value) {
  if (value == FDimY) return;
  FDimY = value;
  FGroundPlane.SetHeight(value);
}

void TTerrain::Configure(const TTerrainConfig& config) {
  ClearObstacles();
  FRandomObstaclesCreated = false;

  SetDimX(config.DimX.value_or(FGroundPlane.Width()));
  SetDimY(config.DimY.value_or(FGroundPlane.Height()));
  WrapWalls(config.WallsHeight);

  FSphereDefaults.Orientation = config.SphereOrientation;
  FBoxDefaults.Orientation = config.BoxOrientation;
  AddObstacles(config.ObstacleCount, config.Obstacles);

  FRandomObstacles.reset();
  if (config.RandomObstacles) {
    CheckGridStep("gridstep.x", config.RandomObstacles->GridStepX);
    CheckGridStep("gridstep.y", config.RandomObstacles->GridStepY);
    FRandomObstacles = std::make_unique<TRandomObstaclesDef>(*config.RandomObstacles);
    CreateRandomObstacles();
  }
}

void TTerrain::WrapWalls(float wallsHeight) {
  for (int i = 0; i < FGroundPlane.Count(); ++i) {
    TSceneObject* child = FGroundPlane.Child(i);
    if (child->Kind() != TSceneObjectKind::okCube) continue;
    auto& cube = static_cast<TSceneCube&>(*child);
    const std::string& name = cube.Name();
    if (name == "GLEastWall" || name == "GLWestWall") {
      cube.SetCubeDepth(FDimY);
      cube.SetX(name == "GLEastWall" ? FDimX / 2.0f : -FDimX / 2.0f);
    } else if (name == "GLNorthWall" || name == "GLSouthWall") {
      cube.SetCubeWidth(FDimX);
      cube.SetY(name == "GLNorthWall" ? FDimY / 2.0f : -FDimY / 2.0f);
    } else {
      continue;
    }
    cube.SetCubeHeight(wallsHeight);
    cube.SetZ(wallsHeight / 2.0f);
    auto wall = TSimulatorObject::Create<TObstacleBox>(&FScene, &cube);
    wall->SetIsWall(true);
    FObstacles.push_back(std::move(wall));
  }
}

void TTerrain::AddObstacles(std::int32_t count, const std::vector<TObstacleConfig>& obstacles) {
  int boxes = 0;
  int cylinders = 0;
  int spheres = 0;
  // Every number below the count is gone through, with or without its section: a stop asked
  // for meanwhile is honoured whatever the count.
  auto next = obstacles.begin();
  for (std::int32_t i = 0; i < count; ++i) {
    CheckStop("loading obstacles");
    if (next == obstacles.end() || next->Index != i) continue;
    const TObstacleConfig& o = *next++;
    std::unique_ptr<TObstacle> obstacle;
    if (o.Kind == "cylinder") {
      obstacle = AddCylinder(++cylinders, o.Diameter, o.Height);
    } else if (o.Kind == "box") {
      obstacle = AddBox(++boxes, o.Length, o.Height, o.Width, o.Orientation);
    } else if (o.Kind == "sphere") {
      obstacle = AddSphere(++spheres, o.Diameter1, o.Diameter2, o.Orientation);
    } else {
      continue;
    }
    obstacle->SetPosX(o.PosX);
    obstacle->SetPosY(o.PosY);
    obstacle->SetElevation(o.PosZ);
    obstacle->UpdateName();
    FObstacles.push_back(std::move(obstacle));
  }
}

void TTerrain::AttachObstacle(TObstacle& obstacle, const std::string& glName, bool ellipsoid) {
  TSceneObject& object = obstacle.GLObject();
  object.SetName(glName);
  object.MoveTo(&FGroundPlane);
  // Group 1 is the walls' group: obstacles and walls are never tested against one another.
  if (FCollisionManager)
    object.SetCollision(FCollisionManager, ellipsoid ? TBoundingMode::bmEllipsoid : TBoundingMode::bmCube, 1);
  obstacle.UpdateName();
}

std::unique_ptr<TObstacleBox> TTerrain::AddBox(int index, float length, float height, float width,
                                               float orientation) {
  auto box = TSimulatorObject::Create<TObstacleBox>(&FScene, nullptr);
  AttachObstacle(*box, fmt::format("Box_{:02d}", index), false);
  box->SetLength(length);
  box->SetHeight(height);
  box->SetWidth(width);
  box->SetOrientation(orientation);
  return box;
}

std::unique_ptr<TObstacleCylinder> TTerrain::AddCylinder(int index, float diameter, float height) {
  auto cylinder = TSimulatorObject::Create<TObstacleCylinder>(&FScene, nullptr);
  AttachObstacle(*cylinder, fmt::format("Cylinder_{:02d}", index), false);
  cylinder->SetDiameter(diameter);
  cylinder->SetHeight(height);
  return cylinder;
}

std::unique_ptr<TObstacleSphere> TTerrain::AddSphere(int index, float diameter1, float diameter2,
                                                     float orientation) {
  auto sphere = TSimulatorObject::Create<TObstacleSphere>(&FScene, nullptr);
  AttachObstacle(*sphere, fmt::format("Sphere_{:02d}", index), true);
  sphere->SetDiameter1(diameter1);
  // No second diameter: a round ball (scale 1).
  sphere->SetDiameter2(diameter2 == 0.0f ? sphere->Diameter1() : diameter2);
  sphere->SetOrientation(orientation);
  return sphere;
}

namespace {

// A size left out keeps the shape's own, so that a file without size keys builds the very same scene.
void ApplySize(TObstacleCylinder& cylinder, const TRandomObstacleSize& size) {
  if (size.Diameter) cylinder.SetDiameter(*size.Diameter);
  if (size.Height) cylinder.SetHeight(*size.Height);
}

void ApplySize(TObstacleSphere& sphere, const TRandomObstacleSize& size) {
  if (size.Diameter) sphere.SetDiameter1(*size.Diameter);
  if (size.Diameter2) sphere.SetDiameter2(*size.Diameter2);
}

void ApplySize(TObstacleBox& box, const TRandomObstacleSize& size) {
  if (size.Length) box.SetLength(*size.Length);
  if (size.Width) box.SetWidth(*size.Width);
  if (size.Height) box.SetHeight(*size.Height);
}

} // namespace

template <class T>
void TTerrain::CreateRandom(std::int32_t count, const TRandomObstacleSize& size, std::string_view glPrefix,
                            bool ellipsoid) {
  // Numbers follow the obstacles of the kind already present (the walls count as boxes).
  const int base = CountObstacles<T>();
  for (std::int32_t i = 1; i <= count; ++i) {
    CheckStop("creating random obstacles");
    auto obstacle = TSimulatorObject::Create<T>(&FScene, nullptr);
    AttachObstacle(*obstacle, fmt::format("{}{:02d}", glPrefix, base + i), ellipsoid);
    obstacle->SetVisible(true);
    obstacle->SetIsRandom(true);
    ApplySize(*obstacle, size);
    FObstacles.push_back(std::move(obstacle));
  }
}

void TTerrain::CreateRandomObstacles() {
  if (FRandomObstaclesCreated || !FRandomObstacles) return;
  const TRandomObstaclesDef& def = *FRandomObstacles;
  CreateRandom<TObstacleSphere>(def.SphereCount, def.SphereSize, "GLSphere", true);
  CreateRandom<TObstacleCylinder>(def.CylinderCount, def.CylinderSize, "GLCylinder", false);
  CreateRandom<TObstacleBox>(def.BoxCount, def.BoxSize, "GLBox", false);
  FRandomObstaclesCreated = true;
}

void TTerrain::PlaceRandomObstacles() {
  if (!FRandomObstacles) return;
  TPositionList occupied;
  occupied.reserve(FObstacles.size());
  for (const auto& obstacle : FObstacles)
    if (!obstacle->IsRandom()) occupied.Add({obstacle->PosX(), obstacle->PosY()});

  // Draw order matters for reproducing a layout from a seed: obstacles in list order; for each,
  // x then y per attempt until a node is free, then the orientation when it is drawn.
  const auto drawOrientation = [this](TObstacle& obstacle, float defaultOrientation) {
    if (defaultOrientation != -1.0f) return;
    obstacle.SetTurnAngle(FRandomGenerator->Random() > 0.5 ? 90.0f : 0.0f);
  };
  for (const auto& obstacle : FObstacles) {
    if (!obstacle->IsRandom()) continue;
    CheckStop("placing random obstacles");
    std::optional<TPositionObj> node;
    if (dynamic_cast<TObstacleCylinder*>(obstacle.get())) {
      node = PickFreeNode(FRandomObstacles->CylinderArea, occupied);
    } else if (dynamic_cast<TObstacleSphere*>(obstacle.get())) {
      node = PickFreeNode(FRandomObstacles->SphereArea, occupied);
      if (node) drawOrientation(*obstacle, FSphereDefaults.Orientation);
    } else if (dynamic_cast<TObstacleBox*>(obstacle.get())) {
      node = PickFreeNode(FRandomObstacles->BoxArea, occupied);
      if (node) drawOrientation(*obstacle, FBoxDefaults.Orientation);
    }
    if (node) {
      obstacle->SetPosX(node->X);
      obstacle->SetPosY(node->Y);
    }
    // No place left in its area (or no known kind): the obstacle sits this match out.
    obstacle->SetVisible(node.has_value());
  }
}

std::optional<TPositionObj> TTerrain::PickFreeNode(const TObstacleArea& area, TPositionList& occupied) const {
  if (!FRandomObstacles) return std::nullopt;
  const std::int32_t stepX = FRandomObstacles->GridStepX;
  const std::int32_t stepY = FRandomObstacles->GridStepY;
  if (stepX <= 0 || stepY <= 0) return std::nullopt;
  const std::int64_t nx = LastIndex(area.XMax, area.XMin, stepX);
  const std::int64_t ny = LastIndex(area.YMax, area.YMin, stepY);

  // Drawing only ends on a free node, so first make sure the area still has one: count the
  // taken nodes that lie on this area's grid (those taken since the last look only).
  TPositionList::TAreaCount& count = occupied.CountFor(area, stepX, stepY);
  for (; count.Seen < occupied.FNodes.size(); ++count.Seen) {
    const TPositionObj& node = occupied.FNodes[count.Seen];
    if (NodeIndex(node.X, area.XMin, stepX, nx) >= 0 && NodeIndex(node.Y, area.YMin, stepY, ny) >= 0) ++count.OnGrid;
  }
  // All (nx + 1) x (ny + 1) nodes taken? (Written as a division so that it cannot overflow.)
  if (nx + 1 <= count.OnGrid / (ny + 1)) return std::nullopt;

  for (std::uint32_t attempt = 1;; ++attempt) {
    // An area nearly full takes many draws: a request to stop is heard meanwhile.
    if (attempt % 4096 == 0) CheckStop("placing random obstacles");
    const std::int64_t i = DrawIndex(*FRandomGenerator, nx);
    const std::int64_t j = DrawIndex(*FRandomGenerator, ny);
    const TPositionObj node{static_cast<std::int32_t>(i * stepX + area.XMin),
                            static_cast<std::int32_t>(j * stepY + area.YMin)};
    if (occupied.Add(node)) return node;
  }
}

void TTerrain::CheckStop(std::string_view work) const {
  if (FStopCheck && FStopCheck()) throw Error<ESimulation>(msg::Interrupted, work);
}

// --- TPositionList ---

bool TPositionList::Add(TPositionObj node) {
  if (!FTaken.insert(Key(node)).second) return false;
  FNodes.push_back(node);
  return true;
}

void TPositionList::reserve(std::size_t count) {
  FNodes.reserve(count);
  FTaken.reserve(count);
}

TPositionList::TAreaCount& TPositionList::CountFor(const TObstacleArea& area, std::int32_t stepX, std::int32_t stepY) {
  for (TAreaCount& count : FAreaCounts)
    if (count.Area == area && count.StepX == stepX && count.StepY == stepY) return count;
  FAreaCounts.push_back({area, stepX, stepY, 0, 0});
  return FAreaCounts.back();
}

void TTerrain::ShowAllObstacles() {
  for (const auto& obstacle : FObstacles) obstacle->SetVisible(true);
}

} // namespace zelka
