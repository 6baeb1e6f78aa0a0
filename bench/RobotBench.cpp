// The robot's share of one simulation step: reading eight distance sensors in an arena of 30
// obstacles (plus the four walls), and the motion step.
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Terrain.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>

#include <memory>
#include <string>

using namespace zelka;

namespace {

// 30 obstacles on a 5 x 6 grid over the table (boxes, cylinders and balls in turn) and a robot
// with eight sensors around its body, 60 units of reach each.
// With noisy set, every sensor reads through a lookup table with noise, gauss, relative and
// dropout noise on its readings, and the wheels are noisy and biased.
std::string ArenaDefinition(bool noisy = false) {
  std::string text = "[robot]\n";
  if (noisy) text += "motor.noise=0.03\nmotor.bias.left=-0.02\nmotor.bias.right=0.01\n";
  text += "[robot.sensors]\ncount=8\n[sensor-profile.default]\nfarclip=60\n";
  if (noisy)
    text += "lookup=0 255 0.02; 15 160 0.03; 30 90 0.05; 45 50 0.08; 60 20 0.1\n"
            "noise.gauss=2\nnoise.relative=0.02\nnoise.dropout=0.01\n";
  const int angles[8] = {0, 30, -30, 60, -60, 90, -90, 180};
  for (int i = 0; i < 8; ++i) {
    const double radians = angles[i] * 3.14159265358979 / 180.0;
    text += fmt::format("[robot.sensor.{}]\npos.x={:.3f}\npos.z={:.3f}\nrot.y={}\n", i, 21.0 * std::cos(radians),
                        -21.0 * std::sin(radians), angles[i]);
  }
  text += "[obstacles]\ncount=30\n";
  const char* kinds[3] = {"box", "cylinder", "sphere"};
  for (int i = 0; i < 30; ++i) {
    const int column = i % 5, row = i / 5;
    text += fmt::format("[obstacle.{}]\ntype={}\npos.x={}\npos.y={}\nlength=20\nwidth=6\nheight=30\ndiameter=8\n"
                        "diameter1=10\n",
                        i, kinds[i % 3], -80 + column * 40, -125 + row * 50);
  }
  return text;
}

class TArena {
public:
  explicit TArena(bool noisy = false) {
    const TDefinitionFile file(TIniFile::FromText(ArenaDefinition(noisy), "arena.sdf"));
    Terrain.LoadFromDefinition(file);
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->LoadFromDefinition(file);
    for (const auto& obstacle : Terrain.ObstacleList()) Robot->DetectableObjects().push_back(obstacle.get());
    // Between two rows of obstacles, facing a box.
    Robot->SetAttitude({-60.0f, -100.0f, 0.0f});
    Robot->Prepare("");
  }

  std::unique_ptr<TScene> Scene = CreateInitialScene();
  TTerrain Terrain{static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), &Scene->CollisionManager()};
  std::unique_ptr<TRobot> Robot;
};

void BM_ReadSensors(benchmark::State& state) {
  TArena arena;
  arena.Robot->ReadSensors(); // warm up: first sample, cached matrices
  for (auto _ : state) {
    arena.Robot->ReadSensors();
    benchmark::DoNotOptimize(arena.Robot->SensorValue(0));
  }
  state.counters["hits"] = [&] {
    int hits = 0;
    for (int i = 0; i < arena.Robot->SensorCount(); ++i) hits += arena.Robot->SensorValue(i) > 0.0f;
    return hits;
  }();
}
BENCHMARK(BM_ReadSensors);

// The robot turning on the spot, so every iteration sees the arena from another heading and
// the body's matrices are recomputed as in a running match.
// Argument 1: noisy sensors (lookup table and noise on every sensor).
void BM_ReadSensorsTurning(benchmark::State& state) {
  TArena arena(state.range(0) != 0);
  float heading = 0.0f;
  for (auto _ : state) {
    heading = heading >= 180.0f ? -173.0f : heading + 7.0f;
    arena.Robot->SetHeading(heading);
    arena.Robot->ReadSensors();
    benchmark::DoNotOptimize(arena.Robot->SensorValue(0));
  }
}
BENCHMARK(BM_ReadSensorsTurning)->ArgName("noisy")->Arg(0)->Arg(1);

// Argument 1: noisy and biased wheels.
void BM_Move(benchmark::State& state) {
  TArena arena(state.range(0) != 0);
  arena.Robot->SetLeftSpeed(0.3f);
  arena.Robot->SetRightSpeed(0.35f);
  for (auto _ : state) {
    arena.Robot->Move(0.005, 0.0);
    benchmark::DoNotOptimize(arena.Robot->X());
  }
}
BENCHMARK(BM_Move)->ArgName("noisy")->Arg(0)->Arg(1);

} // namespace
