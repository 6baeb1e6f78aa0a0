// What the less perfect world costs: the benchmark arena (bench.sdf, eight sensors, 30
// obstacles) played for whole matches in four set-ups, the cost per step compared.
//
//   setup 0   bench.sdf as it is: the infrared sensor plugin, no noise
//   setup 1   a lookup table on every sensor instead of the plugin, no noise
//   setup 2   every noise key on (lookup points' noise, gauss, relative, dropout on every
//             sensor, noisy and biased wheels) with amplitudes too small to change a value:
//             every draw and every computation made, on the path of setup 1. Against setup 1
//             this is the cost of the noise itself.
//   setup 3   the same with real amplitudes: the robot takes other paths
//   setup 4   setup 3 with solid obstacles
//
// Counter cpu_us_per_step: this thread's CPU microseconds per simulation step, over eight whole
// matches of 600 simulated seconds (eight layouts and start poses of the seed).
#include "zelka/core/BatchRun.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace zelka;

const std::string BinDir = ZELKA_BIN_DIR;

// CPU time of this thread in seconds: the machine may be shared.
double ThreadSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string WriteArena(const std::string& text, int setup) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zelka-bench-" + std::to_string(::getpid()) + "-" + std::to_string(setup) + ".sdf"))
                               .string();
  std::ofstream(path) << text;
  return path;
}

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("bench.sdf no longer holds \"" + what + "\"");
  return text.replace(at, what.size(), by);
}

const std::string Lookup = "lookup = 16 98 0; 20 85 0; 25 73 0; 30 64 0; 35 57 0; 40 51 0";

// The noise keys: on every sensor and on the wheels, each noise scaled by amplitude.
std::string NoiseKeys(double amplitude) {
  return fmt::format("lookup = 16 98 {0}; 20 85 {0}; 25 73 {0}; 30 64 {0}; 35 57 {0}; 40 51 {0}\n"
                     "noise.gauss = {1}\nnoise.relative = {0}\nnoise.dropout = {2}",
                     0.05 * amplitude, 2.0 * amplitude, 0.01 * amplitude);
}
std::string MotorKeys(double amplitude) {
  return fmt::format("accelmax = 4\nmotor.noise = {}\nmotor.bias.left = {}\nmotor.bias.right = {}", 0.03 * amplitude,
                     -0.02 * amplitude, 0.01 * amplitude);
}

// bench.sdf turned into the set-up asked for, written to a private file (the controller
// library named by its absolute path).
std::string ArenaFile(int setup) {
  std::ifstream in(BinDir + "/bench.sdf");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = Replaced(buffer.str(), "dllpath = ./avoider.so", "dllpath = " + BinDir + "/avoider.so");
  if (setup == 0) return WriteArena(text, setup);
  // From here on a lookup table close to the plugin's curve stands in for it.
  const double amplitude = setup == 1 ? 0.0 : setup == 2 ? 1e-9 : 1.0;
  text = Replaced(text, "plugin = ./ir_sensor.so", setup == 1 ? Lookup : NoiseKeys(amplitude));
  if (setup >= 2) text = Replaced(text, "accelmax = 4", MotorKeys(amplitude));
  if (setup == 4) text = Replaced(text, "collisionstops = 0", "collisionstops = 0\nsolidobstacles = 1");
  return WriteArena(text, setup);
}

void Arena(benchmark::State& state) {
  const std::string path = ArenaFile(static_cast<int>(state.range(0)));
  std::unique_ptr<TScene> scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  simulation.RandomGenerator().UseFixedSeed(1);
  TBatchRun batch;
  TSimulationRunner runner(simulation, batch);
  runner.LoadConfiguration(path);
  std::filesystem::remove(path);

  // A noisy robot takes another path than a noiseless one, and the cost of a step depends on
  // what the sensors see there: each iteration plays the same eight layouts and start poses
  // (runs 1 to 8 of the seed), so that the paths' costs average out.
  long steps = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    const double begin = ThreadSeconds();
    for (int run = 1; run <= 8; ++run) {
      simulation.Start(run, run == 8);
      while (simulation.Running()) {
        simulation.Step();
        ++steps;
      }
    }
    cpu += ThreadSeconds() - begin;
  }
  state.counters["cpu_us_per_step"] = cpu * 1e6 / static_cast<double>(steps);
}
BENCHMARK(Arena)
    ->ArgName("setup")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
