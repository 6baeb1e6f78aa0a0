/*
 * Holds the table of definition keys and the code that reads definitions to each other, in both
 * directions. Two sample texts are loaded through a simulation and a batch run while a callback
 * records each read with its kind, default and result. A recorded read must fit a row of the
 * table, and a row that no read has met is a failure too. A second test covers how section
 * patterns match names and which sections a base name opens.
 */
#include "zelka/core/DefinitionKeys.h"

#include "zelka/core/BatchRun.h"
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace zelka;

namespace {

// Every key the loaders read, each with a malformed value ("x?") or, for texts, an empty one;
// only the values that open further reads are valid (counts, types, flags).
constexpr char EveryKey[] = R"(
[simulation]
timetolive = x?
timemultiplier = x?
maxdeltatime = x?
collisionstops = x?
swallowballs = x?
randomterrain = 1
matchesperrun = x?
start.x.min = x?
start.x.max = x?
start.y.min = x?
start.y.max = x?
start.heading.min = x?
start.heading.max = x?
[opponent]
present = 1
start.x = x?
start.y = x?
start.heading = x?
length = x?
[batchrun]
enabled = x?
runcount = x?
infile =
outfile =
clearoutfile = x?
exitatend = x?
[robot]
length = x?
height = x?
width = x?
inputdelay = x?
outputdelay = x?
speedbase = x?
accelmax = x?
[robot.sensors]
sameas =
count = 1
[robot.sensor.0]
pos.x = x?
pos.y = x?
pos.z = x?
rot.x = x?
rot.y = x?
rot.z = x?
profile =
farclip = x?
farvalue = x?
nearclip = x?
nearvalue = x?
aperture = x?
sweep.steps = x?
lookup = 10 1; 5 2
noise.gauss = x?
plugin =
[sensor-profile.default]
farclip = x?
farvalue = x?
nearclip = x?
nearvalue = x?
aperture = x?
sweep.steps = x?
lookup = 0 255; 40 0
showfrustrum = x?
plugin =
[robot.controller]
type = dll
dllpath =
unloadstrategy = x?
[robot.camera]
pos.x = x?
pos.y = x?
pos.z = x?
rot.x = x?
rot.y = x?
rot.z = x?
focal = x?
[terrain]
dim.x = x?
dim.y = x?
wallsheight = x?
[obstacles]
count = 3
[obstacle.0]
type = tree
pos.x = x?
pos.y = x?
pos.z = x?
diameter = x?
height = x?
[obstacle.1]
type = wall
length = x?
height = x?
width = x?
orientation = x?
[obstacle.2]
type = ball
diameter1 = x?
diameter2 = x?
orientation = x?
[sphere.default]
orientation = x?
[cylinder.default]
orientation = x?
[obstacles.random]
gridstep.x = x?
gridstep.y = x?
[obstacles.random.cylinder]
count = x?
area.xmin = x?
area.xmax = x?
area.ymin = x?
area.ymax = x?
)";

// The other branch of the start values: fixed components.
constexpr char FixedStart[] = R"(
[simulation]
start.x = x?
start.y = x?
start.heading = x?
[robot]
width = 20
)";

struct TRead {
  // Owned copies, because the callback is handed only views. Raw is the text as it stands in the
  // definition, and is empty both for an absent key and for one without a value.
  std::string Section, Key;
  TIniReadKind Kind;
  std::string Default, Result, Raw;
};

std::vector<TRead> LoadRecordingReads(const char* text) {
  TDefinitionFile file(TIniFile::FromText(text, "keys.sdf"));
  // A second parse without the callback, so looking up the raw text does not record a read of its
  // own.
  const TIniFile raw = TIniFile::FromText(text);
  std::vector<TRead> reads;
  // Set before anything loads; reads made earlier would be missing from the list.
  file.OnRead = [&](std::string_view section, std::string_view key, TIniReadKind kind, std::string_view def,
                    std::string_view result) {
    reads.push_back({std::string(section), std::string(key), kind, std::string(def), std::string(result),
                     raw.ReadString(section, key, "")});
  };
  // The simulation gets a plain pointer to the scene, so the scene is declared first and thus
  // destroyed last.
  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  simulation.LoadFromDefinition(file);
  TBatchRun batch;
  batch.LoadFromDefinition(file);
  return reads;
}

// A key type without a case here ends at the final false, and its reads then match no row.
bool KindIs(TIniReadKind kind, TKeyType type) {
  switch (type) {
  case TKeyType::ktInteger: return kind == TIniReadKind::rkInteger;
  case TKeyType::ktBoolean: return kind == TIniReadKind::rkBoolean;
  case TKeyType::ktReal: return kind == TIniReadKind::rkReal;
  case TKeyType::ktText: return kind == TIniReadKind::rkText;
  }
  return false;
}

// A text row with a default note accepts whatever default was read, while other text rows need the
// exact string. Numbers are compared by value, not by spelling: 0.1 that has passed through a
// float differs from the double 0.1, yet both round to the same float.
bool DefaultIs(const TRead& read, const TDefinitionKey& row) {
  if (row.Type == TKeyType::ktText) return !row.DefaultNote.empty() || read.Default == row.TextDefault;
  // Stays empty when the default is no number, and the row is then refused.
  const std::optional<double> value = ParseReal(read.Default);
  // Loaded reals are kept in single precision.
  if (row.Type == TKeyType::ktReal) return value && static_cast<float>(*value) == static_cast<float>(row.Default);
  return value && *value == row.Default;
}

TEST(DefinitionKeys, LoadersReadEveryKeyOfTheTableWithItsTypeAndDefault) {
  const std::vector<std::string> bases{"robot", "opponent"};
  // Rows are remembered by address, which works only while KeysOfSection and DefinitionKeys hand
  // out the same stored rows, not copies.
  std::set<const TDefinitionKey*> read;
  for (const char* text : {EveryKey, FixedStart}) {
    for (const TRead& r : LoadRecordingReads(text)) {
      SCOPED_TRACE(fmt::format("[{}] {}", r.Section, r.Key));
      // Rows that differ only by the obstacle type they are read for all count as read.
      bool match = false;
      for (const TDefinitionKey* row : KeysOfSection(r.Section, bases)) {
        // Key, kind and default must all agree in one row; a wrong default alone leaves the read
        // unmatched.
        if (row->Key != r.Key || !KindIs(r.Kind, row->Type) || !DefaultIs(r, *row)) continue;
        match = true;
        read.insert(row);
      }
      if (!match) {
        ADD_FAILURE() << "the loaders read this key as " << static_cast<int>(r.Kind) << " with default \"" << r.Default
                      << "\"; the table has no such row";
        // Without a row there is nothing more to check for this read, so its value is skipped.
        continue;
      }
      // A malformed or empty value gives exactly the default.
      if (r.Raw == "x?" || r.Raw.empty()) EXPECT_EQ(r.Result, r.Default);
    }
  }
  // Runs after both texts, since each takes just one branch of the start values. A row with a
  // wrong default may be reported twice, here and at the read itself.
  for (const TDefinitionKey& row : DefinitionKeys())
    EXPECT_TRUE(read.count(&row)) << "no loader reads [" << row.Section << "] " << row.Key << " (" << row.When << ")";
}

// The cases fix these rules: case is ignored, %d takes a whole number without a leading zero, *
// needs at least one character, and a list in parentheses takes only its own words.
TEST(DefinitionKeys, SectionPatterns) {
  struct TCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } const cases[] = {
      {"robot.sensor.%d", "robot.sensor.0", true},      {"robot.sensor.%d", "Robot.Sensor.10", true},
      {"robot.sensor.%d", "robot.sensor.01", false},    {"robot.sensor.%d", "robot.sensor.", false},
      {"robot.sensor.%d", "robot.sensor.1x", false},    {"sensor-profile.*", "sensor-profile.ir", true},
      {"sensor-profile.*", "sensor-profile.", false},   {"obstacles.random.(cylinder|sphere|box)", "obstacles.random.box", true},
      {"obstacles.random.(cylinder|sphere|box)", "obstacles.random.ball", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(SectionMatches(c.Pattern, c.Name), c.Matches) << c.Pattern << " " << c.Name;
  // Description sections are read under every base name.
  const std::vector<std::string> bases{"robot", "opponent", "twin"};
  EXPECT_FALSE(KeysOfSection("twin.sensor.3", bases).empty());
  EXPECT_FALSE(KeysOfSection("opponent", bases).empty());
  EXPECT_TRUE(KeysOfSection("twin", bases).empty()) << "body keys stand only under robot and opponent";
}

} // namespace
