// A simulation definition as plain values: what ReadConfig takes from the file, with every
// default and fallback applied (the key table's defaults, a sensor's profile, "sameas", the
// batch input looked up beside the definition). The simulation, its terrain, robots, sensors and
// the batch run are configured from these structs and never read the file themselves; the
// definition checker runs its rules on them, so that what it passes is exactly what loads.
#pragma once

#include "NoiseModels.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TDefinitionFile;
class TIniFile;

enum class TControllerType : std::uint8_t { ctNone = 0, ctDll = 1, ctUdp = 2 };

// "none", "DLL" or "UDP", as the log says it.
constexpr std::string_view ControllerTypeName(TControllerType type) {
  switch (type) {
  case TControllerType::ctDll:
    return "DLL";
  case TControllerType::ctUdp:
    return "UDP";
  default:
    return "none";
  }
}

// A value the reader could not take as written: the key (its section as the loaders name it)
// and what became of it.
struct TConfigFinding {
  std::string Section;
  std::string Key;
  std::string Text;
};

struct TSensorConfig {
  std::string Section; // the section it is read from ("Robot.sensor.0", or the sameas base's)
  glm::vec3 Position{0.0f};
  float Pitch = 0.0f; // rot.x
  float Turn = 0.0f;  // rot.y
  float Roll = 0.0f;  // rot.z
  std::string Profile;
  std::int32_t FarClip = 0;
  std::int32_t FarValue = 0;
  std::int32_t NearClip = 0;
  std::int32_t NearValue = 0;
  std::int32_t Aperture = 0;
  std::int32_t SweepSteps = 0;
  bool ShowFrustum = false;
  TSensorNoise Noise;
  double Period = 0.0; // ms of simulated time between refreshes, as written; 0: every step
  TLookupTable Lookup; // empty: the linear law (or the plugin)
  std::string Plugin;  // as written; empty: none
  // Tables that were given but malformed and left out, as the robot's log tells them.
  std::vector<std::string> DroppedLookups;
};

struct TControllerConfig {
  std::string Section; // "<base>.controller"
  TControllerType Type = TControllerType::ctNone;
  std::string DllPath;
  std::uint8_t UnloadStrategy = 0;
  double Period = 0.0; // ms of simulated time between decisions, as written; 0: every step
};

struct TCameraConfig {
  glm::vec3 Position{0.0f};
  glm::vec3 Rotation{0.0f}; // x roll, y turn, z pitch
  float Focal = 0.0f;
};

struct TRobotConfig {
  std::string Prefix;      // the description's own section: "Robot" or "Opponent"
  std::string SensorsBase; // where sensors and controller are read: Prefix or what "sameas" names
  std::string Folder;      // of the definition file: relative plugin paths are also looked up there
  float Length = 0.0f;
  float Height = 0.0f;
  float Width = 0.0f;
  std::int32_t InputDelay = 0;
  std::int32_t OutputDelay = 0;
  float SpeedBase = 0.0f;
  float AccelMax = 0.0f;
  TMotorModel Motor;
  float MotorDeadband = 0.0f;
  float Wheelbase = 0.0f; // the width when not given or not above 0
  float AxleX = 0.0f;
  TOdometryModel Odometry;
  // Whether the description gives an odometry key: the track file then holds the odometry path.
  bool OdometryGiven = false;
  // As written; the sensors are read only for a count the robot accepts (0 .. MaxSensors).
  std::int32_t SensorCount = 0;
  std::vector<TSensorConfig> Sensors;
  TControllerConfig Controller;
  std::optional<TCameraConfig> Camera;
};

inline constexpr std::int32_t MaxSensors = 255;

// Rectangle of the placement grid; nodes start at (XMin, YMin) and step towards larger values.
struct TObstacleArea {
  std::int32_t XMax = 45;
  std::int32_t XMin = -45;
  std::int32_t YMax = 60;
  std::int32_t YMin = -60;
  bool operator==(const TObstacleArea&) const = default;
};

struct TObstacleConfig {
  std::int32_t Index = 0; // N of its section "obstacle.N"
  std::string Kind;       // "cylinder", "box" or "sphere"
  float Diameter = 0.0f;
  float Height = 0.0f;
  float Length = 0.0f;
  float Width = 0.0f;
  float Orientation = 0.0f;
  float Diameter1 = 0.0f;
  float Diameter2 = 0.0f;
  std::int32_t PosX = 0;
  std::int32_t PosY = 0;
  std::int32_t PosZ = 0;
};

// Sizes of the random obstacles of one shape, each only when given: a size left out keeps the
// shape's fixed one (cylinder 2.8 across and 100 high, ball 6 across, box 2.8 by 30 by 8).
struct TRandomObstacleSize {
  std::optional<float> Diameter;  // cylinder; a ball's diameter1
  std::optional<float> Diameter2; // ball, along y at orientation 0
  std::optional<float> Length;    // box, along x at orientation 0
  std::optional<float> Width;     // box, along y at orientation 0
  std::optional<float> Height;    // cylinder and box
};

// Where random obstacles may go and how many of each kind there are.
struct TRandomObstaclesDef {
  std::int32_t BoxCount = 0;
  TObstacleArea BoxArea;
  std::int32_t SphereCount = 0;
  TObstacleArea SphereArea;
  std::int32_t GridStepX = 30;
  std::int32_t GridStepY = 30;
  std::int32_t CylinderCount = 0;
  TObstacleArea CylinderArea;
  TRandomObstacleSize CylinderSize, SphereSize, BoxSize;
};

struct TTerrainConfig {
  // Nothing when absent or malformed: the table keeps its present size.
  std::optional<float> DimX;
  std::optional<float> DimY;
  float WallsHeight = 0.0f;
  float SphereOrientation = -1.0f; // [sphere.default]
  float BoxOrientation = -1.0f;    // [cylinder.default]
  std::int32_t ObstacleCount = 0;  // as written
  // The obstacles of a known kind, in the order of their numbers (below the count).
  std::vector<TObstacleConfig> Obstacles;
  // Present when the file has an [obstacles.random] section; grid steps as written.
  std::optional<TRandomObstaclesDef> RandomObstacles;
};

struct TBatchConfig {
  std::string DefinitionFile; // the file it is read from
  bool Enabled = false;
  std::int32_t RunCount = 0;
  std::string InFileWritten; // as written
  // The input file: a relative name that names no file from the working folder but one beside
  // the definition file is that one.
  std::string InFile;
  std::string OutFile;
  bool ClearOutFile = false;
  bool ExitAtEnd = false;
  std::string LayoutsWritten; // as written, "" when absent
  std::optional<std::int32_t> Layouts; // nothing when malformed or out of range
};

struct TStartComponent {
  bool Random = false;
  float Min = 0.0f; // the fixed value when not random
  float Max = 0.0f;
};

struct TSimulationConfig {
  std::string FileName;
  bool HasRobot = false; // a [robot] section with keys: without it the file is refused
  std::int32_t TimeToLive = 0;
  float TimeMultiplier = 1.0f;
  double MaxDeltaTime = 0.0; // as written; the simulation replaces a value that is no step
  bool CollisionStops = false;
  bool SwallowBalls = false;
  std::int32_t SolidObstacles = 0; // 0: none; 2: sliding contacts; any other: moves into obstacles refused
  bool RandomTerrain = false;
  std::int32_t MatchesPerRun = 1; // 1 without a random terrain
  bool KeepLibraries = false;
  TStartComponent StartX, StartY, StartHeading;
  TTerrainConfig Terrain;
  TRobotConfig Robot;
  bool OpponentPresent = false;
  TRobotConfig Opponent; // read only when present
  float OpponentStartX = 0.0f;
  float OpponentStartY = 0.0f;
  float OpponentStartHeading = 0.0f;
  TBatchConfig Batch;
};

// The one reader of a definition. Malformed values read as their defaults, as the loaders
// always took them; values that are left out although given (a malformed lookup table) are told
// in findings when given. Never throws for the file's content: the domain classes refuse what
// they cannot use when they are configured.
TSimulationConfig ReadConfig(const TDefinitionFile& file, std::vector<TConfigFinding>* findings = nullptr);

// Parts of it, for a robot, the terrain or the batch run on their own. `prefix` is "Robot" or
// "Opponent".
TRobotConfig ReadRobotConfig(const TDefinitionFile& file, const std::string& prefix,
                             std::vector<TConfigFinding>* findings = nullptr);
TTerrainConfig ReadTerrainConfig(const TDefinitionFile& file);
TBatchConfig ReadBatchConfig(const TDefinitionFile& file);

// The numbers N below count, in increasing order, for which the file has a section
// "<prefix>.N" with keys (N written without leading zeros): found from the sections written, so
// that a huge count costs nothing.
std::vector<std::int32_t> PresentNumbers(const TIniFile& file, const std::string& prefix, std::int32_t count);

// How much a sensor's rays climb per unit of length, the robot standing level: sin(roll)
// cos(pitch). Every ray of a fan climbs alike, since its offsets turn about the vertical.
double RayClimb(double rollDegrees, double pitchDegrees);
// Whether rays that start startHeight above the table and climb `climb` per unit of length pass,
// before farClip, through the heights of the walls (from the table up to wallHeight). The checker
// and the sensor picture both ask this.
bool RaysMeetWalls(double startHeight, double climb, double farClip, double wallHeight);

} // namespace zelka
