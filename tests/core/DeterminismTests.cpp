// Golden hashes of seeded simulations: every step's poses, speeds and sensor values, the result
// texts and the track files (time stamps masked). They must be the same in every build
// configuration and on every run; a change of the constants is a change of behaviour and is
// made on purpose, with its reason in the commit.
#include "SimulationFixture.h"

#include "zelka/core/Robots.h"

#include <dlfcn.h>

#include <algorithm>
#include <regex>

namespace zelka::testing_support {
namespace {

// 64-bit FNV-1a.
class THash {
public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) FValue = (FValue ^ p[i]) * 0x100000001b3ULL;
  }
  void Float(float value) { Bytes(&value, sizeof value); }
  void Text(const std::string& text) { Bytes(text.data(), text.size()); }
  std::uint64_t Value() const { return FValue; }

private:
  std::uint64_t FValue = 0xcbf29ce484222325ULL;
};

void HashRobot(THash& hash, const TRobot& robot) {
  hash.Float(robot.X());
  hash.Float(robot.Y());
  hash.Float(robot.Heading());
  hash.Float(robot.LeftSpeed());
  hash.Float(robot.RightSpeed());
  for (int i = 0; i < robot.SensorCount(); ++i) hash.Float(robot.SensorValue(i));
}

// Delays on both sides, an opponent, random obstacles and a random start drawn anew for each
// of two matches, the sample sensor plugin and the sample controllers.
std::string EverythingDefinition() {
  return fmt::format(R"([simulation]
timetolive = 20
maxdeltatime = 0.005
swallowballs = 1
randomterrain = 1
matchesperrun = 2
start.x.min = -60
start.x.max = 60
start.y = -110
start.heading.min = 45
start.heading.max = 135
[obstacles]
count = 1
[obstacle.0]
type = box
pos.x = 0
pos.y = 0
length = 60
width = 4
[obstacles.random]
gridstep.x = 30
gridstep.y = 30
area.xmin = -90
area.xmax = 90
area.ymin = -120
area.ymax = 120
[obstacles.random.cylinder]
count = 5
[obstacles.random.sphere]
count = 3
[robot]
length = 40
width = 40
height = 20
speedbase = 40
accelmax = 4
inputdelay = 20
outputdelay = 35
[robot.sensors]
count = 4
[sensor-profile.ir]
farclip = 40
nearclip = 16
nearvalue = 255
aperture = 30
sweep.steps = 6
plugin = {0}
[robot.sensor.0]
profile = ir
pos.x = 14
pos.y = -6
pos.z = -14
rot.y = 60
[robot.sensor.1]
profile = ir
pos.x = 20
pos.y = -6
pos.z = -4
rot.y = 10
[robot.sensor.2]
profile = ir
pos.x = 20
pos.y = -6
pos.z = 4
rot.y = -10
[robot.sensor.3]
profile = ir
pos.x = 14
pos.y = -6
pos.z = 14
rot.y = -60
[robot.controller]
type = dll
dllpath = {1}
unloadstrategy = 1
[opponent]
present = 1
start.x = 50
start.y = 110
start.heading = -90
length = 30
width = 30
height = 20
speedbase = 30
inputdelay = 10
outputdelay = 10
[opponent.sensors]
count = 2
[opponent.sensor.0]
profile = ir
pos.x = 15
pos.y = -6
pos.z = -8
rot.y = 15
[opponent.sensor.1]
profile = ir
pos.x = 15
pos.y = -6
pos.z = 8
rot.y = -15
[opponent.controller]
type = dll
dllpath = {2}
)",
                     SamplePlugin("ir_sensor"), SamplePlugin("avoider"), SamplePlugin("minimal_controller"));
}

struct TGoldenCase {
  const char* Name;
  std::uint64_t Hash;
  long Steps;
  int Tracks;
  bool KeepLibraries = false; // the plugin libraries stay in memory between matches
  int Layouts = 0;            // paired layouts
  bool RealRobot = false;     // every key of the robot model on, and the opponent driven through Step
};

// The robot model of a real robot: rates, odometry, dead band, wheel geometry, random sizes.
std::string WithRealRobot(std::string text) {
  const auto after = [&](const std::string& line, const std::string& lines) {
    text.insert(text.find(line) + line.size(), lines);
  };
  after("[robot]\n", "motor.deadband = 0.05\nwheelbase = 36\naxle.x = -4\nencoder.resolution = 50\n"
                     "odometry.noise = 0.02\nodometry.slip = 0.01\n");
  after("[robot.controller]\n", "period = 20\n");
  after("[sensor-profile.ir]\n", "period = 38\n");
  after("[obstacles.random.cylinder]\n", "diameter = 5\nheight = 30\n");
  const std::string opponent = SamplePlugin("minimal_controller");
  text.replace(text.find(opponent), opponent.size(), SamplePlugin("step_avoider"));
  return text;
}

// Whether the process has the library at `path` mapped.
bool LibraryMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class Determinism : public EngineTest, public ::testing::WithParamInterface<TGoldenCase> {
protected:
  std::string Definition() const {
    if (std::string(GetParam().Name) == "Bench") return std::string(ZELKA_BIN_DIR) + "/bench.sdf";
    std::string text = EverythingDefinition();
    if (GetParam().KeepLibraries) text.insert(text.find('\n') + 1, "keeplibraries = 1\n");
    if (GetParam().RealRobot) text = WithRealRobot(text);
    return Write("everything.sdf", text);
  }
};

TEST_P(Determinism, SeededRunHashesToItsConstant) {
  FSim.RandomGenerator().UseFixedSeed(20261215);
  FRunner.LoadConfiguration(Definition());
  FSim.SetTrackFileName(PathOf("track.xml"));
  FSim.SetTrackRecording(true);
  THash hash;
  long steps = 0;
  FRunner.OnMatchEnded = [&](TStopReason reason) {
    hash.Bytes(&reason, sizeof reason);
    hash.Text(FSim.ResultText());
    // The robots have released their sensor plugins: only a kept library is still there.
    EXPECT_EQ(LibraryMapped(SamplePlugin("ir_sensor")), GetParam().KeepLibraries);
  };
  FSim.SetLayouts(GetParam().Layouts);
  FSim.Start(1, true);
  while (FSim.Running()) {
    FSim.Step();
    ++steps;
    HashRobot(hash, FSim.Robot());
    if (FSim.OpponentPresent()) HashRobot(hash, FSim.Opponent());
  }
  const std::regex stamp(R"(timestamp="[^"]*")");
  std::vector<std::string> tracks;
  for (const auto& entry : fs::directory_iterator(FDir))
    if (entry.path().filename().string().starts_with("track-")) tracks.push_back(entry.path().filename().string());
  std::sort(tracks.begin(), tracks.end());
  for (const std::string& name : tracks) {
    // The wall-clock date of the match start is the only thing that differs run to run.
    hash.Text(name);
    hash.Text(std::regex_replace(ReadAll(FDir / name), stamp, R"(timestamp="")"));
  }
  EXPECT_EQ(steps, GetParam().Steps);
  EXPECT_EQ(tracks.size(), static_cast<std::size_t>(GetParam().Tracks));
  EXPECT_EQ(hash.Value(), GetParam().Hash) << fmt::format("{:#x}", hash.Value());
}

INSTANTIATE_TEST_SUITE_P(Golden, Determinism,
                         ::testing::Values(TGoldenCase{"Bench", 0x2269da123bb9e7e9ULL, 120'000, 1},
                                           TGoldenCase{"Everything", 0xd6746670d019c425ULL, 8'000, 2},
                                           // Kept libraries change nothing the sample plugins do.
                                           TGoldenCase{"EverythingKeptLibraries", 0xd6746670d019c425ULL, 8'000, 2,
                                                       true},
                                           // Three matches whatever matchesperrun says, seeded by layout.
                                           TGoldenCase{"EverythingPaired", 0xa9916d30fabe0057ULL, 12'000, 3, false, 3},
                                           TGoldenCase{"EverythingRealRobot", 0x0547c7e9fc6b480bULL, 8'000, 2, false, 0, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zelka::testing_support
