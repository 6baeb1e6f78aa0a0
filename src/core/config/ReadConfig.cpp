/*
 * Reads a definition file into one TSimulationConfig. ReadConfig takes the simulation settings
 * itself and leaves terrain, robot, opponent and batch run to their own readers, which it calls in
 * turn. A reader asks the file for a key and hands over the key table's default for the case that
 * the file gives no usable value, so a sparse file still yields a filled config. Values whose
 * absence matters are kept as optionals instead. A malformed lookup table is noted in its sensor
 * and, if the caller passes a list, among the findings.
 */
#include "Config.h"
#include "Text.h"

#include "BatchRun.h"
#include "DefinitionFiles.h"
#include "DefinitionKeys.h"
#include "FileLookup.h"
#include "SimulationTypes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace zelka {

namespace {

namespace fs = std::filesystem;

// Description keys are looked up in the key table under the robot's names.
constexpr std::string_view Body = "robot";
// SensorKeys, ProfileKeys, ObstacleKeys and RandomShapes name rows of the key table, not sections
// of the file. They are passed on unchanged, with %d, * and the alternatives left in, and serve
// only to look up defaults.
constexpr std::string_view SensorKeys = "robot.sensor.%d";
constexpr std::string_view ProfileKeys = "sensor-profile.*";
// This name and the simulation, opponent and batch ones below serve both as the section to read
// and as the row that holds its defaults.
constexpr std::string_view CameraSection = "robot.camera";
constexpr std::string_view SimulationSection = "simulation";
constexpr std::string_view OpponentSection = "opponent";
constexpr std::string_view BatchSection = "batchrun";
constexpr std::string_view ObstacleKeys = "obstacle.%d";
constexpr std::string_view RandomShapes = "obstacles.random.(cylinder|sphere|box)";

using text::LowerText;

// A bare file name has no parent path and gives an empty folder, as an empty name does;
// "cfg/a.ini" gives "cfg".
std::string FolderOf(const std::string& fileName) {
  if (fileName.empty()) return {};
  return fs::path(fileName).parent_path().string();
}

// The value comes from `section`, the default from `rows`. Keeping the two apart lets the robot
// and the opponent, or all numbered sensors, share one set of defaults. `when` picks the default
// for one kind, as ReadObstacle does.
float Real(const TDefinitionFile& file, std::string_view section, std::string_view key, std::string_view rows,
           std::string_view when = {}) {
  return static_cast<float>(file.ReadFloat(section, key, DefaultReal(rows, key, when)));
}

// Reads three keys made from the prefix: "pos" gives pos.x, pos.y and pos.z, each with its own
// default.
glm::vec3 Vector(const TDefinitionFile& file, std::string_view section, std::string_view rows, std::string_view prefix) {
  const std::string p(prefix);
  return {Real(file, section, p + ".x", rows), Real(file, section, p + ".y", rows), Real(file, section, p + ".z", rows)};
}

// The sensor's own table, else its profile's. A malformed table reads as none given, as any
// malformed value reads as its default, but is told: the linear law must not stand in for it
// unnoticed.
void ReadLookup(const TDefinitionFile& file, const std::string& profile, TSensorConfig& sensor,
                std::vector<TConfigFinding>* findings) {
  const std::string& own = sensor.Section;
  // The order of this list is the order of precedence. The first table that parses ends the
  // search, and a malformed one lets it go on, so a bad own table falls back to the profile's. If
  // neither holds, Lookup is left unset.
  for (const std::string* from : {&own, &profile}) {
    if (!file.ValueExists(*from, "lookup")) continue;
    const std::string text = file.ReadString(*from, "lookup", "");
    std::string error;
    if (std::optional<TLookupTable> table = TLookupTable::Parse(text, error)) {
      sensor.Lookup = std::move(*table);
      return;
    }
    // The dropped table is noted in the sensor even when the caller wants no findings.
    sensor.DroppedLookups.push_back(fmt::format("lookup in [{}] of {} ignored : {}", *from, file.FileName(), error));
    // The profile's table has not been parsed when the sensor's own one is reported, so the
    // message can only say what follows if that table is sound.
    if (findings)
      findings->push_back({*from, "lookup",
                           fmt::format("lookup = {} is no table of growing distances ({}): it is left out and the "
                                       "sensor reads {}",
                                       text, error,
                                       from == &own && file.ValueExists(profile, "lookup")
                                           ? "by its profile's table when that one is sound"
                                           : "as if no table were given")});
  }
}

TSensorConfig ReadSensor(const TDefinitionFile& file, const std::string& section, std::vector<TConfigFinding>* findings) {
  TSensorConfig sensor;
  // ReadLookup takes the sensor's own section from this field, so it must be set before that call.
  sensor.Section = section;
  sensor.Position = Vector(file, section, SensorKeys, "pos");
  sensor.Pitch = Real(file, section, "rot.x", SensorKeys);
  sensor.Turn = Real(file, section, "rot.y", SensorKeys);
  sensor.Roll = Real(file, section, "rot.z", SensorKeys);
  sensor.Profile = file.ReadString(section, "profile", DefinitionKey(SensorKeys, "profile").TextDefault);
  const std::string profile = "sensor-profile." + sensor.Profile;

  // The sensor's own key wins over its profile's, which wins over the table's default.
  const auto integer = [&](std::string_view key) {
    // The inner read supplies the default of the outer one: if the profile says farclip = 800 and
    // the sensor says nothing, the inner read gives 800 and the outer one returns it.
    return file.ReadInteger(section, key, file.ReadInteger(profile, key, DefaultInteger(ProfileKeys, key)));
  };
  const auto real = [&](std::string_view key) {
    return file.ReadFloat(section, key, file.ReadFloat(profile, key, DefaultReal(ProfileKeys, key)));
  };
  sensor.FarClip = integer("farclip");
  sensor.FarValue = integer("farvalue");
  sensor.NearClip = integer("nearclip");
  sensor.NearValue = integer("nearvalue");
  sensor.Aperture = integer("aperture");
  sensor.SweepSteps = integer("sweep.steps");
  // Read from the profile alone, unlike the keys around it: the same key in the sensor's own
  // section has no effect.
  sensor.ShowFrustum = file.ReadBool(profile, "showfrustrum", DefaultBoolean(ProfileKeys, "showfrustrum"));
  sensor.Noise = {real("noise.gauss"), real("noise.relative"), real("noise.dropout")};
  sensor.Period = real("period");
  ReadLookup(file, profile, sensor, findings);
  sensor.Plugin = file.ReadString(section, "plugin", file.ReadString(profile, "plugin", ""));
  return sensor;
}

TControllerConfig ReadController(const TDefinitionFile& file, const std::string& base) {
  TControllerConfig controller;
  controller.Section = base + ".controller";
  // The period is read before the type is looked at, so it is set for a controller of any type.
  controller.Period =
      file.ReadFloat(controller.Section, "period", DefaultReal("robot.controller", "period"));
  // The type is compared without regard to case. Any text other than "dll", or none, returns here
  // with the type left at its initial value and the library keys unread.
  if (LowerText(file.ReadString(controller.Section, "type", "")) != "dll") return controller;
  controller.Type = TControllerType::ctDll;
  controller.DllPath = file.ReadString(controller.Section, "dllpath", "");
  // Only the low byte is kept: 258 becomes 2 and -1 becomes 255.
  controller.UnloadStrategy = static_cast<std::uint8_t>(
      file.ReadInteger(controller.Section, "unloadstrategy", DefaultInteger("robot.controller", "unloadstrategy")) &
      0xFF);
  return controller;
}

// The camera section is the robot's, for the opponent too.
std::optional<TCameraConfig> ReadCamera(const TDefinitionFile& file) {
  // The section's presence decides, not its content: an empty camera section still gives a camera,
  // made of defaults.
  if (!file.SectionExists(CameraSection)) return std::nullopt;
  return TCameraConfig{Vector(file, CameraSection, CameraSection, "pos"), Vector(file, CameraSection, CameraSection, "rot"),
                       Real(file, CameraSection, "focal", CameraSection)};
}

// A real that is only taken when written well: nothing otherwise.
std::optional<float> GivenReal(const TDefinitionFile& file, std::string_view section, std::string_view key) {
  const double value = file.ReadFloat(section, key, DefaultReal(section, key));
  // The value read above may be the default, so the raw text is parsed again to find out whether a
  // number was written. A missing key is tested as an empty text.
  if (!ParseReal(file.RawValue(section, key).value_or(""))) return std::nullopt;
  return static_cast<float>(value);
}

// The count stands in the same section as the area and is handed back through the reference; the
// area is the return value.
TObstacleArea ReadArea(const TDefinitionFile& file, std::string_view section, std::int32_t& count) {
  count = file.ReadInteger(section, "count", DefaultInteger(RandomShapes, "count"));
  TObstacleArea area;
  area.XMin = file.ReadInteger(section, "area.xmin", DefaultInteger(RandomShapes, "area.xmin"));
  area.XMax = file.ReadInteger(section, "area.xmax", DefaultInteger(RandomShapes, "area.xmax"));
  area.YMin = file.ReadInteger(section, "area.ymin", DefaultInteger(RandomShapes, "area.ymin"));
  area.YMax = file.ReadInteger(section, "area.ymax", DefaultInteger(RandomShapes, "area.ymax"));
  return area;
}

TRandomObstaclesDef ReadRandomObstacles(const TDefinitionFile& file) {
  TRandomObstaclesDef def;
  def.GridStepX = file.ReadInteger("obstacles.random", "gridstep.x", DefaultInteger("obstacles.random", "gridstep.x"));
  def.GridStepY = file.ReadInteger("obstacles.random", "gridstep.y", DefaultInteger("obstacles.random", "gridstep.y"));
  def.CylinderArea = ReadArea(file, "obstacles.random.cylinder", def.CylinderCount);
  def.SphereArea = ReadArea(file, "obstacles.random.sphere", def.SphereCount);
  def.BoxArea = ReadArea(file, "obstacles.random.box", def.BoxCount);
  // Sizes stay empty unless a readable number is written, so the user of the config can tell a
  // chosen size from an open one. The counts and areas above take defaults instead.
  def.CylinderSize.Diameter = GivenReal(file, "obstacles.random.cylinder", "diameter");
  def.CylinderSize.Height = GivenReal(file, "obstacles.random.cylinder", "height");
  // The file's diameter1 goes into Diameter, the field the cylinder uses too.
  def.SphereSize.Diameter = GivenReal(file, "obstacles.random.sphere", "diameter1");
  def.SphereSize.Diameter2 = GivenReal(file, "obstacles.random.sphere", "diameter2");
  def.BoxSize.Length = GivenReal(file, "obstacles.random.box", "length");
  def.BoxSize.Width = GivenReal(file, "obstacles.random.box", "width");
  def.BoxSize.Height = GivenReal(file, "obstacles.random.box", "height");
  return def;
}

TObstacleConfig ReadObstacle(const TDefinitionFile& file, const std::string& section) {
  TObstacleConfig o;
  o.Kind = ObstacleKind(file.ReadString(section, "type", ""));
  // The default may depend on the kind, since cylinder and box both have a height, so Kind must be
  // set before this is called.
  const auto real = [&](std::string_view key) { return Real(file, section, key, ObstacleKeys, o.Kind); };
  if (o.Kind == "cylinder") {
    o.Diameter = real("diameter");
    o.Height = real("height");
  } else if (o.Kind == "box") {
    o.Length = real("length");
    o.Height = real("height");
    o.Width = real("width");
    o.Orientation = real("orientation");
  } else if (o.Kind == "sphere") {
    o.Diameter1 = real("diameter1");
    o.Diameter2 = real("diameter2");
    o.Orientation = real("orientation");
  } else {
    // No position is read for a kind other than these three. ReadTerrainConfig then drops the
    // obstacle if its kind is empty.
    return o;
  }
  o.PosX = file.ReadInteger(section, "pos.x", DefaultInteger(ObstacleKeys, "pos.x"));
  o.PosY = file.ReadInteger(section, "pos.y", DefaultInteger(ObstacleKeys, "pos.y"));
  o.PosZ = file.ReadInteger(section, "pos.z", DefaultInteger(ObstacleKeys, "pos.z"));
  return o;
}

// One start component: fixed when "start.<name>" exists, otherwise random between
// "start.<name>.min" and "start.<name>.max" (whose default is the lower bound).
TStartComponent ReadStart(const TDefinitionFile& file, const std::string& name) {
  const std::string key = "start." + name;
  TStartComponent start;
  if (file.ValueExists(SimulationSection, key)) {
    // A fixed start is held in Min alone. With start.x = 50, Min is 50, and start.x.min and
    // start.x.max are not looked at.
    start.Min = Real(file, SimulationSection, key, SimulationSection);
    return start;
  }
  start.Random = true;
  start.Min = Real(file, SimulationSection, key + ".min", SimulationSection);
  // Taking the lower bound as default keeps a lone minimum from making a reversed range:
  // start.x.min = 10 without a maximum gives 10 to 10.
  start.Max = static_cast<float>(file.ReadFloat(SimulationSection, key + ".max", start.Min));
  return start;
}

} // namespace

// Collects the numbers N below `count` that have a section "prefix.N", in rising order. It walks
// the file's sections instead of counting up, so the work depends on the file and not on `count`.
// With prefix "obstacle" and count 3, the sections obstacle.2, obstacle.0, obstacle.02 and
// obstacle.7 give 0 and 2. A count of zero or less gives an empty list.
std::vector<std::int32_t> PresentNumbers(const TIniFile& file, const std::string& prefix, std::int32_t count) {
  std::vector<std::int32_t> numbers;
  const std::string lead = LowerText(prefix) + ".";
  for (const TIniItem& item : file.Items()) {
    if (item.Kind != TIniItem::TKind::ikSection) continue;
    const std::string name = LowerText(item.Section);
    if (!name.starts_with(lead)) continue;
    // This view points into `name`, which therefore has to stay unchanged until the checks below
    // are done.
    const std::string_view digits = std::string_view(name).substr(lead.size());
    std::int32_t n = 0;
    // from_chars also accepts leading zeros and a minus sign: "02" parses to 2 and "-0" to 0.
    // Building the name again from the number exposes both, as the result differs from the name in
    // the file. A number too large for n comes back as an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Only the name the readers build for N: decimal digits without leading zeros.
    if (error != std::errc() || end != digits.data() + digits.size() || n < 0 || n >= count ||
        fmt::format("{}{}", lead, n) != name || !file.SectionExists(item.Section))
      continue;
    numbers.push_back(n);
  }
  // Sections can stand in any order and the same one may be listed twice, perhaps in another
  // letter case. unique removes only neighbours, so the sort has to come first.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Reads the robot or the opponent, depending on the prefix. Both take their defaults from the
// robot's rows of the key table.
TRobotConfig ReadRobotConfig(const TDefinitionFile& file, const std::string& prefix,
                             std::vector<TConfigFinding>* findings) {
  TRobotConfig robot;
  robot.Prefix = prefix;
  robot.Folder = FolderOf(file.FileName());
  robot.Length = Real(file, prefix, "length", Body);
  robot.Height = Real(file, prefix, "height", Body);
  robot.Width = Real(file, prefix, "width", Body);
  robot.InputDelay = file.ReadInteger(prefix, "inputdelay", DefaultInteger(Body, "inputdelay"));
  robot.OutputDelay = file.ReadInteger(prefix, "outputdelay", DefaultInteger(Body, "outputdelay"));
  // Read as an integer although the field is a float.
  robot.SpeedBase = static_cast<float>(file.ReadInteger(prefix, "speedbase", DefaultInteger(Body, "speedbase")));
  robot.AccelMax = Real(file, prefix, "accelmax", Body);
  robot.Motor = {file.ReadFloat(prefix, "motor.noise", DefaultReal(Body, "motor.noise")),
                 file.ReadFloat(prefix, "motor.bias.left", DefaultReal(Body, "motor.bias.left")),
                 file.ReadFloat(prefix, "motor.bias.right", DefaultReal(Body, "motor.bias.right"))};
  robot.MotorDeadband = Real(file, prefix, "motor.deadband", Body);
  // The wheels are at the body's sides unless the file puts them elsewhere.
  robot.Wheelbase = Real(file, prefix, "wheelbase", Body);
  // The negated comparison catches NaN along with zero and negative values, and isfinite catches
  // infinity. Width must have been read by now: a wheelbase of 0 with a width of 12 gives 12.
  if (!(robot.Wheelbase > 0.0f) || !std::isfinite(robot.Wheelbase)) robot.Wheelbase = robot.Width;
  robot.AxleX = Real(file, prefix, "axle.x", Body);
  robot.Odometry = {file.ReadFloat(prefix, "encoder.resolution", DefaultReal(Body, "encoder.resolution")),
                    file.ReadFloat(prefix, "odometry.noise", DefaultReal(Body, "odometry.noise")),
                    file.ReadFloat(prefix, "odometry.slip", DefaultReal(Body, "odometry.slip"))};
  // Tells whether one of the three keys is written at all, which the values cannot show, since a
  // written value may equal its default.
  robot.OdometryGiven = file.ValueExists(prefix, "encoder.resolution") || file.ValueExists(prefix, "odometry.noise") ||
                        file.ValueExists(prefix, "odometry.slip");

  // With "sameas" a robot borrows the sensor sections of another: an opponent naming Robot reads
  // the count and each sensor from there. The reference is followed one step only; a "sameas" in
  // the borrowed section is not looked at.
  robot.SensorsBase = file.ReadString(prefix + ".sensors", "sameas", prefix);
  robot.SensorCount =
      file.ReadInteger(robot.SensorsBase + ".sensors", "count", DefaultInteger("robot.sensors", "count"));
  // A count above the limit reads no sensors at all rather than the first few. SensorCount keeps
  // the number from the file, so the two can be told apart later.
  if (robot.SensorCount <= MaxSensors)
    for (std::int32_t i = 0; i < robot.SensorCount; ++i)
      robot.Sensors.push_back(ReadSensor(file, robot.SensorsBase + ".sensor." + std::to_string(i), findings));

  // Taken from the sensors' base and not from the prefix, so a robot that borrows sensors also
  // gets the controller settings of their owner.
  robot.Controller = ReadController(file, robot.SensorsBase);
  robot.Camera = ReadCamera(file);
  return robot;
}

TTerrainConfig ReadTerrainConfig(const TDefinitionFile& file) {
  TTerrainConfig terrain;
  // The dimensions are left empty unless a readable number is written, whereas the height of the
  // walls falls back to its default.
  terrain.DimX = GivenReal(file, "terrain", "dim.x");
  terrain.DimY = GivenReal(file, "terrain", "dim.y");
  terrain.WallsHeight = Real(file, "terrain", "wallsheight", "terrain");
  // The sphere and box defaults are loaded into temporary objects, of which just the orientation
  // is kept.
  TSphereDefaults spheres;
  spheres.LoadDefaults(file);
  terrain.SphereOrientation = spheres.Orientation;
  TBoxDefaults boxes;
  boxes.LoadDefaults(file);
  terrain.BoxOrientation = boxes.Orientation;

  terrain.ObstacleCount = file.ReadInteger("obstacles", "count", DefaultInteger("obstacles", "count"));
  // Only the sections written can hold an obstacle: a huge count costs nothing.
  for (const std::int32_t i : PresentNumbers(file, "obstacle", terrain.ObstacleCount))
    if (TObstacleConfig o = ReadObstacle(file, fmt::format("obstacle.{}", i)); !o.Kind.empty()) {
      // The index is the number in the section's name, not the place in the list: with obstacle.0
      // and obstacle.4 alone, the second entry has index 4.
      o.Index = i;
      terrain.Obstacles.push_back(std::move(o));
    }

  // The main section switches random obstacles on: sections for single shapes are not read without
  // it.
  if (file.SectionExists("obstacles.random")) terrain.RandomObstacles = ReadRandomObstacles(file);
  return terrain;
}

TBatchConfig ReadBatchConfig(const TDefinitionFile& file) {
  TBatchConfig batch;
  batch.DefinitionFile = file.FileName();
  batch.Enabled = file.ReadBool(BatchSection, "enabled", DefaultBoolean(BatchSection, "enabled"));
  batch.RunCount = file.ReadInteger(BatchSection, "runcount", DefaultInteger(BatchSection, "runcount"));
  // The name is kept as written beside the resolved one, which the search below may replace. If
  // the search finds nothing, both stay the same.
  batch.InFileWritten = file.ReadString(BatchSection, "infile", "");
  batch.InFile = batch.InFileWritten;
  // A relative name that names no file from the working folder, but one beside the definition
  // file, is that one.
  if (!batch.InFile.empty() && !file.FileName().empty())
    batch.InFile = FindFromWorkingFolderThen(batch.InFile, {fs::path(file.FileName()).parent_path().string()})
                       .value_or(batch.InFile);
  batch.OutFile = file.ReadString(BatchSection, "outfile", "");
  batch.ClearOutFile = file.ReadBool(BatchSection, "clearoutfile", DefaultBoolean(BatchSection, "clearoutfile"));
  batch.ExitAtEnd = file.ReadBool(BatchSection, "exitatend", DefaultBoolean(BatchSection, "exitatend"));
  // The raw text is kept so that a malformed value can still be seen after reading.
  batch.LayoutsWritten = file.RawValue(BatchSection, "layouts").value_or("");
  const std::int32_t layouts = file.ReadInteger(BatchSection, "layouts", DefaultInteger(BatchSection, "layouts"));
  // The number is taken when nothing is written, in which case it is the default, or when the text
  // parses. For a malformed text Layouts keeps its initial value, and LayoutsWritten shows what
  // was there.
  if (batch.LayoutsWritten.empty() || ParseLayouts(batch.LayoutsWritten)) batch.Layouts = layouts;
  return batch;
}

TSimulationConfig ReadConfig(const TDefinitionFile& file, std::vector<TConfigFinding>* findings) {
  TSimulationConfig config;
  config.FileName = file.FileName();
  // Only noted here: the robot is read below in either case, and its values are then defaults
  // where the file has none.
  config.HasRobot = file.SectionExists("robot");
  const auto boolean = [&](std::string_view key) {
    return file.ReadBool(SimulationSection, key, DefaultBoolean(SimulationSection, key));
  };
  config.TimeToLive = file.ReadInteger(SimulationSection, "timetolive", DefaultInteger(SimulationSection, "timetolive"));
  config.TimeMultiplier = Real(file, SimulationSection, "timemultiplier", SimulationSection);
  config.MaxDeltaTime = file.ReadFloat(SimulationSection, "maxdeltatime", DefaultReal(SimulationSection, "maxdeltatime"));
  config.CollisionStops = boolean("collisionstops");
  config.SwallowBalls = boolean("swallowballs");
  config.SolidObstacles =
      file.ReadInteger(SimulationSection, "solidobstacles", DefaultInteger(SimulationSection, "solidobstacles"));
  config.Terrain = ReadTerrainConfig(file);
  config.RandomTerrain = boolean("randomterrain");
  // Without a random terrain every match would be the same: a run has one.
  if (config.RandomTerrain)
    config.MatchesPerRun =
        file.ReadInteger(SimulationSection, "matchesperrun", DefaultInteger(SimulationSection, "matchesperrun"));
  config.KeepLibraries = boolean("keeplibraries");
  config.StartX = ReadStart(file, "x");
  config.StartY = ReadStart(file, "y");
  config.StartHeading = ReadStart(file, "heading");

  config.Robot = ReadRobotConfig(file, "Robot", findings);
  config.OpponentPresent = file.ReadBool(OpponentSection, "present", DefaultBoolean(OpponentSection, "present"));
  // An opponent that is not present is not read at all, so its lookup tables add no findings. Its
  // start is a plain position and heading, without the random range that ReadStart allows the
  // robot.
  if (config.OpponentPresent) {
    config.Opponent = ReadRobotConfig(file, "Opponent", findings);
    config.OpponentStartX = Real(file, OpponentSection, "start.x", OpponentSection);
    config.OpponentStartY = Real(file, OpponentSection, "start.y", OpponentSection);
    config.OpponentStartHeading = Real(file, OpponentSection, "start.heading", OpponentSection);
  }
  config.Batch = ReadBatchConfig(file);
  return config;
}

} // namespace zelka
