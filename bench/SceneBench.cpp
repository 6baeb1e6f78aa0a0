// Cost of the scene services on the simulation's hot path: one ray cast per primitive (a
// sensor casts one per ray per candidate object) and one collision check per step.
#include "zelka/core/InitialScene.h"
#include "zelka/core/Scene.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace zelka;

namespace {

// A turned, scaled object under the table frame, and a ray that hits it.
template <class T>
void BM_RayCast(benchmark::State& state) {
  auto scene = CreateInitialScene();
  TSceneObject* plane = scene->FindObject("GLGroundPlane");
  auto* object = scene->Add<T>(plane, "target");
  object->SetPosition(30.0f, 40.0f, 5.0f);
  object->SetUp({0.0f, 0.0f, 1.0f});
  object->SetTurnAngle(30.0f);
  object->SetScale({1.5f, 1.0f, 1.0f});
  if constexpr (std::is_same_v<T, TSceneCube>) object->SetCubeSize(10.0f, 8.0f, 10.0f);
  if constexpr (std::is_same_v<T, TSceneCylinder>) {
    object->SetTopRadius(5.0f);
    object->SetBottomRadius(5.0f);
    object->SetHeight(20.0f);
  }
  if constexpr (std::is_same_v<T, TSceneSphere>) object->SetRadius(5.0f);
  if constexpr (std::is_same_v<T, TScenePlane>) {
    object->SetWidth(20.0f);
    object->SetHeight(20.0f);
  }
  const glm::vec3 target = object->AbsolutePosition();
  const glm::vec3 start = target + glm::vec3(-60.0f, 20.0f, 25.0f);
  const glm::vec3 vector = target - start;
  glm::vec3 hit;
  if (!object->RayCastIntersect(start, vector, &hit)) state.SkipWithError("the benchmark ray misses");
  for (auto _ : state) {
    benchmark::DoNotOptimize(object->RayCastIntersect(start, vector, &hit));
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_RayCast<TSceneCube>)->Name("SceneRayCast/Cube");
BENCHMARK(BM_RayCast<TSceneCylinder>)->Name("SceneRayCast/Cylinder");
BENCHMARK(BM_RayCast<TSceneSphere>)->Name("SceneRayCast/Sphere");
BENCHMARK(BM_RayCast<TScenePlane>)->Name("SceneRayCast/Plane");

// The initial scene with the opponent on the table and 50 obstacles (boxes, cylinders, balls
// in group 1, as the terrain makes them); both robots move every step, as in a match.
void BM_CollisionCheck(benchmark::State& state) {
  auto scene = CreateInitialScene();
  TCollisionManager& manager = scene->CollisionManager();
  TSceneObject* plane = scene->FindObject("GLGroundPlane");
  for (int i = 0; i < 50; ++i) {
    const float x = -90.0f + 20.0f * static_cast<float>(i % 10);
    const float y = -120.0f + 60.0f * static_cast<float>(i / 10);
    TSceneObject* obstacle = nullptr;
    switch (i % 3) {
    case 0: {
      auto* box = scene->Add<TSceneCube>(plane, "box");
      box->SetCubeSize(30.0f, 8.0f, 2.8f);
      box->SetPosition(x, y, 4.0f);
      obstacle = box;
      break;
    }
    case 1: {
      auto* cylinder = scene->Add<TSceneCylinder>(plane, "cylinder");
      cylinder->SetTopRadius(1.4f);
      cylinder->SetBottomRadius(1.4f);
      cylinder->SetHeight(100.0f);
      cylinder->SetPosition(x, y, 50.0f);
      obstacle = cylinder;
      break;
    }
    default: {
      auto* ball = scene->Add<TSceneSphere>(plane, "ball");
      ball->SetRadius(3.0f);
      ball->SetPosition(x, y, 3.0f);
      obstacle = ball;
      break;
    }
    }
    obstacle->SetUp({0.0f, 0.0f, 1.0f});
    obstacle->SetTurnAngle(static_cast<float>((i * 37) % 180));
    obstacle->SetCollision(&manager, i % 3 == 2 ? TBoundingMode::bmEllipsoid : TBoundingMode::bmCube, 1);
  }
  TSceneObject* robot = scene->FindObject("GLRobot");
  TSceneObject* opponent = scene->FindObject("GLOpponent");
  opponent->SetVisible(true);
  opponent->SetPosition(50.0f, 20.0f, -50.0f);
  std::int64_t contacts = 0;
  manager.OnCollision = [&](TCollisionManager*, TSceneObject*, TSceneObject*) { ++contacts; };
  float heading = 0.0f;
  for (auto _ : state) {
    heading += 0.5f;
    if (heading >= 360.0f) heading -= 360.0f;
    robot->SetTurnAngle(heading);
    opponent->SetTurnAngle(-heading);
    manager.CheckCollisions();
  }
  state.counters["contacts/check"] = benchmark::Counter(static_cast<double>(contacts) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CollisionCheck)->Name("SceneCollisionCheck/TwoRobots50Obstacles");

} // namespace
