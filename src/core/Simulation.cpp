#include "Simulation.h"

#include "Controllers.h"
#include "DefinitionFiles.h"
#include "Config.h"
#include "PluginsBase.h"
#include "Random.h"
#include "Scene.h"
#include "SimErrors.h"
#include "Terrain.h"
#include "TrackRecorder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace zelka {

namespace {

// Track points are taken every 100 ms of simulated time.
constexpr std::int32_t TrackSampleIntervalMs = 100;
constexpr TSimulationClock::TTicks TrackSampleTicks =
    static_cast<TSimulationClock::TTicks>(TrackSampleIntervalMs) * 1'000'000;

TSceneObject& FindSceneObject(TScene& scene, std::string_view name) {
  TSceneObject* object = scene.FindObject(name);
  if (!object) throw Error<ESimulation>(msg::GLObjectNotFound, name);
  return *object;
}

float DrawStartComponent(TRandomGenerator& generator, bool random, float min, float max) {
  if (!random) return min;
  const double r = generator.Random();
  return static_cast<float>(min + std::fabs(static_cast<double>(max) - static_cast<double>(min)) * r);
}

// What the track file tells of the terrain: table size and obstacles in list order.
void DescribeTerrain(const TTerrain& terrain, TTrackTerrainInfo& info) {
  info.DimX = terrain.DimX();
  info.DimY = terrain.DimY();
  for (const auto& obstacle : terrain.ObstacleList()) {
    TTrackObstacle& o = info.Obstacles.emplace_back();
    o.TypeName = obstacle->GetTypeName();
    o.PosX = static_cast<float>(obstacle->PosX());
    o.PosY = static_cast<float>(obstacle->PosY());
    o.TurnAngle = obstacle->GLObject().TurnAngle();
    if (const auto* box = dynamic_cast<const TObstacleBox*>(obstacle.get())) {
      o.Kind = TTrackObstacleKind::okBox;
      o.IsWall = box->IsWall();
      o.Length = box->Length();
      o.Width = box->Width();
    } else if (const auto* cylinder = dynamic_cast<const TObstacleCylinder*>(obstacle.get())) {
      o.Kind = TTrackObstacleKind::okCylinder;
      o.Diameter = cylinder->Diameter();
    } else if (const auto* sphere = dynamic_cast<const TObstacleSphere*>(obstacle.get())) {
      o.Kind = TTrackObstacleKind::okSphere;
      o.Diameter1 = sphere->Diameter1();
      o.Diameter2 = sphere->Diameter2();
    }
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and loading

TSimulation::TSimulation(TScene* scene, TCollisionManager* collisionManager)
    : FCollisionManager(collisionManager), FScene(scene) {
  if (!scene || !collisionManager) throw std::invalid_argument("TSimulation needs a scene and a collision manager");

  auto* plane = dynamic_cast<TScenePlane*>(scene->FindObject("GLGroundPlane"));
  if (!plane) throw Error<ESimulation>(msg::NoGroundPlane);
  FTerrain = std::make_unique<TTerrain>(*plane, collisionManager);
  FTerrain->SetRandomGenerator(FRandomGenerator);

  FRobot = TSimulatorObject::Create<TRobot>(scene, &FindSceneObject(*scene, "GLRobot"));
  FOpponent = TSimulatorObject::Create<TOpponent>(scene, &FindSceneObject(*scene, "GLOpponent"));
  // The robots log through whatever handler is in force when they write.
  const auto robotLog = [this](TRobot* sender, const std::string& text) {
    if (OnLog) OnLog(sender, text);
  };
  FRobot->OnLog = robotLog;
  FOpponent->OnLog = robotLog;
  FRobot->SetClock(&FClock);
  FOpponent->SetClock(&FClock);
  FRobot->SetRandomGenerator(FRandomGenerator);
  FRobot->SensorPlugins().SetKeptLibraries(&FKeptLibraries);
  FOpponent->SensorPlugins().SetKeptLibraries(&FKeptLibraries);
  FOpponent->SetRandomGenerator(FRandomGenerator);

  FTrackRecorder = std::make_unique<zelka::TTrackRecorder>(
      [this](TTrackTerrainInfo& info) { DescribeTerrain(*FTerrain, info); },
      [this] { return FRobot->WheelDistance(); }, TTrackFileFormat::tfXml);
  FTrackRecorder->OnGetTrackPoint = [this](TTrackRecorder& recorder, TTrackPoint& point) {
    RecorderGetTrackPoint(recorder, point);
  };
}

TSimulation::~TSimulation() {
  // The recorder closes its file; controllers release their libraries before their robots go.
  FTrackRecorder.reset();
  FOpponentController.reset();
  FRobotController.reset();
  FOpponent.reset();
  FRobot.reset();
  FTerrain.reset();
}

void TSimulation::LoadFromFile(const std::string& path) {
  if (FRunning) throw Error<ERobot>(msg::SimulationRunning);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) throw Error<ERobot>(msg::FileNotFound, path);
  const TDefinitionFile file(path);
  LoadFromDefinition(file);
}

void TSimulation::LoadFromDefinition(const TDefinitionFile& file) { Configure(ReadConfig(file)); }

void TSimulation::Configure(TSimulationConfig given) {
  if (!given.HasRobot) throw Error<ESimulation>(msg::InvalidDefinitionFile);
  FConfig = std::move(given);
  const TSimulationConfig& config = FConfig;
  // Libraries kept for the former definition go (a library rebuilt meanwhile is taken anew).
  FKeptLibraries.SetKeep(false);

  SetTimeToLive(static_cast<float>(config.TimeToLive));
  FTimeMultiplier = config.TimeMultiplier;
  FMaxDeltaTime = static_cast<float>(config.MaxDeltaTime);
  // The run loops step by this much; a step that does not move time on would never end a match.
  if (!(FMaxDeltaTime > 0.0f) || !std::isfinite(FMaxDeltaTime)) {
    Log(FormatText(msg::MaxDeltaTimeReplaced, config.MaxDeltaTime, DefaultMaxDeltaTime));
    FMaxDeltaTime = DefaultMaxDeltaTime;
  }
  FCollisionStops = config.CollisionStops;
  FSwallowBalls = config.SwallowBalls;
  // 1: a move into an obstacle is refused; 2: it slides along it. Other values read as 1.
  FSolidObstacles = config.SolidObstacles != 0;
  FSlidingContacts = config.SolidObstacles == 2;

  FTerrain->Configure(config.Terrain);
  FRandomTerrain = config.RandomTerrain;
  FMatchesPerRun = config.MatchesPerRun;
  if (FRandomTerrain) FTerrain->PlaceRandomObstacles();

  FRobot->Configure(config.Robot);
  ConfigureStartPoses(config);

  FRobotController.reset();
  Log("Robot controller type : " + std::string(ControllerTypeName(config.Robot.Controller.Type)));
  if (config.Robot.Controller.Type == TControllerType::ctDll) FRobotController = MakeController(*FRobot, config.Robot);

  ConfigureOpponent(config);
  Reset();
  FKeptLibraries.SetKeep(config.KeepLibraries);
}

void TSimulation::ConfigureStartPoses(const TSimulationConfig& config) {
  FRandomStart = {config.StartX.Random, config.StartY.Random, config.StartHeading.Random};
  FStartMin = std::make_unique<TRobotAttitude>(config.StartX.Min, config.StartY.Min, config.StartHeading.Min);
  FStartMax = std::make_unique<TRobotAttitude>(config.StartX.Max, config.StartY.Max, config.StartHeading.Max);
}

const TRobotConfig& TSimulation::ConfigOf(const TRobot& robot) const {
  return &robot == FRobot.get() ? FConfig.Robot : FConfig.Opponent;
}

std::unique_ptr<TDllRobotController> TSimulation::MakeController(TRobot& robot, const TRobotConfig& config) {
  Log("DLL path : " + config.Controller.DllPath);
  auto controller = std::make_unique<TDllRobotController>(&robot);
  controller->SetKeptLibraries(&FKeptLibraries);
  AttachController(*controller);
  try {
    controller->SetDllPath(config.Controller.DllPath, config.Folder);
  } catch (const std::exception& e) {
    // The controller stays without a library; starting a run reports it.
    Log(std::string("[ERR] ") + e.what());
  }
  return controller;
}

void TSimulation::AttachController(TRobotController& controller) {
  controller.OnLog = [this](TRobotController* sender, const std::string& text) {
    if (OnLog) OnLog(sender, text);
  };
  if (&controller.Robot() != FRobot.get()) return;
  controller.OnStopped = [this](TRobotController* sender, TStopReason reason) { ControllerStopped(sender, reason); };
}

std::unique_ptr<TRobotController> TSimulation::AdoptController(TRobot& robot,
                                                               std::unique_ptr<TRobotController> controller) {
  if (FRunning) throw Error<ERobot>(msg::SimulationRunning);
  if (!controller) {
    const TRobotConfig& config = ConfigOf(robot);
    return config.Controller.Type == TControllerType::ctDll ? MakeController(robot, config) : nullptr;
  }
  if (&controller->Robot() != &robot) throw Error<ESimulation>(msg::ControllerOfOtherRobot, robot.Name());
  AttachController(*controller);
  return controller;
}

void TSimulation::SetRobotController(std::unique_ptr<TRobotController> controller) {
  FRobotController = AdoptController(*FRobot, std::move(controller));
}

void TSimulation::SetOpponentController(std::unique_ptr<TRobotController> controller) {
  if (!FOpponentDefined) throw Error<ESimulation>(msg::NoOpponent);
  FOpponentController = AdoptController(*FOpponent, std::move(controller));
  FOpponentPresent = FOpponentController != nullptr;
}

void TSimulation::ConfigureOpponent(const TSimulationConfig& config) {
  FOpponentController.reset();
  FOpponentPresent = config.OpponentPresent;
  FOpponentDefined = FOpponentPresent;
  TSceneObject& body = FOpponent->GLObject();
  if (!FOpponentPresent) {
    // Parked out of sight, below the table.
    body.SetVisible(false);
    body.SetY(-100.0f);
    return;
  }
  FOpponent->Configure(config.Opponent);
  body.SetVisible(true);
  body.SetY(FOpponent->Height() / 2.0f);
  FOpponentStart =
      std::make_unique<TRobotAttitude>(config.OpponentStartX, config.OpponentStartY, config.OpponentStartHeading);
  FOpponent->SetAttitude(*FOpponentStart);
  Log("Opponent controller type : " + std::string(ControllerTypeName(config.Opponent.Controller.Type)));
  if (config.Opponent.Controller.Type == TControllerType::ctDll)
    FOpponentController = MakeController(*FOpponent, config.Opponent);
  // Without a controller the opponent stands where it is: an obstacle like any other.
  FOpponentPresent = FOpponentController != nullptr;
}

void TSimulation::Reset() {
  FRobot->Reset();
  FRobot->SetAttitude(ComputeStartAttitude());
  if (FOpponentPresent) {
    FOpponent->Reset();
    if (FOpponentStart) FOpponent->SetAttitude(*FOpponentStart);
  }
  FTerrain->ShowAllObstacles();
  FCoverageGrid.fill(false);
  FCoverageCount = 0;
  FCollisionCount = 0;
  SetTimeToLive(FTimeToLive);
}

const TRobotAttitude& TSimulation::ComputeStartAttitude() {
  if (!FStartAttitude) FStartAttitude = std::make_unique<TRobotAttitude>();
  // The only re-seeding of the generator: the start pose, the random obstacles placed after it
  // and the match's noise come from the same fresh seed.
  if (FLayouts > 0)
    FRandomGenerator.ReseedForLayout(FMatchIndex);
  else
    FRandomGenerator.ReseedForMatch(FRunIndex, FMatchIndex);
  const TRobotAttitude min = FStartMin ? *FStartMin : TRobotAttitude();
  const TRobotAttitude max = FStartMax ? *FStartMax : TRobotAttitude();
  FStartAttitude->X = DrawStartComponent(FRandomGenerator, FRandomStart.X, min.X, max.X);
  FStartAttitude->Y = DrawStartComponent(FRandomGenerator, FRandomStart.Y, min.Y, max.Y);
  FStartAttitude->Heading = DrawStartComponent(FRandomGenerator, FRandomStart.Heading, min.Heading, max.Heading);
  return *FStartAttitude;
}

void TSimulation::SetTimeToLive(float seconds) {
  FTimeToLive = seconds;
  FTimeLeft = seconds;
  FTimeToLiveTicks = TSimulationClock::ToTicks(seconds);
  FClock.Reset();
}

void TSimulation::Log(const std::string& text) {
  if (OnLog) OnLog(this, text);
}

void TSimulation::ControllerStopped(TRobotController* /*controller*/, TStopReason reason) {
  Log("Controller stopped. Reason : " + std::string(StopReasonText(reason)));
}

void TSimulation::RecorderGetTrackPoint(TTrackRecorder& /*recorder*/, TTrackPoint& point) {
  point.TimeStamp = FMatchStartDate + FClock.Now();
  point.X = FRobot->X();
  point.Y = FRobot->Y();
  point.Heading = FRobot->Heading();
  point.HasOdometry = FConfig.Robot.OdometryGiven;
  if (!point.HasOdometry) return;
  const TOdometryState& odometry = FRobot->Odometry();
  point.OdometryX = odometry.X;
  point.OdometryY = odometry.Y;
  point.OdometryHeading = odometry.Heading;
}

std::string TSimulation::TrackFileNameFor(const std::string& baseName, int runIndex, int matchIndex) {
  // Only the last extension moves behind the numbers, so "a.b.xml" and "a.c.xml" stay apart
  // once the recorder has put its own extension on the name.
  std::string name = baseName;
  const std::size_t nameStart = name.find_last_of("/\\");
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart)) dot = name.size();
  name.insert(dot, fmt::format("-{:03d}-{:03d}", runIndex, matchIndex));
  return name;
}

// ---------------------------------------------------------------------------------------------
// Control

void TSimulation::Start(int runIndex, bool lastRun, bool firstRun) {
  // A run has at least one match, so that it always ends.
  BeginRun(runIndex, lastRun, firstRun, 1, FLayouts > 0 ? FLayouts : std::max(FMatchesPerRun, 1));
}

void TSimulation::StartSingleMatch(int runIndex, int matchIndex) { BeginRun(runIndex, true, true, matchIndex, 1); }

void TSimulation::BeginRun(int runIndex, bool lastRun, bool firstRun, int firstMatch, int matches) {
  if (FRunning) return;
  if (!FRobotController) throw Error<ESimulation>(msg::NoRobotController, ControllerTypeName(FConfig.Robot.Controller.Type));
  Log("Starting simulation");
  if (!FParams.empty()) Log(" with params = " + FParams);
  FRobotController->SetParams(FParams);
  FRunIndex = runIndex;
  FLastRun = lastRun;
  if (FLayouts > 0) {
    // The first run of a process starts as every later one: a layout plays alike in any run.
    FRobot->EnsureSample();
    FOpponent->EnsureSample();
  }
  if (firstRun && OnSimulationStarted) OnSimulationStarted(this);
  if (OnRunStarted) OnRunStarted(this, FRunIndex);
  FMatchesLeft = matches;
  FMatchIndex = firstMatch - 1;
  BeginMatch();
}

void TSimulation::BeginMatch() {
  ++FMatchIndex;
  Reset();
  if (FRandomTerrain) FTerrain->PlaceRandomObstacles();
  SetDetectableObjects();
  StartControllers();
  FPaused = false;
  FRunning = true;
  ++FMatchSerial;
  FMatchStartDate = Now();
  if (FTrackRecording) StartTrackRecording();
  if (OnMatchStarted) OnMatchStarted(this, FRunIndex, FMatchIndex);
}

void TSimulation::SetDetectableObjects() {
  TDetectableObjects& robotSees = FRobot->DetectableObjects();
  robotSees.clear();
  for (const auto& obstacle : FTerrain->ObstacleList()) robotSees.push_back(obstacle.get());
  // Walls are boxes; balls stay soft (they may be swallowed).
  TDetectableObjects& solids = FRobot->SolidObstacles();
  solids.clear();
  if (FSolidObstacles)
    for (const auto& obstacle : FTerrain->ObstacleList())
      if (dynamic_cast<TObstacleBox*>(obstacle.get()) || dynamic_cast<TObstacleCylinder*>(obstacle.get()))
        solids.push_back(obstacle.get());
  FOpponent->SolidObstacles().assign(solids.begin(), solids.end());
  FRobot->SetSlidingContacts(FSlidingContacts);
  FOpponent->SetSlidingContacts(FSlidingContacts);
  if (!FOpponentPresent) return;
  TDetectableObjects& opponentSees = FOpponent->DetectableObjects();
  opponentSees.assign(robotSees.begin(), robotSees.end());
  robotSees.push_back(FOpponent.get());
  opponentSees.push_back(FRobot.get());
}

void TSimulation::StartControllers() {
  FRobotController->Start(FRunIndex, FMatchIndex);
  if (!FOpponentPresent || !FOpponentController) return;
  try {
    FOpponentController->Start(FRunIndex, FMatchIndex);
  } catch (...) {
    // The match does not begin: the robot's controller, already started, is stopped again so
    // that the next start finds it ready (its plugin sees the match end).
    FRobotController->Stop(TStopReason::srUnexpectedError, FCoverageCount, false, false);
    throw;
  }
}

void TSimulation::StartTrackRecording() {
  TTrackRecorder& recorder = *FTrackRecorder;
  try {
    recorder.SetFileName(TrackFileNameFor(FTrackFileName, FRunIndex, FMatchIndex));
    // The engine takes the points itself, every 100 ms of simulated time.
    recorder.SetUseTimer(false);
    recorder.SetInterval(TrackSampleIntervalMs);
    recorder.SetFormat(TTrackFileFormat::tfXml);
    recorder.Start();
    recorder.TakeSample();
    FNextTrackSample = TrackSampleTicks;
  } catch (const std::exception& e) {
    // The match is already running: it goes on without a track.
    Log(FormatText(msg::TrackRecordingFailed, e.what()));
    return;
  }
  Log("Starting robot track recording in file " + recorder.FileName());
}

void TSimulation::Progress(double dt, double t) {
  if (!FRunning) return;
  const std::uint64_t match = FMatchSerial;
  try {
    FRobot->ReadSensors();
    FRobotController->Progress(dt, t);
    // An opponent whose controller was stopped by a collision stands still.
    if (FOpponentPresent && FOpponentController && FOpponentController->Active()) {
      FOpponent->ReadSensors();
      FOpponentController->Progress(dt, t);
    }
    CheckCollisions();
    // A collision may have ended this step's match (and started the next one).
    if (match != FMatchSerial || !FRunning) return;
    MarkCoverage();
    AdvanceClock(dt);
    SampleTrack();
    if (FClock.Ticks() >= FTimeToLiveTicks) Stop(TStopReason::srTimeExpired);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    try {
      Stop(TStopReason::srUnexpectedError);
    } catch (const std::exception& next) {
      // The next match could not start: the run halts here.
      Log("*** " + message);
      Log("*** " + std::string(next.what()));
      return;
    }
    Log("*** " + message);
  }
}

void TSimulation::Step() {
  const double dt = FMaxDeltaTime;
  Progress(dt, FClock.Seconds() + dt);
}

void TSimulation::AdvanceClock(double dt) {
  FClock.Advance(dt);
  const double left = static_cast<double>(FTimeToLiveTicks - std::min(FClock.Ticks(), FTimeToLiveTicks)) /
                      TSimulationClock::TicksPerSecond;
  FTimeLeft = static_cast<float>(left);
}

void TSimulation::SampleTrack() {
  if (!FTrackRecorder->IsActive() || FClock.Ticks() < FNextTrackSample) return;
  // One point per period reached; a long step does not catch up on the periods it spans. At the
  // clock's last tick there is no later period.
  using TTicks = TSimulationClock::TTicks;
  const TTicks periods = FClock.Ticks() / TrackSampleTicks + 1;
  FNextTrackSample = periods > std::numeric_limits<TTicks>::max() / TrackSampleTicks
                         ? std::numeric_limits<TTicks>::max()
                         : periods * TrackSampleTicks;
  try {
    FTrackRecorder->TakeSample();
  } catch (const std::exception& e) {
    // A track point that cannot be written ends that track, not the match.
    Log(std::string("[ERR] ") + e.what());
    try {
      FTrackRecorder->Stop();
    } catch (const std::exception&) {
    }
  }
}

void TSimulation::CheckCollisions() {
  FRobot->ClearCollisionFlag();
  if (FOpponentPresent) FOpponent->ClearCollisionFlag();
  const auto endCheck = [this] {
    FRobot->EndCollisionCheck();
    if (FOpponentPresent) FOpponent->EndCollisionCheck();
  };
  try {
    FCollisionManager->CheckCollisions();
    ReportBlockedMoves();
  } catch (...) {
    endCheck();
    throw;
  }
  endCheck();
}

void TSimulation::ReportBlockedMoves() {
  if (!FSolidObstacles || !FCollisionManager->OnCollision) return;
  // The front end's handler, as for the manager's own reports. A report may stop the match
  // and start the next, whose reset forgets the refused moves.
  for (TRobot* robot : {static_cast<TRobot*>(FRobot.get()), static_cast<TRobot*>(FOpponent.get())}) {
    if (robot == FOpponent.get() && !FOpponentPresent) continue;
    if (TSimulatorObject* blocker = robot->BlockedBy())
      FCollisionManager->OnCollision(FCollisionManager, &robot->GLObject(), &blocker->GLObject());
  }
}

std::optional<int> CoverageCellIndex(float x, float y, float dimX, float dimY) {
  const float cx = (x + dimX / 2.0f) / dimX * 10.0f;
  const float cy = (y + dimY / 2.0f) / dimY * 10.0f;
  // Nearest integer, halves to even (the default rounding mode).
  const float i = std::nearbyint(cx);
  const float j = std::nearbyint(cy);
  // Positions in the last half cell by the east or north edge, or off the table, count nowhere.
  if (!(i >= 0.0f && i <= 9.0f && j >= 0.0f && j <= 9.0f)) return std::nullopt;
  return static_cast<int>(i) * TSimulation::CoverageCells + static_cast<int>(j);
}

void TSimulation::MarkCoverage() {
  const std::optional<int> cell = CoverageCellIndex(FRobot->X(), FRobot->Y(), FTerrain->DimX(), FTerrain->DimY());
  if (!cell) return;
  bool& flag = FCoverageGrid[static_cast<std::size_t>(*cell)];
  if (flag) return;
  flag = true;
  ++FCoverageCount;
}

void TSimulation::HandleCollision(TSceneObject* object1, TSceneObject* object2) {
  if (!FRunning || !object1 || !object2 || !object1->Visible() || !object2->Visible()) return;
  TSimulatorObject* a = object1->TagObject();
  TSimulatorObject* b = object2->TagObject();
  // Scene objects without a simulated object are scenery: nothing to report.
  if (!a || !b) return;
  const std::uint64_t match = FMatchSerial;
  TSimulatorObject* other = nullptr;

  if (a == FRobot.get() || b == FRobot.get()) {
    other = a == FRobot.get() ? b : a;
    FRobot->SetInCollision(true);
    if (other != FRobot->CollidedWith()) {
      FRobot->SetCollidedWith(other);
      ++FCollisionCount;
      bool fatal = FCollisionStops && !other->IsHarmless();
      // The plugin may ask to stop; it cannot cancel a stop.
      if (FRobotController) FRobotController->Collision(other->GetTypeName(), other->IsHarmless(), fatal);
      if (other == FOpponent.get()) FOpponent->SetCollidedWith(FRobot.get());
      if (fatal) Stop(TStopReason::srFatalCollision);
    }
  } else if (a == FOpponent.get() || b == FOpponent.get()) {
    other = a == FOpponent.get() ? b : a;
    FOpponent->SetInCollision(true);
    if (other != FOpponent->CollidedWith()) {
      FOpponent->SetCollidedWith(other);
      if (!other->IsHarmless()) {
        Log("Opponent stopped by collision");
        if (FOpponentController)
          FOpponentController->Stop(TStopReason::srFatalCollision, FCoverageCount, FMatchesLeft == 0, FLastRun);
      }
    }
  }

  // A ball touched by either robot vanishes until the next match start; a ball touched in
  // the contact that ended the match stays for the next one.
  if (FSwallowBalls && match == FMatchSerial) {
    if (auto* ball = dynamic_cast<TObstacleSphere*>(other)) {
      ball->SetVisible(false);
      Log("Ball swallowed by robot");
    }
  }
}

void TSimulation::Stop(TStopReason reason) {
  if (!FRunning) return;
  FRunning = false;
  if (reason == TStopReason::srAbortedByUser) {
    // A user's stop ends the whole simulation.
    FMatchesLeft = 0;
    FLastRun = true;
  } else {
    --FMatchesLeft;
  }
  const bool runEnded = FMatchesLeft <= 0;

  FRobotController->Stop(reason, FCoverageCount, runEnded, FLastRun);
  FResultText = FRobotController->RunResult();
  if (FOpponentPresent && FOpponentController) FOpponentController->Stop(reason, FCoverageCount, false, false);

  Log("Simulation stopped");
  if (!FResultText.empty()) Log("Result:\r\n" + FResultText);
  if (UnloadDueAtMatchEnd(FConfig.Robot.Controller.UnloadStrategy, runEnded)) UnloadControllers();

  if (OnMatchEnded) OnMatchEnded(this, reason);
  try {
    FTrackRecorder->Stop();
  } catch (const std::exception& e) {
    // The recorder is closed all the same; a lost closing line must not halt the run.
    Log(std::string("[ERR] ") + e.what());
  }

  if (runEnded) {
    if (OnRunEnded) OnRunEnded(this, reason);
    if (FLastRun && OnSimulationEnded) OnSimulationEnded(this, reason);
  } else {
    BeginMatch();
  }
}

void TSimulation::Pause() {
  if (FPaused) return;
  FPaused = true;
  Log("Simulation paused");
}

void TSimulation::Resume() {
  if (!FPaused) return;
  Log("Simulation resumed");
  FPaused = false;
}

void TSimulation::UnloadControllers() {
  if (FRobotController) FRobotController->Shutdown();
  if (FOpponentController) FOpponentController->Shutdown();
}

} // namespace zelka
