// The desktop program's fast simulation mode on the benchmark arena (bench.sdf, one 600-second
// match), against the very same match played by the engine alone, in the same process.
//
//   FastModeRun   one iteration is one Start of the real main window in fast mode ("-no3D"),
//                 which returns when the run has ended: the fixed steps, the event queue
//                 serviced every few milliseconds, the console lines, the end-of-run refreshes.
//                 Before each iteration (untimed) the window's own engine plays the same match
//                 in a bare loop, the loop of the headless runner. Counters: engine_alone_ms
//                 (mean of the bare loops) and ratio (fast mode / engine alone).
//
// Both use the fixed seed 1, so both play the identical match. The window runs on Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise. bench/fast_mode.sh compares the two whole
// programs instead, start-up and exit included.
#include "zelka/core/BatchRun.h"
#include "Console.h"
#include "MainForm.h"
#include "zelka/core/Simulation.h"

#include <QAction>
#include <QElapsedTimer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace zelka;

double PlayEngineAlone(TMainForm& form) {
  TSimulation& s = form.Simulation();
  const auto begin = std::chrono::steady_clock::now();
  s.Start(form.BatchRun().RunIndex(), form.BatchRun().IsLastRun());
  while (s.Running()) s.Step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

void FastModeRun(benchmark::State& state) {
  TMainFormOptions options;
  options.ProgramDir = QStringLiteral(ZELKA_BIN_DIR);
  options.Arguments = {options.ProgramDir + QStringLiteral("/zelka"), options.ProgramDir + QStringLiteral("/bench.sdf"),
                       QStringLiteral("-no3D"), QStringLiteral("--seed=1")};
  TMainForm form(options); // no settings file: nothing of the user's is read or written
  form.show();
  QElapsedTimer waited;
  waited.start();
  while (!form.Console->toPlainText().contains(QStringLiteral("Simulator ready.")) && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!form.Console->toPlainText().contains(QStringLiteral("Simulator ready."))) {
    state.SkipWithError("the window did not load bench.sdf");
    return;
  }
  double engineAlone = 0.0, fastMode = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    engineAlone += PlayEngineAlone(form);
    state.ResumeTiming();
    QElapsedTimer run;
    run.start();
    form.ExecuteAction(form.actCtrlStart);
    fastMode += static_cast<double>(run.nsecsElapsed()) * 1e-6;
    if (form.Simulation().Running()) state.SkipWithError("Start returned before the run ended");
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_alone_ms"] = engineAlone / n;
  state.counters["ratio"] = fastMode / engineAlone;
}
BENCHMARK(FastModeRun)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TZelkaApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
