// The whole-run benchmark: the benchmark arena (bench.sdf: eight sensors, 30 obstacles, 5 ms
// steps, one 600-second match) played the way the fast simulation mode plays it.
//
//   WholeMatch   one complete match per iteration; counters: simulated seconds per wall-clock
//                second (real-time factor) and per second of this thread's CPU time (the figure
//                for one core on a shared machine), steps per second likewise, resident memory
//                after the first 60 simulated seconds and at the end of the match (kB).
//   Step         single steps of a running match (a new match starts when one ends).
//   StepAmongCylinders/N  the same steps with the arena's obstacles replaced by N cylinders spread
//                over the table 13 units apart, the robot among them: what a step costs in a
//                crowd the sensors mostly cannot see (compare N = 300 with Step's 30 obstacles).
//   StepWith/KEY single steps of the arena with one key added (all_robot_keys: every wheel and
//                encoder key; step_sample: the Step sample controller in place of the avoider,
//                another behaviour and so other paths), to tell what each costs per step.
//
// bench/whole_run.sh measures the same arena through the zelka-run program itself.
#include "zelka/core/BatchRun.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace zelka;

const std::string Arena = std::string(ZELKA_BIN_DIR) + "/bench.sdf";

// Resident set size of the process now, in kB.
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// CPU time of this thread in seconds: the figure for "one core", whatever else runs.
double ThreadSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The engine on the initial scene, loaded with the arena (or another definition), the console
// discarded.
struct TArena {
  explicit TArena(const std::string& definition = Arena) {
    Simulation.RandomGenerator().UseFixedSeed(1);
    Runner.LoadConfiguration(definition);
  }
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  TSimulation Simulation{Scene.get(), &Scene->CollisionManager()};
  TBatchRun Batch;
  TSimulationRunner Runner{Simulation, Batch};
};

void WholeMatch(benchmark::State& state) {
  TArena arena;
  TSimulation& s = arena.Simulation;
  long steps = 0;
  double simulated = 0.0, wall = 0.0, cpu = 0.0;
  long residentAfter60 = 0, residentAtEnd = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = ThreadSeconds();
    s.Start(1, true);
    while (s.Running()) {
      s.Step();
      ++steps;
      if (steps == 12'000) residentAfter60 = ResidentKilobytes();
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cpu += ThreadSeconds() - cpuBegin;
    simulated += s.TimeToLive();
    residentAtEnd = ResidentKilobytes();
  }
  state.counters["realtime_factor"] = simulated / wall;
  state.counters["realtime_factor_cpu"] = simulated / cpu;
  state.counters["steps_per_s"] = static_cast<double>(steps) / wall;
  state.counters["steps_per_cpu_s"] = static_cast<double>(steps) / cpu;
  state.counters["rss_60s_kB"] = static_cast<double>(residentAfter60);
  state.counters["rss_end_kB"] = static_cast<double>(residentAtEnd);
}
BENCHMARK(WholeMatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Single steps of the arena's running match for as long as the benchmark asks (a new match starts,
// off the clock, when one ends).
void StepArena(benchmark::State& state, const std::string& definition) {
  TArena arena(definition);
  TSimulation& s = arena.Simulation;
  for (auto _ : state) {
    if (!s.Running()) {
      state.PauseTiming();
      s.Start(1, true);
      state.ResumeTiming();
    }
    s.Step();
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  s.Stop(TStopReason::srAbortedByUser);
}

void Step(benchmark::State& state) { StepArena(state, Arena); }
BENCHMARK(Step)->Unit(benchmark::kMicrosecond);

// The arena with its obstacles replaced by `count` cylinders (6 across, 20 high) on a 13-unit
// grid over the 210 x 300 table, row by row from the robot's start side, so that the robot
// starts among them. Written beside bench.sdf (its plugins are named relative to it) under a
// name of this process, removed on destruction. The sections written first win over the
// arena's own (only the first of duplicate sections is read), and its random obstacles are all
// set to none.
class TCylinderArena {
public:
  explicit TCylinderArena(int count)
      : FPath(std::string(ZELKA_BIN_DIR) + "/bench-cylinders-" + std::to_string(::getpid()) + ".sdf") {
    std::ostringstream text;
    text << "[obstacles]\ncount = " << count << "\n";
    for (const char* kind : {"cylinder", "sphere", "box"}) text << "[obstacles.random." << kind << "]\ncount = 0\n";
    int placed = 0;
    for (int row = 0; row < 23 && placed < count; ++row)
      for (int column = 0; column < 16 && placed < count; ++column, ++placed)
        text << "[obstacle." << placed << "]\ntype = cylinder\npos.x = " << -97 + 13 * column
             << "\npos.y = " << -143 + 13 * row << "\ndiameter = 6\nheight = 20\n";
    std::ifstream arena(Arena);
    text << arena.rdbuf();
    std::ofstream(FPath) << text.str();
  }
  ~TCylinderArena() { std::filesystem::remove(FPath); }
  TCylinderArena(const TCylinderArena&) = delete;
  TCylinderArena& operator=(const TCylinderArena&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

void StepAmongCylinders(benchmark::State& state) {
  const TCylinderArena definition(static_cast<int>(state.range(0)));
  StepArena(state, definition.Path());
}
BENCHMARK(StepAmongCylinders)->ArgName("cylinders")->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);

// The arena with one text replaced (the first occurrence), written to a folder of its own; the
// plugins are named by their full paths there.
std::string ArenaWith(const std::string& from, const std::string& to) {
  std::ifstream in(Arena);
  std::stringstream text;
  text << in.rdbuf();
  std::string definition = text.str();
  for (std::size_t at = 0; (at = definition.find("= ./", at)) != std::string::npos;)
    definition.replace(at, 4, "= " + std::string(ZELKA_BIN_DIR) + "/");
  if (const std::size_t at = definition.find(from); !from.empty() && at != std::string::npos)
    definition.replace(at, from.size(), to);
  std::string folder = "/tmp/zelka-bench-XXXXXX";
  if (!::mkdtemp(folder.data())) return Arena;
  const std::string path = folder + "/arena.sdf";
  std::ofstream(path) << definition;
  return path;
}

void StepWith(benchmark::State& state, const std::string& from, const std::string& to) {
  const std::string definition = ArenaWith(from, to);
  StepArena(state, definition);
  if (definition != Arena) {
    std::remove(definition.c_str());
    std::remove(definition.substr(0, definition.rfind('/')).c_str());
  }
}

// A key added under [robot].
#define ZELKA_ROBOT_KEY(name, lines)                                                                               \
  BENCHMARK_CAPTURE(StepWith, name, std::string("[robot]\n"), std::string("[robot]\n") + (lines))                  \
      ->Unit(benchmark::kMicrosecond)
BENCHMARK_CAPTURE(StepWith, none, std::string(), std::string())->Unit(benchmark::kMicrosecond);
ZELKA_ROBOT_KEY(motor_deadband, "motor.deadband = 0.05\n");
ZELKA_ROBOT_KEY(wheelbase, "wheelbase = 30\n");
ZELKA_ROBOT_KEY(axle_x, "axle.x = -5\n");
ZELKA_ROBOT_KEY(encoder_resolution, "encoder.resolution = 100\n");
ZELKA_ROBOT_KEY(odometry_noise, "odometry.noise = 0.02\n");
ZELKA_ROBOT_KEY(odometry_slip, "odometry.slip = 0.02\n");
ZELKA_ROBOT_KEY(all_robot_keys, "motor.deadband = 0.05\nwheelbase = 30\naxle.x = -5\nencoder.resolution = 100\n"
                                "odometry.noise = 0.02\nodometry.slip = 0.02\n");
BENCHMARK_CAPTURE(StepWith, sensor_period, std::string("[sensor-profile.ir]\n"),
                  std::string("[sensor-profile.ir]\nperiod = 38\n"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StepWith, controller_period, std::string("[robot.controller]\n"),
                  std::string("[robot.controller]\nperiod = 20\n"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StepWith, step_sample, std::string("/avoider.so"), std::string("/step_avoider.so"))
    ->Unit(benchmark::kMicrosecond);

} // namespace
