// The whole-run benchmark: the benchmark arena (bench.sdf: eight sensors, 30 obstacles, 5 ms
// steps, one 600-second match) played the way the fast simulation mode plays it.
//
//   WholeMatch   one complete match per iteration; counters: simulated seconds per wall-clock
//                second (real-time factor) and per second of this thread's CPU time (the figure
//                for one core on a shared machine), steps per second likewise, resident memory
//                after the first 60 simulated seconds and at the end of the match (kB).
//   Step         single steps of a running match (a new match starts when one ends).
//   StepWith     the same with one of the robot's rates or its Step entry point: 0 the arena as it
//                is, 1 sensors refreshing every 38 ms, 2 the controller deciding every 20 ms, 3 the
//                Step sample controller in place of the avoider (another behaviour: other paths).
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
#include <fstream>
#include <iterator>
#include <ctime>
#include <memory>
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

// The arena's definition with one text replaced, written beside the temporary files.
std::string ArenaWith(const std::string& from, const std::string& to) {
  std::ifstream in(Arena);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The plugins stay where the arena names them from.
  for (const char* plugin : {"./avoider.so"})
    if (const auto at = text.find(plugin); at != std::string::npos)
      text.replace(at, std::string(plugin).size(), std::string(ZELKA_BIN_DIR) + "/" + (plugin + 2));
  if (const auto at = text.find(from); !from.empty() && at != std::string::npos) text.replace(at, from.size(), to);
  const std::string path = "/tmp/zelka_bench_arena_" + std::to_string(::getpid()) + ".sdf";
  std::ofstream(path) << text;
  return path;
}

// The engine on the initial scene, loaded with the arena, the console discarded.
struct TArena {
  explicit TArena(const std::string& definition = Arena) {
    RandomGenerator().Seed(1);
    RandomGenerator().SetFixedSeed(1);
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

void Step(benchmark::State& state) {
  TArena arena;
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
BENCHMARK(Step)->Unit(benchmark::kMicrosecond);

void StepWith(benchmark::State& state) {
  static const std::pair<const char*, const char*> variants[] = {
      {"", ""},
      {"[sensor-profile.ir]\n", "[sensor-profile.ir]\nperiod = 38\n"},
      {"[robot.controller]\n", "[robot.controller]\nperiod = 20\n"},
      {"/avoider.so", "/step_avoider.so"},
  };
  const auto& [from, to] = variants[state.range(0)];
  const std::string path = ArenaWith(from, to);
  TArena arena(path);
  std::remove(path.c_str());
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
BENCHMARK(StepWith)->Unit(benchmark::kMicrosecond)->DenseRange(0, 3);

} // namespace
