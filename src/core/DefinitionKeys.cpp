/*
 * Holds a constexpr table of configuration keys with their types, defaults and conditions, and
 * answers questions about it. DefinitionKey finds a row by the literal section text, pattern signs
 * included, and feeds the Default functions. KeysOfSection instead takes a concrete section name
 * and runs it through the recursive matcher Matches. The table is static and read-only, so rows
 * handed out by reference, pointer or span stay valid for the whole program. Row order counts:
 * DefinitionKey takes the first fitting row, and KeysOfSection returns rows in table order.
 */
#include "DefinitionKeys.h"
#include "Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace zelka {

namespace {

using enum TKeyType;

constexpr std::string_view SensorSection = "robot.sensor.%d";
// * takes one or more characters of any kind, so sensor-profile.ir fits, a bare sensor-profile.
// does not, and a profile name may contain further dots.
constexpr std::string_view ProfileSection = "sensor-profile.*";
constexpr std::string_view ObstacleSection = "obstacle.%d";
// The words between the brackets are alternatives for Matches. Keys common to the three shapes
// stand under this pattern, while those of a single shape have rows under its full name, such as
// obstacles.random.box.
constexpr std::string_view RandomShapeSection = "obstacles.random.(cylinder|sphere|box)";
constexpr std::string_view ProfileValue = "the profile's value";

// Rows in the order the reference lists them.
constexpr TDefinitionKey Keys[] = {
    // --- simulation
    {"simulation", "timetolive", ktInteger, 0, {}, {}, "s", {},
     "length of a match in seconds of simulated time; 0 ends every match after its first step"},
    {"simulation", "timemultiplier", ktReal, 1.0, {}, {}, {}, {},
     "speed of simulated time against the wall clock in the desktop program's display mode"},
    {"simulation", "maxdeltatime", ktReal, 0.005, {}, {}, "s", {},
     "longest simulation step; longer frames are cut into steps of at most this length"},
    {"simulation", "collisionstops", ktBoolean, 0, {}, {}, {}, {},
     "a contact of the robot with anything but a ball ends the match (\"fatal collision\")"},
    {"simulation", "swallowballs", ktBoolean, 0, {}, {}, {}, {},
     "a ball touched by a robot vanishes until the next match"},
    {"simulation", "randomterrain", ktBoolean, 0, {}, {}, {}, {},
     "random obstacles get new places when the file is loaded and at every match start; 0: they are never placed"},
    {"simulation", "matchesperrun", ktInteger, 1, {}, {}, {}, "randomterrain = 1",
     "number of matches in one run; without a random terrain a run has one match"},
    {"simulation", "start.x", ktReal, 0, {}, {}, "table units", {}, "fixed start x of the robot (present: x is fixed)"},
    {"simulation", "start.x.min", ktReal, 0, {}, {}, "table units", "start.x absent",
     "lower bound of a random start x, drawn at every match"},
    {"simulation", "start.x.max", ktReal, 0, {}, "the value of start.x.min", "table units", "start.x absent",
     "upper bound of a random start x"},
    {"simulation", "start.y", ktReal, 0, {}, {}, "table units", {}, "fixed start y of the robot (present: y is fixed)"},
    {"simulation", "start.y.min", ktReal, 0, {}, {}, "table units", "start.y absent",
     "lower bound of a random start y, drawn at every match"},
    {"simulation", "start.y.max", ktReal, 0, {}, "the value of start.y.min", "table units", "start.y absent",
     "upper bound of a random start y"},
    {"simulation", "start.heading", ktReal, 0, {}, {}, "degrees", {},
     "fixed start heading of the robot, 0 facing east (+x), 90 north (+y)"},
    {"simulation", "start.heading.min", ktReal, 0, {}, {}, "degrees", "start.heading absent",
     "lower bound of a random start heading"},
    {"simulation", "start.heading.max", ktReal, 0, {}, "the value of start.heading.min", "degrees",
     "start.heading absent", "upper bound of a random start heading"},
    {"simulation", "solidobstacles", ktInteger, 0, {}, {}, {}, {},
     "0: robots drive through obstacles; 1: walls, boxes and cylinders are solid: a move that would make a robot "
     "overlap one is refused; 2: solid with sliding contacts: the part of a move that goes into one is dropped and "
     "the rest is made, so a robot slides along walls and round posts and turns as far as its corners are free; "
     "other numbers read as 1"},
    {"simulation", "keeplibraries", ktBoolean, 0, {}, {}, {}, {},
     "1: plugin libraries stay in memory from match to match until the definition is loaded again, which saves "
     "loading them for every match of a batch; the plugins still get every Init and Cleanup, but their static data "
     "lives on"},
    // --- opponent
    {"opponent", "present", ktBoolean, 0, {}, {}, {}, {},
     "an opponent robot takes part, described under \"opponent\" like the robot under \"robot\""},
    {"opponent", "start.x", ktReal, 0, {}, {}, "table units", {}, "start x of the opponent"},
    {"opponent", "start.y", ktReal, 0, {}, {}, "table units", {}, "start y of the opponent"},
    {"opponent", "start.heading", ktReal, 0, {}, {}, "degrees", {}, "start heading of the opponent"},
    // --- batch run
    {"batchrun", "enabled", ktBoolean, 0, {}, {}, {}, {}, "the batch run is on"},
    {"batchrun", "runcount", ktInteger, 1, {}, {}, {}, {}, "number of runs; 0 turns the batch run off"},
    {"batchrun", "infile", ktText, 0, {}, {}, "path", {},
     "file of parameter lines, line n for run n (lines end with CR LF, LF or CR); must exist when given"},
    {"batchrun", "outfile", ktText, 0, {}, {}, "path", {},
     "file that receives one record per run; nothing is written when empty"},
    {"batchrun", "clearoutfile", ktBoolean, 1, {}, {}, {}, {},
     "1: the output file is emptied when the batch starts; 0: records are added after its content"},
    {"batchrun", "exitatend", ktBoolean, 0, {}, {}, {}, {},
     "the program starts the simulation by itself once loaded and closes at its end"},
    {"batchrun", "layouts", ktInteger, 0, {}, {}, {}, {},
     "paired layouts: every run plays this many matches (whatever matchesperrun says), match k of every run with "
     "the start pose, random obstacles and noise of layout k, drawn from the seed and k alone; 0: off. A value that "
     "is not a whole number from 0 to 1000000 is refused when the file is loaded"},
    // --- robot description (also the opponent's, under "opponent")
    {"robot", "length", ktReal, 40.0, {}, {}, "table units", {}, "body length, along the robot's direction of travel",
     true},
    {"robot", "height", ktReal, 40.0, {}, {}, "table units", {}, "body height; the body's centre is at half of it",
     true},
    {"robot", "width", ktReal, 40.0, {}, {}, "table units", {},
     "body width, also the distance between the two wheels unless wheelbase says otherwise; must be above 0", true},
    {"robot", "inputdelay", ktInteger, 0, {}, {}, "ms", {}, "simulated time a sensor sample waits before the controller sees it",
     true},
    {"robot", "outputdelay", ktInteger, 0, {}, {}, "ms", {}, "simulated time motor orders wait before they act", true},
    {"robot", "speedbase", ktInteger, 20, {}, {}, "table units/s", {}, "distance per second at motor speed 1", true},
    {"robot", "accelmax", ktReal, 0.0, {}, {}, "1/s", {}, "largest change of a motor speed per second; 0: no limit",
     true},
    {"robot", "motor.noise", ktReal, 0.0, {}, {}, {}, {},
     "standard deviation of each wheel's speed relative to the speed, drawn anew at every step", true},
    {"robot", "motor.bias.left", ktReal, 0.0, {}, {}, {}, {},
     "fixed relative error of the left wheel's speed (-0.02: 2 % slow)", true},
    {"robot", "motor.bias.right", ktReal, 0.0, {}, {}, {}, {},
     "fixed relative error of the right wheel's speed", true},
    {"robot", "motor.deadband", ktReal, 0.0, {}, {}, {}, {},
     "a motor speed in force whose magnitude is below this (0 .. 1) turns its wheel not at all; one at or above it "
     "turns the wheel as ordered", true},
    {"robot", "wheelbase", ktReal, 0.0, {}, "the width", "table units", {},
     "distance between the two wheels; a value not above 0 reads as the width", true},
    {"robot", "axle.x", ktReal, 0.0, {}, {}, "table units", {},
     "position of the wheels' axle ahead of the body's centre (negative: behind); the body turns about the axle's "
     "middle", true},
    {"robot", "encoder.resolution", ktReal, 0.0, {}, {}, "counts per table unit", {},
     "wheel encoder counts per unit of wheel travel: the odometry pose is integrated from whole counts; 0: the "
     "encoders measure the exact travel and keep no counts", true},
    {"robot", "odometry.noise", ktReal, 0.0, {}, {}, "table units", {},
     "standard deviation of the error of a wheel's measured travel after one unit of travel; the error grows as a "
     "random walk (noise x sqrt(d) after d units), drawn anew for each wheel at each step from the seeded generator",
     true},
    {"robot", "odometry.slip", ktReal, 0.0, {}, {}, "s", {},
     "wheel slip on speed changes: when a wheel's ordered speed changes by dv (table units/s), its encoder counts "
     "slip x abs(dv) more travel than the robot made, in the direction the wheel turns (it spins when speeding up and "
     "drags when slowing down), so the odometry overrates travel and turns. Contacts need no key: a wheel held by an "
     "obstacle still counts its turning", true},
    {"robot.sensors", "sameas", ktText, 0, {}, "the description's own name (robot, opponent)", {}, {},
     "name of the description whose sensors and controller are used", true},
    {"robot.sensors", "count", ktInteger, 0, {}, {}, {}, {},
     "number of sensors, described in the sections robot.sensor.0, robot.sensor.1 and so on", true},
    {SensorSection, "pos.x", ktReal, 0, {}, {}, "table units", {}, "sensor position ahead of the body's centre", true},
    {SensorSection, "pos.y", ktReal, 0, {}, {}, "table units", {},
     "sensor position above the body's centre (the table is at minus half the body height)", true},
    {SensorSection, "pos.z", ktReal, 0, {}, {}, "table units", {}, "sensor position right of the body's centre", true},
    {SensorSection, "rot.x", ktReal, 0, {}, {}, "degrees", {}, "pitch: turn about the sensor's own looking axis", true},
    {SensorSection, "rot.y", ktReal, 0, {}, {}, "degrees", {}, "turn about the vertical axis, to the left", true},
    {SensorSection, "rot.z", ktReal, 0, {}, {}, "degrees", {}, "roll: tilts the looking axis upwards", true},
    {SensorSection, "profile", ktText, 0, "default", {}, {}, {},
     "profile whose section, sensor-profile. followed by this name, gives the keys below", true},
    {SensorSection, "farclip", ktInteger, 40, {}, ProfileValue, "table units", {},
     "beyond this distance a hit reads farvalue; the length of the rays", true},
    {SensorSection, "farvalue", ktInteger, 0, {}, ProfileValue, {}, {},
     "value read at or beyond farclip and when nothing is hit", true},
    {SensorSection, "nearclip", ktInteger, 0, {}, ProfileValue, "table units", {},
     "below this distance a hit reads nearvalue", true},
    {SensorSection, "nearvalue", ktInteger, 255, {}, ProfileValue, {}, {}, "value read below nearclip", true},
    {SensorSection, "aperture", ktInteger, 10, {}, ProfileValue, "degrees", {},
     "full opening angle of the fan of rays; must be above 0", true},
    {SensorSection, "sweep.steps", ktInteger, 10, {}, ProfileValue, {}, {},
     "number of angular steps across the aperture (steps + 1 rays)", true},
    {SensorSection, "plugin", ktText, 0, {}, ProfileValue, "path", {},
     "sensor plugin library that turns distances into values; empty: linear law", true},
    {SensorSection, "lookup", ktText, 0, {}, ProfileValue, {}, {},
     "\"d0 v0 n0; d1 v1 n1; ...\": value at each distance (growing), n the relative noise there (may be left out); "
     "interpolated linearly, end values hold outside", true},
    {SensorSection, "noise.gauss", ktReal, 0.0, {}, ProfileValue, {}, {},
     "standard deviation added to a reading that sees something, in value units", true},
    {SensorSection, "noise.relative", ktReal, 0.0, {}, ProfileValue, {}, {},
     "standard deviation of a reading as a fraction of the reading", true},
    {SensorSection, "noise.dropout", ktReal, 0.0, {}, ProfileValue, {}, {},
     "probability (0 .. 1) that a reading that sees something reads farvalue", true},
    {SensorSection, "period", ktReal, 0.0, {}, ProfileValue, "ms", {},
     "simulated time between two refreshes of the reading, which holds in between (each sensor refreshes at its "
     "own phase, drawn at every match start); 0: at every step", true},
    {ProfileSection, "farclip", ktInteger, 40, {}, {}, "table units", {}, "as in a sensor section"},
    {ProfileSection, "farvalue", ktInteger, 0, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "nearclip", ktInteger, 0, {}, {}, "table units", {}, "as in a sensor section"},
    {ProfileSection, "nearvalue", ktInteger, 255, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "aperture", ktInteger, 10, {}, {}, "degrees", {}, "as in a sensor section"},
    {ProfileSection, "sweep.steps", ktInteger, 10, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "lookup", ktText, 0, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "noise.gauss", ktReal, 0.0, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "noise.relative", ktReal, 0.0, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "noise.dropout", ktReal, 0.0, {}, {}, {}, {}, "as in a sensor section"},
    {ProfileSection, "period", ktReal, 0.0, {}, {}, "ms", {}, "as in a sensor section"},
    {ProfileSection, "showfrustrum", ktBoolean, 0, {}, {}, {}, {},
     "show the sensed volume in the 3D view (profile sections only)"},
    {ProfileSection, "plugin", ktText, 0, {}, {}, "path", {}, "as in a sensor section"},
    {"robot.controller", "type", ktText, 0, {}, {}, {}, {},
     "\"dll\": a controller plugin library drives the robot; anything else: no controller", true},
    {"robot.controller", "dllpath", ktText, 0, {}, {}, "path", "type = dll",
     "controller plugin library; a relative path is looked up from the working folder, then beside the file", true},
    {"robot.controller", "period", ktReal, 0.0, {}, {}, "ms", {},
     "simulated time between two calls of the controller, whose orders hold in between; 0: at every step", true},
    {"robot.controller", "unloadstrategy", ktInteger, 2, {}, {}, {}, "type = dll",
     "when the library is released: 0 never, 1 after each run, 2 after every match (the robot's value counts)", true},
    {"robot.camera", "pos.x", ktReal, 0, {}, {}, "table units", {}, "on-board camera ahead of the body's centre"},
    {"robot.camera", "pos.y", ktReal, 0, {}, {}, "table units", {}, "on-board camera above the body's centre"},
    {"robot.camera", "pos.z", ktReal, 0, {}, {}, "table units", {}, "on-board camera right of the body's centre"},
    {"robot.camera", "rot.x", ktReal, 0, {}, {}, "degrees", {}, "camera roll"},
    {"robot.camera", "rot.y", ktReal, 0, {}, {}, "degrees", {}, "camera turn, to the left"},
    {"robot.camera", "rot.z", ktReal, 0, {}, {}, "degrees", {}, "camera pitch"},
    {"robot.camera", "focal", ktReal, 50.0, {}, {}, {}, {}, "camera focal length"},
    // --- terrain
    {"terrain", "dim.x", ktReal, 210.0, {}, "the table's present size (210 at start-up)", "table units", {},
     "table size along x (east)"},
    {"terrain", "dim.y", ktReal, 300.0, {}, "the table's present size (300 at start-up)", "table units", {},
     "table size along y (north)"},
    {"terrain", "wallsheight", ktReal, 8.0, {}, {}, "table units", {}, "height of the four walls"},
    {"obstacles", "count", ktInteger, 0, {}, {}, {}, {},
     "number of obstacles, described in the sections obstacle.0, obstacle.1 and so on"},
    {ObstacleSection, "type", ktText, 0, {}, {}, {}, {},
     "cylinder or tree, box or wall, sphere or ball; anything else: the entry is skipped"},
    {ObstacleSection, "pos.x", ktInteger, 0, {}, {}, "table units", {}, "x of the obstacle's centre (an integer)"},
    {ObstacleSection, "pos.y", ktInteger, 0, {}, {}, "table units", {}, "y of the obstacle's centre (an integer)"},
    {ObstacleSection, "pos.z", ktInteger, 0, {}, {}, "table units", {},
     "height of the obstacle's bottom above the table (an integer)"},
    {ObstacleSection, "diameter", ktReal, 2.8, {}, {}, "table units", "cylinder", "diameter"},
    {ObstacleSection, "height", ktReal, 100.0, {}, {}, "table units", "cylinder", "height"},
    {ObstacleSection, "length", ktReal, 100.0, {}, {}, "table units", "box", "extent along x at orientation 0"},
    {ObstacleSection, "height", ktReal, 8.0, {}, {}, "table units", "box", "height"},
    {ObstacleSection, "width", ktReal, 2.8, {}, {}, "table units", "box", "extent along y at orientation 0"},
    {ObstacleSection, "orientation", ktReal, 0.0, {}, {}, "degrees", "box", "turn about the vertical axis"},
    {ObstacleSection, "diameter1", ktReal, 6.0, {}, {}, "table units", "sphere",
     "height and extent along x at orientation 0"},
    {ObstacleSection, "diameter2", ktReal, 0.0, {}, {}, "table units", "sphere", "extent along y at orientation 0"},
    {ObstacleSection, "orientation", ktReal, 0.0, {}, {}, "degrees", "sphere", "turn about the vertical axis"},
    {"sphere.default", "orientation", ktReal, -1.0, {}, {}, "degrees", {},
     "-1: random spheres get a random orientation, 0 or 90, at every placement; other values: kept"},
    {"cylinder.default", "orientation", ktReal, -1.0, {}, {}, "degrees", {}, "the same rule for random boxes"},
    {"obstacles.random", "gridstep.x", ktInteger, 30, {}, {}, "table units", {},
     "step of the placement grid along x (the section's presence turns random obstacles on)"},
    {"obstacles.random", "gridstep.y", ktInteger, 30, {}, {}, "table units", {}, "step of the placement grid along y"},
    {RandomShapeSection, "count", ktInteger, 0, {}, {}, {}, {}, "number of random obstacles of this shape"},
    {RandomShapeSection, "area.xmin", ktInteger, -45, {}, {}, "table units", {}, "lowest x of the placement area"},
    {RandomShapeSection, "area.xmax", ktInteger, 45, {}, {}, "table units", {}, "highest x of the placement area"},
    {RandomShapeSection, "area.ymin", ktInteger, -60, {}, {}, "table units", {}, "lowest y of the placement area"},
    {RandomShapeSection, "area.ymax", ktInteger, 60, {}, {}, "table units", {}, "highest y of the placement area"},
    {"obstacles.random.cylinder", "diameter", ktReal, 2.8, {}, {}, "table units", {}, "diameter of every random cylinder"},
    {"obstacles.random.cylinder", "height", ktReal, 100.0, {}, {}, "table units", {}, "height of every random cylinder"},
    {"obstacles.random.sphere", "diameter1", ktReal, 6.0, {}, {}, "table units", {},
     "height and extent along x (at orientation 0) of every random ball"},
    {"obstacles.random.sphere", "diameter2", ktReal, 6.0, {}, "diameter1 (else 6)", "table units", {},
     "extent along y (at orientation 0) of every random ball"},
    {"obstacles.random.box", "length", ktReal, 2.8, {}, {}, "table units", {},
     "extent along x (at orientation 0) of every random box"},
    {"obstacles.random.box", "width", ktReal, 30.0, {}, {}, "table units", {},
     "extent along y (at orientation 0) of every random box"},
    {"obstacles.random.box", "height", ktReal, 8.0, {}, {}, "table units", {}, "height of every random box"},
};

using text::LowerAscii;
using text::SameTextIgnoringCase;


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of a name ("0" or digits without a leading zero); 0: none.
std::size_t NumberLength(std::string_view name) {
  // The count stops at the first character that is no digit: 12.x gives 2, x gives 0. The digits
  // are not converted, so a number of any length passes without overflow.
  std::size_t n = 0;
  while (n < name.size() && IsDigit(name[n])) ++n;
  // One spelling per number: 0 gives 1 but 007 gives 0, so obstacle.07 does not pass as a second
  // name for obstacle.7.
  if (n > 1 && name[0] == '0') return 0;
  return n;
}

// Compares a whole section name with a pattern by taking one sign or letter off the front of both
// and calling itself for the remainder. Letters compare without regard to case. Only the pattern
// may hold the signs %d, * and (a|b): in the name they are ordinary characters. The views are cut,
// not copied, so the text behind them must outlive the call.
bool Matches(std::string_view pattern, std::string_view name) {
  // The pattern must use up the name completely: obstacle.%d against obstacle.3.x leaves .x here
  // and fails.
  if (pattern.empty()) return name.empty();
  if (pattern.starts_with("%d")) {
    // The full run of digits is taken and shorter runs are not tried, so a pattern with a digit
    // right after %d could not fit.
    const std::size_t n = NumberLength(name);
    return n > 0 && Matches(pattern.substr(2), name.substr(n));
  }
  if (pattern[0] == '*') {
    // Starts at 1 because * must cover something, and goes up to name.size() so that it may cover
    // the whole remainder. With * at the end of the pattern, only that last length leaves an empty
    // name and fits.
    for (std::size_t n = 1; n <= name.size(); ++n)
      if (Matches(pattern.substr(1), name.substr(n))) return true;
    return false;
  }
  if (pattern[0] == '(') {
    // The pattern must contain the closing bracket, since the word list and the rest are both cut
    // at its position. Groups cannot be nested: the first ) ends the list.
    const std::size_t close = pattern.find(')');
    std::string_view words = pattern.substr(1, close - 1);
    const std::string_view rest = pattern.substr(close + 1);
    // For obstacles.random.sphere the name is down to sphere here: cylinder does not fit, the next
    // word does, and the empty rest then meets an empty name.
    while (!words.empty()) {
      const std::size_t bar = words.find('|');
      const std::string_view word = words.substr(0, bar);
      // A fitting word alone does not decide: the rest must fit as well, otherwise the next word
      // is tried. A word that is the beginning of another thus cannot hide the longer one.
      if (name.size() >= word.size() && SameTextIgnoringCase(name.substr(0, word.size()), word) &&
          Matches(rest, name.substr(word.size())))
        return true;
      // The last word has no bar after it, and npos + 1 would wrap to 0 and bring the same words
      // back, so the list is emptied to end the loop.
      words = bar == std::string_view::npos ? std::string_view() : words.substr(bar + 1);
    }
    return false;
  }
  // The test for an empty name comes first because name[0] and substr(1) need a character. Each
  // ordinary character costs one level of recursion.
  return !name.empty() && LowerAscii(pattern[0]) == LowerAscii(name[0]) && Matches(pattern.substr(1), name.substr(1));
}

// With no precision given, fmt writes the shortest digits that read back as the same double, so
// 0.005 shows no binary rounding tail.
std::string FormatNumber(double value) { return fmt::format("{}", value); }

} // namespace

// The view refers to a string literal and stays valid. A new enumerator needs a case here, or the
// return below the switch would report it as text.
std::string_view KeyTypeName(TKeyType type) {
  switch (type) {
  case ktInteger: return "integer";
  case ktBoolean: return "boolean (0 or 1)";
  case ktReal: return "real";
  case ktText: return "text";
  }
  return "text";
}

// Section texts in these rows are still patterns, so a concrete section name has to be compared
// with them through SectionMatches.
std::span<const TDefinitionKey> DefinitionKeys() { return Keys; }

// Searches from the top by the table's own section text, not by a concrete name: obstacle.%d is
// found, obstacle.3 is not. An empty when accepts a row with any condition, so the first one wins:
// height of obstacle.%d gives the cylinder's row with 100.0, and with when = box the row with 8.0.
const TDefinitionKey& DefinitionKey(std::string_view section, std::string_view key, std::string_view when) {
  for (const TDefinitionKey& row : Keys)
    if (SameTextIgnoringCase(row.Section, section) && SameTextIgnoringCase(row.Key, key) &&
        (when.empty() || SameTextIgnoringCase(row.When, when)))
      return row;
  // A when that fits no row ends here too, though the message names only section and key.
  throw std::logic_error(fmt::format("No definition key [{}] {}", section, key));
}

// The table keeps numeric defaults as double, which holds every 32-bit integer exactly, so an
// integer row loses nothing. The row's type is not checked: on a real row the cast cuts the
// fraction, turning 2.8 into 2.
std::int32_t DefaultInteger(std::string_view section, std::string_view key, std::string_view when) {
  return static_cast<std::int32_t>(DefinitionKey(section, key, when).Default);
}

// Takes no when, so among rows that share section and key the first would be used. The table
// writes 0 or 1: collisionstops of simulation gives false, clearoutfile of batchrun true.
bool DefaultBoolean(std::string_view section, std::string_view key) {
  return DefinitionKey(section, key).Default != 0.0;
}

// Serves integer rows as well, since the stored value is a double anyway: farclip of
// robot.sensor.%d gives 40.0.
double DefaultReal(std::string_view section, std::string_view key, std::string_view when) {
  return DefinitionKey(section, key, when).Default;
}

// The order of the arguments matters, because pattern signs are read in the first one only.
bool SectionMatches(std::string_view pattern, std::string_view name) { return Matches(pattern, name); }

// Description rows are matched under other names by what follows "robot".
constexpr std::string_view DescriptionPrefix = "robot";
// Checked at compile time because KeysOfSection cuts the length of the prefix off the section of
// description rows. In a row with another beginning the cut would fall in the wrong place, and
// with a section shorter than the prefix substr would throw.
static_assert(std::ranges::all_of(Keys, [](const TDefinitionKey& row) {
  return !row.Description || row.Section.starts_with(DescriptionPrefix);
}));

// Collects the rows that apply to a concrete section. A description row fits directly or with
// robot replaced by one of the bases: for opponent.sensor.3 and the base opponent, robot.sensor.%d
// is cut to .sensor.%d and compared with .sensor.3. Bases must be in lower case, because they are
// compared exactly with the lowered name. A section that fits no row gives an empty vector.
std::vector<const TDefinitionKey*> KeysOfSection(std::string_view section, std::span<const std::string> bases) {
  std::string name(section);
  // Matches ignores case by itself, but starts_with below does not: without this step
  // Opponent.Sensor.3 would miss the base opponent.
  for (char& c : name) c = LowerAscii(c);
  std::vector<const TDefinitionKey*> rows;
  // The rows of a section stand together: a pattern is matched once for all of them.
  const TDefinitionKey* previous = nullptr;
  bool matches = false;
  for (const TDefinitionKey& row : Keys) {
    // A change of Description also starts a new verdict, because the bases count only for
    // description rows. Until then the verdict of the group's first row holds for the rows after
    // it.
    if (!previous || row.Section != previous->Section || row.Description != previous->Description) {
      matches = Matches(row.Section, name);
      // Bases are tried only when the direct match failed, and the loop stops at the first that
      // fits. Rows without the Description mark, such as those of robot.camera, are left out, so
      // opponent.camera finds nothing.
      for (std::size_t i = 0; !matches && row.Description && i < bases.size(); ++i) {
        const std::string& base = bases[i];
        // Body keys stand only in the robot's and the opponent's own sections.
        if (row.Section == DescriptionPrefix && base != "opponent") continue;
        // For the section robot the cut pattern is empty, so it fits only when the name is exactly
        // the base. The prefix test must come first: with a name shorter than the base, substr
        // would throw.
        matches = name.starts_with(base) && Matches(row.Section.substr(DescriptionPrefix.size()),
                                                    std::string_view(name).substr(base.size()));
      }
    }
    // Has to be set for rows that do not match too, as the group test compares neighbours.
    previous = &row;
    // Several groups may contribute: obstacles.random.box gets count and the area keys from the
    // shared pattern, then length, width and height from its own rows. Likewise opponent, with
    // itself among the bases, gets its own 4 rows and then the 16 body rows of robot.
    if (matches) rows.push_back(&row);
  }
  return rows;
}

// A text key without a default gives the word empty, as for dllpath, so the result is wording for
// a reader and not a value to store. Booleans go through the number branch.
std::string DefaultText(const TDefinitionKey& key) {
  if (key.Type == ktText) return key.TextDefault.empty() ? "empty" : std::string(key.TextDefault);
  return FormatNumber(key.Default);
}

// Folds the synonyms for an obstacle's type into one kind, ignoring case: Wall gives box. The
// kinds are the same words as in When of the obstacle.%d rows, so a result can go straight to
// DefinitionKey, where box finds the height of 8.0. An unknown word gives an empty view, which has
// to be tested for first, since an empty when there means any row.
std::string_view ObstacleKind(std::string_view typeWord) {
  static constexpr std::pair<std::string_view, std::string_view> Words[] = {
      {"cylinder", "cylinder"}, {"tree", "cylinder"}, {"box", "box"},
      {"wall", "box"},          {"sphere", "sphere"}, {"ball", "sphere"},
  };
  for (const auto& [word, kind] : Words)
    if (SameTextIgnoringCase(word, typeWord)) return kind;
  return {};
}

} // namespace zelka
