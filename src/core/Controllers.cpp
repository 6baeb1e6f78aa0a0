/*
 * Runs a robot's controller through a match and turns its decisions into motor orders. The base
 * class fixes the sequence: Start prepares the robot, Progress decides and then moves it, Stop
 * releases it and fetches the run result. Drive is the decision step that both subclasses share;
 * they pass it a callable that forwards to a plugin library or to a callbacks object. In either
 * case a non-null step input selects Step over Progress.
 */
#include "Controllers.h"

#include "ControllerPlugin.h"
#include "Robots.h"
#include "Scene.h"
#include "SimErrors.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zelka {

// The second strategy unloads just when the match also ends its run; any value other than these
// two keeps the library.
bool UnloadDueAtMatchEnd(std::uint8_t strategy, bool runEnded) {
  switch (static_cast<TUnloadStrategy>(strategy)) {
  case TUnloadStrategy::usAtMatchEnd:
    return true;
  case TUnloadStrategy::usAtRunEnd:
    return runEnded;
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// TRobotController

namespace {
// Tested inside the initializer list, because the constructor body would come after the robot has
// been used.
TRobot& RequireRobot(TRobot* robot) {
  if (!robot) throw Error<EController>(msg::NilParameter, "aRobot", "TRobotController.Create");
  return *robot;
}
} // namespace

TRobotController::TRobotController(TRobot* robot)
    : FName(TSimulatorObject::ObjectNameFromGLName(RequireRobot(robot).GLObject().Name()) + "Ctrl"),
      FRobot(*robot) {
  // Last step of construction (a subclass's own Setup is not reached from here).
  Setup();
}

void TRobotController::DoStart(int /*runIndex*/, int /*matchIndex*/) {}

void TRobotController::DoStop(TStopReason /*reason*/, int /*coverageCount*/, bool /*lastMatch*/, bool /*lastRun*/) {}

void TRobotController::Collision(const std::string& /*typeName*/, bool /*harmless*/, bool& /*stopRequested*/) {}

void TRobotController::Start(int runIndex, int matchIndex) {
  if (FActive) return;
  // Makes the first step of a match decide at once, whatever the period, and start with a time
  // since the last decision of 0.
  FDecided = false;
  DoStart(runIndex, matchIndex);
  FRobot.Prepare("");
  // Set after DoStart and Prepare, so that a Start that throws leaves the controller inactive and
  // can be tried again.
  FActive = true;
  if (OnStarted) OnStarted(this, runIndex, matchIndex);
}

void TRobotController::Progress(double dt, double time) {
  // Deciding comes first so that this step's orders are queued before the robot moves.
  DoProgress(dt, time);
  FRobot.Move(dt, time);
}

void TRobotController::Stop(TStopReason reason, int coverageCount, bool lastMatch, bool lastRun) {
  if (!FActive) return;
  FRobot.Unprepare();
  // Cleared before the hook: if DoStop throws, a second Stop does nothing.
  FActive = false;
  DoStop(reason, coverageCount, lastMatch, lastRun);
  // Asked after DoStop, so the controller has been told that the match ended before it gives its
  // result, and before OnStopped, whose receiver can then read it.
  FRunResult = GetRunResult();
  if (OnStopped) OnStopped(this, reason);
}

void TRobotController::Log(const std::string& text) {
  if (OnLog) OnLog(this, "[" + FName + "] " + text);
}

namespace {
// A tick is a nanosecond: 2,500,000 ticks give 2.5 ms.
double Milliseconds(std::int64_t ticks) { return static_cast<double>(ticks) / 1e6; }
} // namespace

// One control step. Between two decisions the held orders are queued again; otherwise the
// controller is asked, and its orders are limited and queued. Without a sample nothing is decided
// or queued.
template <class TDecide>
void TRobotController::Drive(double dt, double time, bool stepInput, TDecide&& decide) {
  TRobot& robot = FRobot;
  if (!robot.HasSample()) return;
  const std::int64_t period = robot.ControllerPeriodTicks();
  const std::int64_t now = period > 0 || stepInput ? robot.ClockTicks() : 0;
  if (period > 0 && FDecided && now < FNextDecision) {
    // The orders last given hold, on their way to the motors as fresh ones.
    float left = FHeldLeft, right = FHeldRight;
    // Works on copies: the limit is applied to the orders as given at each step, not to a result
    // already limited.
    robot.LimitAcceleration(left, right, dt, time);
    robot.QueueMotorOrders(left, right, FHeldLeft, FHeldRight);
    return;
  }
  const TSensorSample& sample = *robot.CurrentSample();
  // The robot keeps its sample sized to its sensors; never pass more values than there are.
  const auto count = static_cast<std::int32_t>(
      std::min(static_cast<std::size_t>(robot.SensorCount()), sample.Values.size()));
  const float* values = count > 0 ? sample.Values.data() : nullptr;
  const float position[2] = {robot.X(), robot.Y()};
  // An order the controller does not write keeps the speed read here.
  float orders[2] = {robot.LeftSpeed(), robot.RightSpeed()};

  // Filled only for a controller that takes it: a Progress controller pays nothing for it.
  ZelkaStepInput in;
  if (stepInput) {
    in = ZelkaStepInput{};
    // A member buffer, reused from step to step; the pointer handed out in the input holds until
    // the next resize.
    FAges.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < FAges.size(); ++i)
      FAges[i] = static_cast<float>(Milliseconds(now - sample.MeasuredAt(i)));
    in.size = sizeof(ZelkaStepInput);
    in.sensorCount = count;
    in.timeMs = Milliseconds(now);
    in.sinceLastMs = FDecided ? Milliseconds(now - FLastDecision) : 0.0;
    in.sensors = values;
    in.sensorAgesMs = count > 0 ? FAges.data() : nullptr;
    in.x = position[0];
    in.y = position[1];
    in.heading = robot.Heading();
    const TOdometryState& odometry = robot.Odometry();
    in.odometryX = odometry.X;
    in.odometryY = odometry.Y;
    in.odometryHeading = odometry.Heading;
    in.leftCount = odometry.LeftCount;
    in.rightCount = odometry.RightCount;
    in.leftOrder = orders[0];
    in.rightOrder = orders[1];
  }
  decide(count, values, position, robot.Heading(), orders, stepInput ? &in : nullptr);
  // A Step controller without a period needs the bookkeeping too, for its sinceLastMs.
  if (period > 0 || stepInput) {
    FDecided = true;
    FLastDecision = now;
  }
  if (period > 0) {
    FHeldLeft = orders[0];
    FHeldRight = orders[1];
    // On the period's own times from the match start: a step that comes late does not shift them.
    const std::int64_t periods = now / period + 1;
    // With a period of 20 ms and a step at 47 ms, periods is 47 / 20 + 1 = 3 and the next decision
    // falls due at 60 ms, not 67. A product beyond the 64-bit range is capped at its maximum.
    FNextDecision = periods > std::numeric_limits<std::int64_t>::max() / period
                        ? std::numeric_limits<std::int64_t>::max()
                        : periods * period;
  }
  // LimitAcceleration changes its arguments in place, so the orders as given are copied first.
  const float ordered[2] = {orders[0], orders[1]};
  robot.LimitAcceleration(orders[0], orders[1], dt, time);
  robot.QueueMotorOrders(orders[0], orders[1], ordered[0], ordered[1]);
}

// ---------------------------------------------------------------------------------------------
// TDllRobotController

TDllRobotController::TDllRobotController(TRobot* robot) : TRobotController(robot) {}

TDllRobotController::~TDllRobotController() = default;

void TDllRobotController::SetDllPath(std::string_view path, std::string_view baseFolder) {
  if (FPlugin)
    FPlugin->SetFileName(path, baseFolder);
  else
    FPlugin = std::make_unique<TControllerPlugin>(path, baseFolder);
}

// Loaded and bound are separate states: a library can be loaded while its binding has failed.
bool TDllRobotController::PluginReady() const { return FPlugin && FPlugin->IsLoaded() && FPlugin->IsBound(); }

// UnloadPlugin already calls Cleanup on a loaded library; calling it first as well would
// clean the plugin up twice.
void TDllRobotController::Shutdown() { UnloadPlugin(); }

// Hands the current Params to a library already bound; for one that is not, DoStart calls Init
// after binding.
void TDllRobotController::InitController() {
  if (PluginReady()) FPlugin->Init(Params());
}

bool TDllRobotController::EnsureLoaded() {
  if (!FPlugin) throw Error<EController>(msg::NoControllerPlugin, Name());
  if (!FPlugin->IsLoaded()) {
    FPlugin->Load(FKeptLibraries);
    Log("plugin loaded");
  }
  return FPlugin->IsLoaded();
}

void TDllRobotController::UnloadPlugin() {
  if (!FPlugin || !FPlugin->IsLoaded()) return;
  // Has to run while the library's code is still in memory.
  FPlugin->Cleanup();
  FPlugin->Unload();
  Log("plugin unloaded");
}

void TDllRobotController::DoStart(int runIndex, int matchIndex) {
  if (!FPlugin) throw Error<EController>(msg::NoControllerPlugin, Name());
  // A library whose binding failed stays loaded: bind it again rather than run it without its
  // mandatory entry point (the same error comes out of Start again).
  if (!PluginReady()) {
    EnsureLoaded();
    FPlugin->Bind();
    Log("Binding done. Entry points found : \r\n" + FPlugin->GetEntryPointsInfo());
    const std::string about = FPlugin->GetAbout();
    if (!about.empty()) Log("Controller infos : " + about);
    // Init comes once per binding, after the entry points are known; StartMatch below comes at
    // each match.
    FPlugin->Init(Params());
  }
  FPlugin->StartMatch(runIndex, matchIndex, std::string());
}

void TDllRobotController::DoProgress(double dt, double time) {
  if (!PluginReady()) return;
  Drive(dt, time, FPlugin->HasStep(),
        [this](std::int32_t count, const float* values, const float* position, float heading, float* orders,
               const ZelkaStepInput* in) {
          if (in)
            FPlugin->Step(*in, orders);
          else
            FPlugin->Progress(count, values, position, heading, orders);
        });
}

void TDllRobotController::DoStop(TStopReason /*reason*/, int coverageCount, bool lastMatch, bool lastRun) {
  // The two flags change places here: MatchEnded takes lastRun first.
  if (PluginReady()) FPlugin->MatchEnded(coverageCount, lastRun, lastMatch);
}

std::string TDllRobotController::GetInfos() { return PluginReady() ? FPlugin->GetAbout() : std::string(); }

void TDllRobotController::Collision(const std::string& typeName, bool harmless, bool& stopRequested) {
  if (PluginReady()) FPlugin->Collision(typeName, harmless, stopRequested);
}

std::string TDllRobotController::GetRunResult() {
  return PluginReady() ? FPlugin->GetRunResult() : std::string();
}

// ---------------------------------------------------------------------------------------------
// TCallbackRobotController

TCallbackRobotController::TCallbackRobotController(TRobot* robot, std::shared_ptr<TControllerCallbacks> callbacks)
    : TRobotController(robot), FCallbacks(std::move(callbacks)) {
  // Tests the member, because the parameter has been moved from.
  if (!FCallbacks) throw Error<EController>(msg::NilParameter, "aCallbacks", "TCallbackRobotController.Create");
}

TCallbackRobotController::~TCallbackRobotController() { Shutdown(); }

// Logs a callback's exception and carries on, for calls where an error must not stop the caller.
// Shutdown needs this, as the destructor runs it and an exception leaving a destructor ends the
// program.
template <class F>
void TCallbackRobotController::Guarded(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    Log(std::string("*** ") + e.what());
  }
}

void TCallbackRobotController::Shutdown() {
  if (!FInitialized) return;
  // Cleared first, so that a Cleanup that fails is not called again.
  FInitialized = false;
  Guarded([this] { FCallbacks->Cleanup(); });
}

void TCallbackRobotController::DoStart(int runIndex, int matchIndex) {
  FCollisionError.clear();
  if (!FInitialized) {
    FCallbacks->Init(Params());
    // Set once Init has returned: after an Init that throws, the next Start calls it again.
    FInitialized = true;
  }
  FCallbacks->StartMatch(runIndex, matchIndex);
}

void TCallbackRobotController::DoProgress(double dt, double time) {
  if (!FCollisionError.empty()) {
    const std::string error = std::move(FCollisionError);
    // A moved-from string has no defined content, so it is cleared explicitly; otherwise the same
    // error might be raised again.
    FCollisionError.clear();
    throw std::runtime_error(error);
  }
  Drive(dt, time, FCallbacks->HasStep(),
        [this](std::int32_t count, const float* values, const float* position, float heading, float* orders,
               const ZelkaStepInput* in) {
          if (in)
            FCallbacks->Step(*in, orders);
          else
            FCallbacks->Progress(count, values, position, heading, orders);
        });
}

void TCallbackRobotController::DoStop(TStopReason /*reason*/, int coverageCount, bool lastMatch, bool lastRun) {
  FCollisionError.clear();
  Guarded([&] { FCallbacks->MatchEnded(coverageCount, lastRun, lastMatch); });
}

// An exception does not leave this method: its text is kept and DoProgress raises it at the next
// step, before the controller decides.
void TCallbackRobotController::Collision(const std::string& typeName, bool harmless, bool& stopRequested) {
  try {
    if (FCallbacks->Collision(typeName, harmless)) stopRequested = true;
  } catch (const std::exception& e) {
    // Only the first error of a step is kept: the step stops at it.
    if (FCollisionError.empty()) FCollisionError = e.what();
  }
}

std::string TCallbackRobotController::GetRunResult() {
  std::string result;
  Guarded([&] { result = FCallbacks->RunResult(); });
  return result;
}

} // namespace zelka
