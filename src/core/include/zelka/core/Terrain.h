// The playing field: the table (ground plane), its four walls, the obstacles of the definition
// file and the randomly placed obstacles. Obstacles are children of the ground plane, so their
// positions are table coordinates (x east, y north, z up).
#pragma once

#include "Config.h"
#include "Random.h"
#include "SimulationTypes.h"
#include "SimulatorObjects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelka {

class TCollisionManager;
class TSceneCube;
class TSceneCylinder;
class TSceneSphere;
class TScenePlane;

// Nearest integer, halves to the even neighbour.
std::int32_t RoundToInt(double value);

// An obstacle or a wall. Its scene object is a child of the ground plane.
class TObstacle : public TSimulatorObject {
public:
  using TSimulatorObject::TSimulatorObject;

  // Height of the obstacle's bottom above the table, rounded to an integer.
  virtual std::int32_t GetElevation() const = 0;
  virtual void SetElevation(std::int32_t elevation) = 0;

  bool IsRandom() const { return FIsRandom; }
  void SetIsRandom(bool value) { FIsRandom = value; }

  bool Visible() const;
  void SetVisible(bool value);

  // Table position of the centre, rounded to integers (halves to even); writes set it exactly.
  std::int32_t PosX() const;
  std::int32_t PosY() const;
  void SetPosX(std::int32_t x);
  void SetPosY(std::int32_t y);

  // Re-derives Name from the scene object's name (used once the terrain has named it).
  void UpdateName();

private:
  bool FIsRandom = false;
};

// A box (also the walls). Length runs along table x and Width along table y at orientation 0.
class TObstacleBox : public TObstacle {
public:
  using TObstacle::TObstacle;

  TSceneObject* DoCreateGLObject(TScene& scene) override;
  std::string GetTypeName() const override { return "box"; }
  std::int32_t GetElevation() const override;
  void SetElevation(std::int32_t elevation) override;

  bool IsWall() const { return FIsWall; }
  void SetIsWall(bool value) { FIsWall = value; }

  float Length() const;
  void SetLength(float value);
  float Width() const;
  void SetWidth(float value);
  float Height() const;
  // Keeps the bottom where it is.
  void SetHeight(float value);
  float Orientation() const;
  void SetOrientation(float degrees);

  TSceneCube& Cube() const;

private:
  bool FIsWall = false;
};

// An upright cylinder ("tree").
class TObstacleCylinder : public TObstacle {
public:
  using TObstacle::TObstacle;

  TSceneObject* DoCreateGLObject(TScene& scene) override;
  std::string GetTypeName() const override { return "cylinder"; }
  std::int32_t GetElevation() const override;
  void SetElevation(std::int32_t elevation) override;

  float Diameter() const;
  // Sets both radii to half the value.
  void SetDiameter(float value);
  float Height() const;
  // Keeps the bottom where it is.
  void SetHeight(float value);

  TSceneCylinder& Cylinder() const;
};

// A ball, possibly stretched along table y (at orientation 0). Touching it is harmless.
class TObstacleSphere : public TObstacle {
public:
  using TObstacle::TObstacle;

  TSceneObject* DoCreateGLObject(TScene& scene) override;
  bool IsHarmless() const override { return true; }
  std::string GetTypeName() const override { return "sphere"; }
  std::int32_t GetElevation() const override;
  void SetElevation(std::int32_t elevation) override;

  float Diameter1() const;
  // Sets the radius and puts the ball on the table (elevation 0).
  void SetDiameter1(float value);
  // Diameter1 times the scale along the local x axis (table y at orientation 0).
  float Diameter2() const;
  void SetDiameter2(float value);
  float Orientation() const;
  void SetOrientation(float degrees);

  TSceneSphere& Sphere() const;
};

// A node of the placement grid.
struct TPositionObj {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  bool operator==(const TPositionObj&) const = default;
};

// Nodes taken on the placement grid, each once, in the order taken. A hash set answers "taken?"
// and each area's count of taken nodes is brought up to date from where it was last looked at,
// so that placing many random obstacles takes linear time.
class TPositionList {
public:
  // False when the node was taken already.
  bool Add(TPositionObj node);
  bool Contains(TPositionObj node) const { return FTaken.contains(Key(node)); }
  std::size_t size() const { return FNodes.size(); }
  const std::vector<TPositionObj>& Nodes() const { return FNodes; }
  void reserve(std::size_t count);

private:
  friend class TTerrain;
  struct TAreaCount {
    TObstacleArea Area;
    std::int32_t StepX = 0, StepY = 0;
    std::size_t Seen = 0;   // nodes of FNodes looked at
    std::int64_t OnGrid = 0; // of those, the ones on the area's grid
  };
  static std::uint64_t Key(TPositionObj node) {
    return (std::uint64_t{static_cast<std::uint32_t>(node.X)} << 32) | static_cast<std::uint32_t>(node.Y);
  }
  TAreaCount& CountFor(const TObstacleArea& area, std::int32_t stepX, std::int32_t stepY);

  std::vector<TPositionObj> FNodes;
  std::unordered_set<std::uint64_t> FTaken;
  std::vector<TAreaCount> FAreaCounts;
};

class TTerrain {
public:
  using TObstacleList = std::vector<std::unique_ptr<TObstacle>>;

  // collisionManager may be null: obstacles then get no collision behaviour.
  TTerrain(TScenePlane& groundPlane, TCollisionManager* collisionManager);
  ~TTerrain();
  TTerrain(const TTerrain&) = delete;
  TTerrain& operator=(const TTerrain&) = delete;

  // Builds everything from the configuration: table size, walls, defaults, obstacles, random
  // obstacles.
  //   Throws ESimulation (msg::InvalidGridStep) for a random obstacles' grid step of 0 or less.
  void Configure(const TTerrainConfig& config);
  // Configure with what the file says.
  void LoadFromDefinition(const TDefinitionFile& file) { Configure(ReadTerrainConfig(file)); }

  // New obstacles of the kind's default shape, named "Box_%.2d" etc., children of the ground
  // plane, registered for collisions, sized. Not added to the list.
  std::unique_ptr<TObstacleBox> AddBox(int index, float length, float height, float width, float orientation);
  std::unique_ptr<TObstacleCylinder> AddCylinder(int index, float diameter, float height);
  std::unique_ptr<TObstacleSphere> AddSphere(int index, float diameter1, float diameter2, float orientation);

  // Creates the random obstacles of the current definition once (spheres, cylinders, boxes).
  void CreateRandomObstacles();
  // Draws new grid nodes (and orientations) for all random obstacles. One that finds no free
  // node in its area is hidden.
  void PlaceRandomObstacles();
  // Draws a free node of the area and marks it occupied; nothing when the area has none left.
  std::optional<TPositionObj> PickFreeNode(const TObstacleArea& area, TPositionList& occupied) const;

  // Long loops (obstacle lists, random placement) ask this now and then and give up with
  // ESimulation "Interrupted while ..." when it says yes (a program asked to stop).
  void SetStopCheck(std::function<bool()> check) { FStopCheck = std::move(check); }

  // The generator the random placement draws from (not owned; the simulation's). A terrain
  // alone draws from one of its own.
  void SetRandomGenerator(TRandomGenerator& generator) { FRandomGenerator = &generator; }
  TRandomGenerator& RandomGenerator() const { return *FRandomGenerator; }

  // Makes every obstacle visible again (swallowed balls come back at each match start).
  void ShowAllObstacles();

  std::size_t ObstacleCount() const { return FObstacles.size(); }
  TObstacle& Obstacles(std::size_t index) const { return *FObstacles.at(index); }
  const TObstacleList& ObstacleList() const { return FObstacles; }
  // Members of class T or derived from it (the walls count as boxes).
  template <class T>
  int CountObstacles() const {
    int count = 0;
    for (const auto& obstacle : FObstacles)
      if (dynamic_cast<const T*>(obstacle.get())) ++count;
    return count;
  }

  float DimX() const { return FDimX; }
  float DimY() const { return FDimY; }
  const TSphereDefaults& SphereDefaults() const { return FSphereDefaults; }
  const TBoxDefaults& BoxDefaults() const { return FBoxDefaults; }
  // The random obstacle definition of the last load; null when it has none.
  const TRandomObstaclesDef* RandomObstacles() const { return FRandomObstacles.get(); }
  bool RandomObstaclesCreated() const { return FRandomObstaclesCreated; }
  TScenePlane& GroundPlane() const { return FGroundPlane; }
  TCollisionManager* CollisionManager() const { return FCollisionManager; }
  TScene& Scene() const { return FScene; }

private:
  void SetDimX(float value);
  void SetDimY(float value);
  void ClearObstacles();
  void CheckStop(std::string_view work) const;
  void WrapWalls(float wallsHeight);
  void AddObstacles(std::int32_t count, const std::vector<TObstacleConfig>& obstacles);
  // Names the new obstacle's scene object, hangs it under the plane and registers it.
  void AttachObstacle(TObstacle& obstacle, const std::string& glName, bool ellipsoid);
  template <class T>
  void CreateRandom(std::int32_t count, const TRandomObstacleSize& size, std::string_view glPrefix, bool ellipsoid);

  TSphereDefaults FSphereDefaults;
  TBoxDefaults FBoxDefaults;
  TCollisionManager* FCollisionManager;
  TScenePlane& FGroundPlane;
  TObstacleList FObstacles;
  bool FRandomObstaclesCreated = false;
  std::unique_ptr<TRandomObstaclesDef> FRandomObstacles;
  TScene& FScene;
  std::function<bool()> FStopCheck;
  TRandomGenerator FOwnGenerator;
  TRandomGenerator* FRandomGenerator = &FOwnGenerator;
  float FDimX = 0.0f;
  float FDimY = 0.0f;
};

} // namespace zelka
