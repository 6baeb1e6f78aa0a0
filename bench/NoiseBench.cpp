// What the less perfect world costs: the benchmark arena (bench.sdf, eight sensors, 30
// obstacles) played for whole matches in four set-ups, the cost per step compared.
//
//   Arena/plugin         bench.sdf as it is: the infrared sensor plugin, no noise
//   Arena/lookup         a lookup table on every sensor instead of the plugin, no noise
//   Arena/noisy          the lookup table with its noise, gauss, relative and dropout noise
//                        on every sensor, noisy and biased wheels
//   Arena/noisy_solid    the same with solid obstacles
//
// Counter us_per_step: wall-clock microseconds per simulation step over the whole match.
#include "BatchRun.h"
#include "InitialScene.h"
#include "Random.h"
#include "Scene.h"
#include "Simulation.h"
#include "SimulationRunner.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace zelka;

const std::string BinDir = ZELKA_BIN_DIR;

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("bench.sdf no longer holds \"" + what + "\"");
  return text.replace(at, what.size(), by);
}

// bench.sdf turned into the set-up asked for, written to a private file (the controller
// library named by its absolute path).
std::string ArenaFile(int setup) {
  std::ifstream in(BinDir + "/bench.sdf");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = Replaced(buffer.str(), "dllpath = ./avoider.so", "dllpath = " + BinDir + "/avoider.so");
  if (setup >= 1)
    text = Replaced(text, "plugin = ./ir_sensor.so",
                    "lookup = 16 98 0; 20 85 0; 25 73 0; 30 64 0; 35 57 0; 40 51 0");
  if (setup >= 2) {
    text = Replaced(text, "lookup = 16 98 0; 20 85 0; 25 73 0; 30 64 0; 35 57 0; 40 51 0",
                    "lookup = 16 98 0.03; 20 85 0.04; 25 73 0.05; 30 64 0.06; 35 57 0.08; 40 51 0.1\n"
                    "noise.gauss = 2\nnoise.relative = 0.02\nnoise.dropout = 0.01");
    text = Replaced(text, "accelmax = 4", "accelmax = 4\nmotor.noise = 0.03\nmotor.bias.left = -0.02\nmotor.bias.right = 0.01");
  }
  if (setup >= 3) text = Replaced(text, "collisionstops = 0", "collisionstops = 0\nsolidobstacles = 1");
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zelka-bench-" + std::to_string(::getpid()) + "-" + std::to_string(setup) + ".sdf"))
                               .string();
  std::ofstream(path) << text;
  return path;
}

void Arena(benchmark::State& state) {
  const std::string path = ArenaFile(static_cast<int>(state.range(0)));
  RandomGenerator().Seed(1);
  RandomGenerator().SetFixedSeed(1);
  std::unique_ptr<TScene> scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  TBatchRun batch;
  TSimulationRunner runner(simulation, batch);
  runner.LoadConfiguration(path);
  std::filesystem::remove(path);

  long steps = 0;
  double wall = 0.0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    simulation.Start(1, true);
    while (simulation.Running()) {
      simulation.Step();
      ++steps;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["us_per_step"] = wall * 1e6 / static_cast<double>(steps);
}
BENCHMARK(Arena)
    ->ArgName("setup")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
