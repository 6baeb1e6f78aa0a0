// The simulation engine: owns the terrain, the robot, the opponent, their controllers and the
// track recorder, loads a definition file into all of them and plays matches.
//
// Vocabulary: a match is one episode from the start poses until it stops for one of the four
// TStopReason values; a run is a sequence of matches played with the same parameter text; a
// batch run (TBatchRun) is a sequence of runs.
//
// Life cycle: idle (loaded, not Running) -> Start -> match running -> Stop -> either the next
// match running (matches left) or idle again after OnRunEnded (and OnSimulationEnded on the last
// run). Stop may run inside Progress or inside HandleCollision, and the next match's BeginMatch
// inside Stop. Everything runs on one thread.
#pragma once

#include "Random.h"
#include "Robots.h"
#include "SimulationTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelka {

class TCollisionManager;
class TDefinitionFile;
class TDllRobotController;
class TRobotController;
class TScene;
class TSceneObject;
class TTerrain;
class TTrackRecorder;
struct TTrackPoint;

// The coverage grid cell of a table position: index i * 10 + j, cell i along x from the west
// side and j along y from the south side, each the nearest tenth of the table (halves to even).
// Empty in the last half cell by the east or north edge and off the table.
std::optional<int> CoverageCellIndex(float x, float y, float dimX, float dimY);

// Start components drawn at random at every match start.
struct TRandomStart {
  bool X = false;
  bool Y = false;
  bool Heading = false;
  bool Empty() const { return !X && !Y && !Heading; }
};

class TSimulation {
public:
  static constexpr float DefaultMaxDeltaTime = 0.005f;
  static constexpr int CoverageCells = 10; // per side of the coverage grid

  // sender is the engine, a robot or a controller (whoever wrote the line).
  using TLogEvent = std::function<void(void* sender, const std::string& text)>;
  using TNotifyEvent = std::function<void(TSimulation* sender)>;
  using TReasonEvent = std::function<void(TSimulation* sender, TStopReason reason)>;
  using TRunEvent = std::function<void(TSimulation* sender, int runIndex)>;
  using TMatchEvent = std::function<void(TSimulation* sender, int runIndex, int matchIndex)>;

  // Builds the engine on the scene's "GLGroundPlane", "GLRobot" and "GLOpponent".
  //   Throws std::invalid_argument without a scene or a collision manager; ESimulation
  //   "No valid ground plane found in the scene" and "GLObject not found : <name>".
  TSimulation(TScene* scene, TCollisionManager* collisionManager);
  ~TSimulation();
  TSimulation(const TSimulation&) = delete;
  TSimulation& operator=(const TSimulation&) = delete;

  // --- loading ---
  //   Throws ERobot "Operation cannot be done while simulation running" and
  //   "File not found : <path>" before anything is changed; loader errors propagate.
  void LoadFromFile(const std::string& path);
  //   Throws ESimulation "Invalid simulation definition file" without a non-empty "robot"
  //   section, before anything is changed. A controller library that cannot be bound is logged
  //   with "[ERR] " and the load completes.
  void LoadFromDefinition(const TDefinitionFile& file);
  // The same from a definition already read; the load errors are the same.
  void Configure(TSimulationConfig config);
  // What the last load read (the desktop program takes the on-board camera from it).
  const TSimulationConfig& Config() const { return FConfig; }
  // Robots back at their start poses, obstacles shown, coverage cleared, TimeLeft = TimeToLive.
  void Reset();
  // Re-seeds the simulation's generator for this match, then draws the random components.
  const TRobotAttitude& ComputeStartAttitude();
  void SetTimeToLive(float seconds);
  float ElapsedTime() const { return FTimeToLive - FTimeLeft; }
  // Simulated time since the match start: what delays, track points and the match length run on.
  const TSimulationClock& Clock() const { return FClock; }
  // What the start poses, the random obstacles and the noise of this simulation are drawn from;
  // seeded by the program's start (TSimulationRunner::StartUp) and at every match start.
  TRandomGenerator& RandomGenerator() { return FRandomGenerator; }
  const TRandomGenerator& RandomGenerator() const { return FRandomGenerator; }
  void Log(const std::string& text);
  void ControllerStopped(TRobotController* controller, TStopReason reason);
  void RecorderGetTrackPoint(TTrackRecorder& recorder, TTrackPoint& point);

  // --- control ---
  // Starts a run of MatchesPerRun matches. Nothing while Running.
  //   Throws ESimulation (msg::NoRobotController) when the robot has no controller; errors of a
  //   controller's start propagate (the match is then not running).
  void Start(int runIndex, bool lastRun) { Start(runIndex, lastRun, runIndex == 1); }
  // firstRun: this run opens the simulation (OnSimulationStarted); a slice of a batch opens
  // with a run other than 1.
  void Start(int runIndex, bool lastRun, bool firstRun);
  // Starts one match on its own: match matchIndex of run runIndex, as the only match left of
  // the simulation's last run, with the start pose and layout it has there. For stepping a
  // simulation match by match (a script's episodes). Nothing while Running; errors as Start.
  void StartSingleMatch(int runIndex, int matchIndex);
  void BeginMatch();
  // One simulation step of dt seconds ending at simulated time t. Nothing while not Running.
  // Errors inside the step stop the match with srUnexpectedError and are logged with "*** ".
  void Progress(double dt, double t);
  // One fixed step of MaxDeltaTime: the step of fast play, batches, tests and benchmarks.
  void Step();
  // A pair of touching scene objects reported by the collision manager.
  void HandleCollision(TSceneObject* object1, TSceneObject* object2);
  void Stop(TStopReason reason);
  void Pause();
  void Resume();
  void UnloadControllers();

  // --- state ---
  TCollisionManager& CollisionManager() const { return *FCollisionManager; }
  TScene& Scene() const { return *FScene; }
  bool CollisionStops() const { return FCollisionStops; }
  bool SwallowBalls() const { return FSwallowBalls; }
  // Walls, boxes and cylinders stop the robots instead of letting them through.
  bool SolidObstacles() const { return FSolidObstacles; }
  // Solid obstacles that the robots slide along rather than stop at.
  bool SlidingContacts() const { return FSlidingContacts; }
  bool RandomTerrain() const { return FRandomTerrain; }
  int MatchIndex() const { return FMatchIndex; }
  int RunIndex() const { return FRunIndex; }
  bool LastRun() const { return FLastRun; }
  int MatchesLeft() const { return FMatchesLeft; }
  int MatchesPerRun() const { return FMatchesPerRun; }
  // Paired layouts (0: off). With K, every run plays K matches whatever MatchesPerRun says,
  // and match k of every run draws its start pose, random obstacles and noise from
  // (process seed, k) alone; every run also starts as one that follows another (a robot that
  // kept its sample), so two runs with the same parameters play the same K matches.
  int Layouts() const { return FLayouts; }
  void SetLayouts(int layouts) { FLayouts = layouts > 0 ? layouts : 0; }
  // The layout of the present match; 0 without paired layouts.
  int Layout() const { return FLayouts > 0 ? FMatchIndex : 0; }
  float TimeToLive() const { return FTimeToLive; }
  float TimeLeft() const { return FTimeLeft; }
  float MaxDeltaTime() const { return FMaxDeltaTime; }
  float TimeMultiplier() const { return FTimeMultiplier; }
  bool Running() const { return FRunning; }
  bool Paused() const { return FPaused; }

  TTerrain& Terrain() const { return *FTerrain; }
  TRobot& Robot() const { return *FRobot; }
  TOpponent& Opponent() const { return *FOpponent; }
  bool OpponentPresent() const { return FOpponentPresent; }
  // Null when the robot description names no controller library and none was set.
  TRobotController* RobotController() const { return FRobotController.get(); }
  TRobotController* OpponentController() const { return FOpponentController.get(); }
  // Puts a controller of the caller's in place of the one the definition names (null: back to
  // that one), until the next load. The controller must drive Robot() (Opponent()).
  //   Throws ERobot "Operation cannot be done while simulation running"; for the opponent,
  //   ESimulation when the definition has no opponent.
  void SetRobotController(std::unique_ptr<TRobotController> controller);
  void SetOpponentController(std::unique_ptr<TRobotController> controller);
  // The definition has an opponent ("present"), with or without a controller.
  bool OpponentDefined() const { return FOpponentDefined; }
  TTrackRecorder& TrackRecorder() const { return *FTrackRecorder; }

  // Null before the first load (start poses) or the first Reset (StartAttitude).
  const TRobotAttitude* StartAttitude() const { return FStartAttitude.get(); }
  const TRobotAttitude* StartMin() const { return FStartMin.get(); }
  const TRobotAttitude* StartMax() const { return FStartMax.get(); }
  const TRobotAttitude* OpponentStart() const { return FOpponentStart.get(); }
  const TRandomStart& RandomStart() const { return FRandomStart; }

  const std::string& ResultText() const { return FResultText; }
  const std::string& Params() const { return FParams; }
  void SetParams(std::string params) { FParams = std::move(params); }
  const std::string& TrackFileName() const { return FTrackFileName; }
  void SetTrackFileName(std::string name) { FTrackFileName = std::move(name); }
  bool TrackRecording() const { return FTrackRecording; }
  void SetTrackRecording(bool value) { FTrackRecording = value; }

  // Flag i * 10 + j: cell i along x from the west side, j along y from the south side.
  const std::array<bool, CoverageCells * CoverageCells>& CoverageGrid() const { return FCoverageGrid; }
  int CoverageCount() const { return FCoverageCount; }
  // New contacts of the robot in this match (each one reported to its controller).
  int CollisionCount() const { return FCollisionCount; }

  // The track file of a match: "-RRR-MMM" inserted before the base name's last extension.
  static std::string TrackFileNameFor(const std::string& baseName, int runIndex, int matchIndex);

  // --- events (called only when set) ---
  TLogEvent OnLog;
  TNotifyEvent OnSimulationStarted;
  TRunEvent OnRunStarted;
  TMatchEvent OnMatchStarted;
  TReasonEvent OnMatchEnded;
  TReasonEvent OnRunEnded;
  TReasonEvent OnSimulationEnded;

private:
  // First of the members: the terrain and the robots draw from it as long as they live, and the
  // libraries kept go only after every plugin has released them.
  TRandomGenerator FRandomGenerator;
  TKeptLibraries FKeptLibraries;
  TSimulationConfig FConfig;
  void ConfigureStartPoses(const TSimulationConfig& config);
  void ConfigureOpponent(const TSimulationConfig& config);
  // A new controller for the robot, the library its configuration names; a refused path is
  // logged with "[ERR] ".
  std::unique_ptr<TDllRobotController> MakeController(TRobot& robot, const TRobotConfig& config);
  // The configuration the robot or the opponent was built from.
  const TRobotConfig& ConfigOf(const TRobot& robot) const;
  // Connects a controller's log (and for the robot's, its stop) to the engine.
  void AttachController(TRobotController& controller);
  // The caller's controller for the robot, connected; none: the one the definition names.
  std::unique_ptr<TRobotController> AdoptController(TRobot& robot, std::unique_ptr<TRobotController> controller);
  void BeginRun(int runIndex, bool lastRun, bool firstRun, int firstMatch, int matches);
  void SetDetectableObjects();
  void StartControllers();
  void StartTrackRecording();
  void MarkCoverage();
  void CheckCollisions();
  // The contacts of moves that solid obstacles refused in this step, reported as the collision
  // manager reports an overlap.
  void ReportBlockedMoves();
  // Moves the simulation clock on by a step and counts the time left down from it.
  void AdvanceClock(double dt);
  // A track point when the next 100 ms of simulated time are reached.
  void SampleTrack();

  TCollisionManager* FCollisionManager;
  bool FCollisionStops = false;
  int FMatchIndex = 0;
  int FRunIndex = 0;
  TScene* FScene;
  float FTimeToLive = 0.0f;
  bool FLastRun = false;
  int FMatchesLeft = 0;
  int FMatchesPerRun = 1;
  int FLayouts = 0;
  std::unique_ptr<TOpponent> FOpponent;
  std::unique_ptr<TRobotController> FOpponentController;
  std::unique_ptr<TRobotAttitude> FOpponentStart;
  bool FPaused = false;
  bool FRandomTerrain = false;
  std::unique_ptr<TRobot> FRobot;
  std::unique_ptr<TRobotController> FRobotController;
  std::unique_ptr<TRobotAttitude> FStartAttitude;
  std::unique_ptr<TRobotAttitude> FStartMin;
  std::unique_ptr<TRobotAttitude> FStartMax;
  bool FRunning = false;
  float FMaxDeltaTime = DefaultMaxDeltaTime;
  std::string FResultText;
  TRandomStart FRandomStart;
  std::string FParams;
  bool FSwallowBalls = false;
  bool FSolidObstacles = false;
  bool FSlidingContacts = false;
  std::unique_ptr<TTerrain> FTerrain;
  float FTimeMultiplier = 1.0f;
  float FTimeLeft = 0.0f;
  TSimulationClock FClock;
  TSimulationClock::TTicks FTimeToLiveTicks = 0;
  // Wall-clock date-time of the match start: track points are stamped with it plus the
  // simulated time.
  TDateTime FMatchStartDate = 0;
  TSimulationClock::TTicks FNextTrackSample = 0;
  std::unique_ptr<TTrackRecorder> FTrackRecorder;
  std::string FTrackFileName;
  bool FTrackRecording = false;
  bool FOpponentPresent = false;
  bool FOpponentDefined = false;
  std::array<bool, CoverageCells * CoverageCells> FCoverageGrid{};
  int FCoverageCount = 0;
  int FCollisionCount = 0;
  // Counts match starts, so that the rest of a step whose match ended (and whose successor may
  // already run) is not charged to the next match.
  std::uint64_t FMatchSerial = 0;
};

} // namespace zelka
