#include "SimulationRunner.h"

#include "BatchRun.h"
#include "DefinitionFiles.h"
#include "Random.h"
#include "Scene.h"
#include "FileLookup.h"
#include "SimErrors.h"
#include "Simulation.h"
#include "Terrain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace zelka {

namespace {

// Moves the scene's update bracket out of the way also when a step fails.
class TSceneUpdate {
public:
  explicit TSceneUpdate(TScene& scene) : FScene(scene) { FScene.BeginUpdate(); }
  ~TSceneUpdate() { FScene.EndUpdate(); }
  TSceneUpdate(const TSceneUpdate&) = delete;
  TSceneUpdate& operator=(const TSceneUpdate&) = delete;

private:
  TScene& FScene;
};

} // namespace

std::string InstalledExamplesFolder(const std::string& programFolder) {
  return (std::filesystem::path(programFolder) / ZELKA_EXAMPLES_FROM_PROGRAMS).lexically_normal().string();
}

std::string DefinitionPathFor(const std::string& name, const std::string& programFolder) {
  if (std::filesystem::path(name).has_parent_path()) return name;
  return FindFromWorkingFolderThen(name, {programFolder, InstalledExamplesFolder(programFolder)}).value_or(name);
}

std::string DefinitionToLoad(const std::string& name, const std::string& programFolder) {
  if (!name.empty()) return DefinitionPathFor(name, programFolder);
  namespace fs = std::filesystem;
  const fs::path beside = fs::path(programFolder) / "default.sdf";
  const fs::path installed = fs::path(InstalledExamplesFolder(programFolder)) / "default.sdf";
  std::error_code error;
  return (!fs::exists(beside, error) && fs::exists(installed, error) ? installed : beside).string();
}

std::string ConsoleBanner(std::string_view title) {
  const std::string rule(70, '-');
  return fmt::format("\r\n{}\r\n{}\r\n{}", rule, title, rule);
}

std::string FormatConsoleText(std::string_view prefix, std::string_view text) {
  std::string result(prefix);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      result += '\n';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += c;
    }
  }
  result += '\n';
  return result;
}

TSimulationRunner::TSimulationRunner(TSimulation& simulation, TBatchRun& batchRun)
    : FSimulation(simulation), FBatchRun(batchRun) {
  TSimulation& s = FSimulation;
  s.OnLog = [this](void*, const std::string& text) { Console(text); };
  s.OnSimulationStarted = [this](TSimulation*) {
    Console(ConsoleBanner("Simulation started"));
    // Passing this seed with --seed replays the simulation.
    Console(fmt::format("Random seed : {}", FSimulation.RandomGenerator().ProcessSeed()));
  };
  s.OnSimulationEnded = [this](TSimulation*, TStopReason reason) {
    Console(ConsoleBanner("Simulation ended"));
    FEnded = true;
    if (OnSimulationEnded) OnSimulationEnded(reason);
  };
  s.OnMatchStarted = [this](TSimulation*, int runIndex, int matchIndex) {
    Console(fmt::format("Starting match {} of run {}", matchIndex, runIndex));
    if (OnMatchStarted) OnMatchStarted(runIndex, matchIndex);
  };
  s.OnMatchEnded = [this](TSimulation*, TStopReason reason) {
    Console(fmt::format("Match ended (status : {} - elapsed simulated time : {} secs)", StopReasonText(reason),
                        RoundToInt(FSimulation.ElapsedTime())));
    if (reason == TStopReason::srUnexpectedError) ++FUnexpectedErrors;
    if (OnMatchEnded) OnMatchEnded(reason);
  };
  s.OnRunEnded = [this](TSimulation*, TStopReason reason) { SimulationRunEnded(reason); };
  FBatchRun.OnLog = [this](TBatchRun*, const std::string& text) { Console(text); };
  // A failing collision report is logged and the match goes on.
  s.CollisionManager().OnCollision = [this](TCollisionManager*, TSceneObject* a, TSceneObject* b) {
    try {
      FSimulation.HandleCollision(a, b);
    } catch (const std::exception& e) {
      Console(std::string("****") + e.what());
    }
  };
}

TSimulationRunner::~TSimulationRunner() {
  TSimulation& s = FSimulation;
  s.OnLog = nullptr;
  s.OnSimulationStarted = nullptr;
  s.OnSimulationEnded = nullptr;
  s.OnMatchStarted = nullptr;
  s.OnMatchEnded = nullptr;
  s.OnRunEnded = nullptr;
  s.CollisionManager().OnCollision = nullptr;
  FBatchRun.OnLog = nullptr;
}

void TSimulationRunner::Console(const std::string& text) {
  if (OnConsole) OnConsole(text);
}

bool TSimulationRunner::StartUp(const std::string& definition, const std::string& programFolder,
                                std::optional<std::uint64_t> seed) {
  FLastError.clear();
  FSimulation.RandomGenerator().SeedProgram(seed);
  Console("Simulator initializing...");
  if (OnInitializing) OnInitializing();
  try {
    const std::string path = DefinitionToLoad(definition, programFolder);
    std::error_code error;
    if (definition.empty() && !std::filesystem::exists(path, error)) {
      Console("No default definition file not found");
      if (DefaultDefinitionRequired) throw Error<ERobot>(msg::FileNotFound, path);
    } else {
      LoadConfiguration(path);
      if (OnConfigurationLoaded) OnConfigurationLoaded();
    }
    Console("Simulator ready.");
  } catch (const std::exception& e) {
    FLastError = e.what();
    Console("[ERROR] " + FLastError);
    return false;
  }
  return true;
}

void LoadBatchRun(const std::string& definitionFile, TBatchRun& batch) {
  batch.LoadFromDefinition(TDefinitionFile(definitionFile));
}

void TSimulationRunner::LoadConfiguration(const std::string& fileName) {
  // What the loader would take silently: unknown names, malformed values, missing sections or
  // files. A file that is not there is the load's own error.
  FFindings.clear();
  std::error_code error;
  if (std::filesystem::exists(fileName, error)) FFindings = CheckDefinitionLines(fileName, CheckOverrides);
  if (OnFindings && !FFindings.empty()) OnFindings(FFindings);
  Console("Loading simulation configuration from file " + fileName + "...");
  FDefinitionFileName = fileName;
  FSimulation.LoadFromFile(fileName);
  FBatchRun.Configure(FSimulation.Config().Batch);
  Console("Simulation configuration loading complete");
  if (FSimulation.TimeMultiplier() != 1.0f)
    Console(fmt::format("Time multiplier set to {:.2f}", FSimulation.TimeMultiplier()));
}

bool TSimulationRunner::StartAction() {
  FLastError.clear();
  FStopRequested = false;
  FNextRunPending = false;
  FUnexpectedErrors = 0;
  try {
    if (FBatchRun.Enabled())
      FBatchRun.Start();
    else
      FBatchRun.Reset();
    StartRun();
  } catch (const std::exception& e) {
    FLastError = e.what();
    Console("[ERR] " + FLastError);
    return false;
  }
  return true;
}

void TSimulationRunner::StopAction() {
  FStopRequested = true;
  FNextRunPending = false;
  FSimulation.Stop(TStopReason::srAbortedByUser);
  if (FBatchRun.Enabled()) FBatchRun.Stop();
}

void TSimulationRunner::StartRun() {
  // Paired layouts are a batch setting that every run plays by, batch or not.
  FSimulation.SetLayouts(FBatchRun.Layouts());
  std::string label;
  if (FBatchRun.Enabled()) {
    label = fmt::format("batch run {}", FBatchRun.RunIndex());
    Console("--- Starting " + label);
    FSimulation.SetParams(FBatchRun.Params());
    // Robots that have played a run before keep a sample between matches; a run played alone
    // (a slice of the batch, a worker process) starts as it would in the whole batch.
    if (FBatchRun.RunIndex() > 1) {
      FSimulation.Robot().EnsureSample();
      FSimulation.Opponent().EnsureSample();
    }
  }
  if (OnRunStarting) OnRunStarting(label);
  if (OnRunSimulation)
    OnRunSimulation();
  else
    RunFast();
}

void TSimulationRunner::StartEngine() {
  FFrameTime = 0.0;
  const int run = FBatchRun.RunIndex();
  FSimulation.Start(run, FBatchRun.IsLastRun(), !FBatchRun.Enabled() || run == FBatchRun.FirstRun());
}

void TSimulationRunner::RunFast() {
  StartEngine();
  while (FSimulation.Running()) {
    FSimulation.Step();
    if (OnIdle) OnIdle();
  }
}

TRunnerOutcome TSimulationRunner::Play() {
  FEnded = false;
  if (!StartAction()) return TRunnerOutcome::roFailed;
  while (FNextRunPending && !FStopRequested) {
    FNextRunPending = false;
    if (OnIdle) OnIdle();
    if (FStopRequested) break;
    try {
      StartRun();
    } catch (const std::exception& e) {
      FLastError = e.what();
      Console("[ERR] " + FLastError);
      FBatchRun.Stop();
      return TRunnerOutcome::roFailed;
    }
  }
  if (FStopRequested) return TRunnerOutcome::roAborted;
  // A run that halted, or whose record could not be written, fails the simulation.
  if (!FEnded || !FLastError.empty()) {
    // The engine halted a run whose next match could not start; the log tells why.
    if (FLastError.empty()) FLastError = "The run halted: its next match could not start";
    FBatchRun.Stop();
    return TRunnerOutcome::roFailed;
  }
  return TRunnerOutcome::roEnded;
}

int TSimulationRunner::MaxFrameSteps() const {
  const double steps = MaxFrameRealTime * FSimulation.TimeMultiplier() / FSimulation.MaxDeltaTime();
  if (!(steps >= 1.0)) return 1;
  return steps < 1e6 ? static_cast<int>(steps) : 1000000;
}

int TSimulationRunner::AdvanceFrame(double deltaTime) {
  if (!FSimulation.Running()) {
    FFrameTime = 0.0;
    return 0;
  }
  const double step = FSimulation.MaxDeltaTime();
  if (deltaTime > 0.0 && std::isfinite(deltaTime)) FFrameTime += deltaTime;
  const double whole = std::floor(FFrameTime / step);
  // A quotient rounded up to a whole number leaves a rest a hair below 0.
  FFrameTime = std::max(FFrameTime - whole * step, 0.0);
  // Beyond the cap the whole steps are dropped, the part of a step kept.
  return AdvanceSteps(whole < MaxFrameSteps() ? static_cast<int>(whole) : MaxFrameSteps());
}

int TSimulationRunner::AdvanceSteps(int count) {
  if (count <= 0 || !FSimulation.Running()) return 0;
  TSceneUpdate update(FSimulation.Scene());
  int steps = 0;
  // A match that ends inside the frame is followed by the run's next one, as in the fast loop.
  while (steps < count && FSimulation.Running()) {
    FSimulation.Step();
    ++steps;
  }
  if (!FSimulation.Running()) FFrameTime = 0.0;
  return steps;
}

void TSimulationRunner::SimulationRunEnded(TStopReason reason) {
  if (reason == TStopReason::srAbortedByUser || !FBatchRun.Enabled()) return;
  if (OnRunRecord) OnRunRecord(FBatchRun.RunIndex(), FBatchRun.Params(), FSimulation.ResultText());
  try {
    FBatchRun.WriteResult(FSimulation.ResultText());
  } catch (const std::exception& e) {
    // A result that cannot be written (a full disk) ends the batch with its real cause.
    FLastError = e.what();
    Console("[ERR] " + FLastError);
    FBatchRun.Stop();
    return;
  }
  if (FBatchRun.IsLastRun()) {
    FBatchRun.Stop();
    Console("--- Batch run terminated");
    return;
  }
  if (!FBatchRun.NextRun()) {
    // The input file could not be read: the batch run has stopped.
    FLastError = "The batch run stopped: its input file could not be read";
    Console("[ERR] " + FLastError);
    return;
  }
  RequestNextRun();
}

void TSimulationRunner::RequestNextRun() {
  if (OnNextRunRequested)
    OnNextRunRequested();
  else
    FNextRunPending = true;
}

} // namespace zelka
