// Robot controllers: what drives one robot through a match. The engine starts a controller at
// each match start, steps it at every simulation step, tells it about collisions and stops it
// with a reason at the end, collecting a result text. TDllRobotController hands every decision
// to a controller plugin library; TCallbackRobotController to an object of the caller's (a
// script's controller, a test's) through the same calls.
#pragma once

#include "SimulationTypes.h"

#include <zelka/controller.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TRobot;
class TControllerPlugin;
class TKeptLibraries;

// When the engine releases the controller libraries at the end of a match (the robot
// description's "unloadstrategy"); any other value acts as usNever.
enum class TUnloadStrategy : std::uint8_t { usNever = 0, usAtRunEnd = 1, usAtMatchEnd = 2 };

// Whether a match end releases the controller libraries under the strategy; runEnded: no
// match is left in the run.
bool UnloadDueAtMatchEnd(std::uint8_t strategy, bool runEnded);

class TRobotController {
public:
  using TLogEvent = std::function<void(TRobotController* sender, const std::string& text)>;
  using TStartedEvent = std::function<void(TRobotController* sender, int runIndex, int matchIndex)>;
  using TStoppedEvent = std::function<void(TRobotController* sender, TStopReason reason)>;

  // Named after the robot's scene object ("GLRobot" gives "RobotCtrl").
  //   Throws EController "Nil parameter not allowed for aRobot in TRobotController.Create call".
  explicit TRobotController(TRobot* robot);
  virtual ~TRobotController() = default;
  TRobotController(const TRobotController&) = delete;
  TRobotController& operator=(const TRobotController&) = delete;

  // --- virtual operations ---
  virtual void Shutdown() {}
  virtual void Setup() {}
  virtual void InitController() {}
  virtual void DoProgress(double dt, double time) = 0;
  virtual void DoStart(int runIndex, int matchIndex);
  virtual void DoStop(TStopReason reason, int coverageCount, bool lastMatch, bool lastRun);
  virtual std::string GetInfos() { return {}; }
  // May set stopRequested, never clears it.
  virtual void Collision(const std::string& typeName, bool harmless, bool& stopRequested);
  virtual std::string GetRunResult() { return {}; }

  // DoStart, then the robot's Prepare; Active afterwards. Nothing when already active.
  // Errors propagate and leave the controller inactive.
  void Start(int runIndex, int matchIndex);
  // DoProgress, then the robot's Move. Does not look at Active.
  void Progress(double dt, double time);
  // Unprepares the robot, DoStop, collects RunResult, fires OnStopped. Nothing when inactive.
  void Stop(TStopReason reason, int coverageCount, bool lastMatch, bool lastRun);
  // Calls OnLog with "[" + Name + "] " + text.
  void Log(const std::string& text);

  const std::string& RunResult() const { return FRunResult; }
  const std::string& Params() const { return FParams; }
  void SetParams(std::string params) { FParams = std::move(params); }
  const std::string& Name() const { return FName; }
  TRobot& Robot() const { return FRobot; }
  bool Active() const { return FActive; }

  TLogEvent OnLog;
  TStartedEvent OnStarted;
  TStoppedEvent OnStopped;

protected:
  // One step of the robot's controller program. When a decision is due (every step, or on the
  // robot's controller period from the match start) the present sample, the pose and the speeds
  // in force go to `decide` (count, values, position, heading, orders, and the Step input when
  // stepInput asks for it, else null); between decisions the orders last given hold. Either way
  // the orders pass the acceleration limit into the output delay line. Nothing before the first
  // sample of the robot's life has come due.
  template <class TDecide>
  void Drive(double dt, double time, bool stepInput, TDecide&& decide);

private:
  std::string FRunResult;
  std::string FParams;
  std::string FName;
  TRobot& FRobot;
  bool FActive = false;
  // The decisions of the present match: whether one was made, when (clock ticks), when the next
  // is due, the orders it gave, and the sensor ages handed to Step.
  bool FDecided = false;
  std::int64_t FLastDecision = 0;
  std::int64_t FNextDecision = 0;
  float FHeldLeft = 0.0f, FHeldRight = 0.0f;
  std::vector<float> FAges;
};

class TDllRobotController : public TRobotController {
public:
  explicit TDllRobotController(TRobot* robot);
  // Destroys the plugin, which calls its Cleanup when bound and releases the library.
  ~TDllRobotController() override;

  // Names the controller library. A relative path that names no file from the working
  // folder is looked up from baseFolder (the definition file's folder).
  //   Throws EPlugin "Invalid argument value" / "File not found : <path>"; the controller then
  //   keeps the plugin it had (none at first).
  void SetDllPath(std::string_view path, std::string_view baseFolder = {});

  // Releases the library (Cleanup first).
  void Shutdown() override;
  void InitController() override;
  void DoProgress(double dt, double time) override;
  // Loads, binds and initialises the library when it is not ready, then StartMatch.
  //   Throws EController when the controller has no library (its path was refused), EPlugin
  //   when the library cannot be loaded or has no Progress entry point.
  void DoStart(int runIndex, int matchIndex) override;
  void DoStop(TStopReason reason, int coverageCount, bool lastMatch, bool lastRun) override;
  std::string GetInfos() override;
  void Collision(const std::string& typeName, bool harmless, bool& stopRequested) override;
  std::string GetRunResult() override;

  // Loads the library when it is not loaded (logs "plugin loaded"); whether it is loaded.
  bool EnsureLoaded();
  // Cleanup, release and "plugin unloaded" when loaded; otherwise nothing.
  void UnloadPlugin();

  // Null until SetDllPath succeeds.
  TControllerPlugin* Plugin() const { return FPlugin.get(); }
  // The keeper the library loads through (not owned; the simulation's; null: none).
  void SetKeptLibraries(TKeptLibraries* kept) { FKeptLibraries = kept; }

private:
  // Bound: loaded with its mandatory entry point found.
  bool PluginReady() const;

  std::unique_ptr<TControllerPlugin> FPlugin;
  TKeptLibraries* FKeptLibraries = nullptr;
};

// A controller program given as an object rather than as a library: the calls of the controller
// plugin contract, made at the same moments with the same meaning.
class TControllerCallbacks {
public:
  virtual ~TControllerCallbacks() = default;
  // Once before the first match, and again after each Cleanup, with the run's parameter text.
  virtual void Init(const std::string& /*params*/) {}
  virtual void Cleanup() {}
  virtual void StartMatch(int /*runIndex*/, int /*matchIndex*/) {}
  // orders holds the speeds in force on entry; the speeds requested are left there. Called
  // unless HasStep(); then Step, with what a plugin's Step gets.
  virtual void Progress(std::int32_t /*sensorCount*/, const float* /*sensors*/, const float* /*position*/,
                        float /*heading*/, float* /*orders*/) {}
  virtual bool HasStep() const { return false; }
  virtual void Step(const ZelkaStepInput& /*in*/, float* /*orders*/) {}
  // True asks to end the match with "fatal collision".
  virtual bool Collision(const std::string& /*typeName*/, bool /*harmless*/) { return false; }
  virtual void MatchEnded(int /*coverageCount*/, bool /*lastRun*/, bool /*lastMatch*/) {}
  virtual std::string RunResult() { return {}; }
};

// Drives a robot with callbacks. The orders pass the acceleration limit, the output delay and the
// motor checks as a plugin's do. An error of Progress or StartMatch reaches the engine (the match
// then stops with "unexpected error"); an error of Collision does too, at the next step, as a
// collision report cannot fail the step it comes in; an error of MatchEnded, RunResult or Cleanup,
// which come while the match is already ending, is logged behind "*** ".
class TCallbackRobotController : public TRobotController {
public:
  TCallbackRobotController(TRobot* robot, std::shared_ptr<TControllerCallbacks> callbacks);
  // Cleanup when initialised, as a plugin is cleaned up when its controller goes.
  ~TCallbackRobotController() override;

  // Cleanup when initialised; the next start calls Init again (as a reloaded library would).
  void Shutdown() override;
  void DoProgress(double dt, double time) override;
  void DoStart(int runIndex, int matchIndex) override;
  void DoStop(TStopReason reason, int coverageCount, bool lastMatch, bool lastRun) override;
  void Collision(const std::string& typeName, bool harmless, bool& stopRequested) override;
  std::string GetRunResult() override;

  TControllerCallbacks& Callbacks() const { return *FCallbacks; }

private:
  // Runs a call that may not fail the engine; its error is logged behind "*** ".
  template <class F>
  void Guarded(F&& call);

  std::shared_ptr<TControllerCallbacks> FCallbacks;
  bool FInitialized = false;
  // The error of a collision report, raised by the next step.
  std::string FCollisionError;
};

} // namespace zelka
