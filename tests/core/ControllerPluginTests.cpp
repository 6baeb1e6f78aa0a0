/*
 * Exercises TControllerPlugin against small shared libraries, checking which entry points it
 * finds, what a call does when its entry point is absent, and how arguments and results pass to
 * and from the plugin. Load comes first, then Bind looks up the entry points, and calls go through
 * what was found until Unload or destruction. The recording library writes its calls to the file
 * named by ZELKA_RECORD_FILE, which the fixture reads back as lines. Environment variables are
 * thus state shared by test and plugin, so the fixture sets and clears them around its tests.
 */
#include "ControllerPlugin.h"

#include "CollisionResults.h"

#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace zelka;
namespace fs = std::filesystem;

namespace {

std::string TestPlugin(const std::string& name) { return std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + name + ".so"; }

std::unique_ptr<TControllerPlugin> BoundPlugin(const std::string& name) {
  auto plugin = std::make_unique<TControllerPlugin>(TestPlugin(name));
  plugin->Load();
  plugin->Bind();
  return plugin;
}

// Needs eight flags, in the order of the names. Line breaks go between entries and not after the
// last, so "NNY..." begins " - About ........ [N]\r\n - Init ......... [N]", and a caller adding a
// Step line has to supply its own "\r\n".
std::string Listing(const char* flags) {
  static const char* const lines[] = {" - About ........ [", " - Init ......... [", " - Progress ..... [",
                                      " - Cleanup ...... [", " - Collision .... [", " - GetRunResult . [",
                                      " - StartMatch ... [", " - MatchEnded ... ["};
  std::string text;
  for (int i = 0; i < 8; ++i) text += std::string(i ? "]\r\n" : "") + lines[i] + flags[i];
  return text + "]";
}

// Points ZELKA_RECORD_FILE of the recording test plugins at a fresh file and reads it back.
class ControllerPluginRecord : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from writing to one another's
    // record.
    FPath = (fs::temp_directory_path() / ("zelka_ctl_record_" + std::to_string(getpid()) + ".txt")).string();
    fs::remove(FPath);
    setenv("ZELKA_RECORD_FILE", FPath.c_str(), 1);
    unsetenv("ZELKA_COLLISION_RESULT");
  }
  void TearDown() override {
    unsetenv("ZELKA_RECORD_FILE");
    unsetenv("ZELKA_COLLISION_RESULT");
    fs::remove(FPath);
  }
  // A file that was never created gives an empty list, because the stream fails to open and
  // getline ends the loop at once. The Cleanup test counts on this.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(FPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string FPath;
};

TEST(ControllerPlugin, EntryPointListing) {
  const struct {
    const char* plugin;
    const char* flags; // About, Init, Progress, Cleanup, Collision, GetRunResult, StartMatch, MatchEnded
    bool step = false; // a line for Step, only when it is there
  } cases[] = {
      {"ctl_progress_only", "NNYNNNNN"},
      {"ctl_record", "YYYYYYYY"},
      {"ctl_underscore", "NYYNNNNN"},
      {"ctl_get_result", "NNYNNYNN"},
      {"ctl_both_results", "NNYNNYNN"},
      {"ctl_step", "NNNNNNNN", true},
      {"ctl_step_progress", "NNYNNNNN", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BoundPlugin(c.plugin)->GetEntryPointsInfo(),
              Listing(c.flags) + (c.step ? "\r\n - Step ......... [Y]" : ""))
        << c.plugin;

  // Nothing is found before the first Bind, and after an Unload.
  TControllerPlugin plugin(TestPlugin("ctl_record"));
  EXPECT_EQ(plugin.GetEntryPointsInfo(), Listing("NNNNNNNN"));
  plugin.Load();
  plugin.Bind();
  plugin.Unload();
  EXPECT_EQ(plugin.GetEntryPointsInfo(), Listing("NNNNNNNN"));
}

TEST(ControllerPlugin, MissingOptionalEntryPointsActAsDefaults) {
  auto plugin = BoundPlugin("ctl_progress_only");
  EXPECT_EQ(plugin->Init("params"), 0);
  EXPECT_EQ(plugin->GetAbout(), "");
  EXPECT_EQ(plugin->GetRunResult(), "");
  // Both presets are needed: false shows that no stop is requested, true that one already
  // requested is not cleared.
  for (bool preset : {false, true}) {
    bool stop = preset;
    plugin->Collision("box", false, stop);
    EXPECT_EQ(stop, preset);
  }
  plugin->StartMatch(1, 1, "");
  plugin->MatchEnded(3, true, true);
  plugin->Cleanup();

  float orders[2] = {0.0f, 0.0f};
  const float position[2] = {0.0f, 0.0f};
  plugin->Progress(0, nullptr, position, 0.0f, orders);
  EXPECT_EQ(orders[0], 1.0f);
  EXPECT_EQ(orders[1], 1.0f);
}

TEST(ControllerPlugin, RunResultComesFromGetRunResultElseGetResult) {
  const struct {
    const char* plugin;
    const char* result;
  } cases[] = {
      {"ctl_get_result", "from GetResult"},
      {"ctl_both_results", "from GetRunResult"},
  };
  for (const auto& c : cases) EXPECT_EQ(BoundPlugin(c.plugin)->GetRunResult(), c.result) << c.plugin;
}

TEST(ControllerPlugin, UnderscoredEntryPointsAreAccepted) {
  auto plugin = BoundPlugin("ctl_underscore");
  // The 7 has to come from the library, since an absent Init yields 0.
  EXPECT_EQ(plugin->Init(""), 7);
  float orders[2] = {0.5f, 0.5f};
  const float position[2] = {1.0f, 2.0f};
  plugin->Progress(0, nullptr, position, 90.0f, orders);
  EXPECT_EQ(orders[0], -1.0f);
  EXPECT_EQ(orders[1], -1.0f);
}

TEST(ControllerPlugin, LibraryWithoutProgressIsNeverCalledThroughIt) {
  TControllerPlugin plugin(TestPlugin("ctl_no_progress"));
  plugin.Load();
  try {
    plugin.Bind();
    FAIL() << "Bind accepted a library without Progress";
  } catch (const EPlugin& e) {
    EXPECT_STREQ(e.what(), "Entry point not found : Progress");
  }
  // A failed Bind neither unloads the library nor drops the entry points already found, so
  // GetAbout still works below.
  EXPECT_TRUE(plugin.IsLoaded());
  // Init, Cleanup and About were bound before the failing lookup, the rest not.
  EXPECT_EQ(plugin.GetEntryPointsInfo(), Listing("YYNYNNNN"));
  EXPECT_EQ(plugin.GetAbout(), "No Progress here");

  float orders[2] = {0.25f, 0.25f};
  const float position[2] = {0.0f, 0.0f};
  try {
    // This throws before orders is written: the 0.25 put in above is still there afterwards.
    plugin.Progress(0, nullptr, position, 0.0f, orders);
    FAIL() << "Progress called on a library without it";
  } catch (const EPlugin& e) {
    EXPECT_STREQ(e.what(), "Entry point not found : Progress");
  }
  EXPECT_EQ(orders[0], 0.25f);
  // Its Collision (which would ask to stop) was never bound.
  bool stop = false;
  plugin.Collision("box", false, stop);
  EXPECT_FALSE(stop);
}

TEST_F(ControllerPluginRecord, EveryCallReachesThePluginWithItsArguments) {
  {
    auto plugin = BoundPlugin("ctl_record");
    EXPECT_EQ(plugin->Init("speed=0.5"), 0);
    EXPECT_EQ(plugin->GetAbout(), "Recording controller");
    plugin->StartMatch(2, 3, "");

    // Halves, quarters and eighths are exact in binary, so the orders can be compared with
    // EXPECT_EQ. The library adds 0.125 on the left and takes 0.125 off the right: 0.25 becomes
    // 0.375 and -0.75 becomes -0.875. The same array goes into the next calls, which is why their
    // records show 0.375 and then 0.500 on the left.
    const float values[3] = {0.5f, 0.0f, 255.0f};
    const float position[2] = {-12.5f, 40.25f};
    float orders[2] = {0.25f, -0.75f};
    plugin->Progress(3, values, position, -135.5f, orders);
    EXPECT_EQ(orders[0], 0.375f);
    EXPECT_EQ(orders[1], -0.875f);

    // No sensor: count 0 and no values. A count above 255 arrives as its low 8 bits.
    plugin->Progress(0, nullptr, position, 0.0f, orders);
    // 258 is 256 + 2, so the plugin sees count 2 and records just the first two of the three
    // values.
    plugin->Progress(258, values, position, 180.0f, orders);

    bool stop = false;
    plugin->Collision("sphere", true, stop);
    plugin->Collision("opponent", false, stop);
    EXPECT_FALSE(stop);
    plugin->MatchEnded(57, true, false);
    plugin->MatchEnded(0, false, true);
    EXPECT_EQ(plugin->GetRunResult(), "recorded run");
  } // destroyed while bound: Cleanup

  const std::vector<std::string> expected = {
      "Init params=<speed=0.5>",
      "About",
      "StartMatch run=2 match=3 text=<>",
      "Progress count=3 values=[0.500,0.000,255.000] position=(-12.500,40.250) heading=-135.500 orders=(0.250,-0.750)",
      "Progress count=0 values=null position=(-12.500,40.250) heading=0.000 orders=(0.375,-0.875)",
      "Progress count=2 values=[0.500,0.000] position=(-12.500,40.250) heading=180.000 orders=(0.500,-1.000)",
      "Collision type=<sphere> harmless=1",
      "Collision type=<opponent> harmless=0",
      "MatchEnded coverage=57 lastRun=1 lastMatch=0",
      "MatchEnded coverage=0 lastRun=0 lastMatch=1",
      "GetRunResult",
      "Cleanup",
  };
  // Reading waits until the block has closed, as the last expected line is written during
  // destruction.
  EXPECT_EQ(Lines(), expected);
}

TEST_F(ControllerPluginRecord, CollisionResultRequestsTheStop) {
  auto plugin = BoundPlugin("ctl_record");
  for (const auto& c : zelka::testing_support::CollisionResultCases) {
    setenv("ZELKA_COLLISION_RESULT", c.Result, 1);
    bool stop = c.Preset;
    plugin->Collision("box", false, stop);
    EXPECT_EQ(stop, c.Expected) << "result " << c.Result << ", preset " << c.Preset;
  }
}

TEST_F(ControllerPluginRecord, CleanupOnDestructionOnlyWhenBound) {
  {
    TControllerPlugin neverBound(TestPlugin("ctl_record"));
    neverBound.Load();
  }
  {
    auto unloaded = BoundPlugin("ctl_record");
    // An explicit Unload sends no Cleanup, and the destructor then finds nothing bound; a caller
    // that wants Cleanup has to call it before unloading.
    unloaded->Unload();
  }
  EXPECT_TRUE(Lines().empty());
  BoundPlugin("ctl_record").reset();
  EXPECT_EQ(Lines(), std::vector<std::string>{"Cleanup"});
}

} // namespace

namespace {

TEST(ControllerPlugin, MinimalSampleDrivesAheadAndTurnsBeforeObstacles) {
  TControllerPlugin plugin(std::string(ZELKA_BIN_DIR) + "/minimal_controller.so");
  plugin.Load();
  plugin.Bind();
  // Either of the first two readings can trigger the turn: 120 in second place does, and so does a
  // lone 200, while 255 in third place does not.
  const struct {
    std::vector<float> sensors;
    float left, right;
  } cases[] = {
      {{}, 0.8f, 0.8f},
      {{0.0f, 0.0f, 255.0f}, 0.8f, 0.8f}, // only the front pair counts
      {{0.0f, 120.0f}, 0.5f, -0.5f},
      {{200.0f}, 0.5f, -0.5f},
  };
  const float position[2] = {0.0f, 0.0f};
  for (const auto& c : cases) {
    float orders[2] = {0.0f, 0.0f};
    // An empty vector's data() need not be null, so the case without sensors passes nullptr
    // explicitly.
    plugin.Progress(static_cast<std::int32_t>(c.sensors.size()), c.sensors.empty() ? nullptr : c.sensors.data(),
                    position, 0.0f, orders);
    EXPECT_EQ(orders[0], c.left) << c.sensors.size();
    EXPECT_EQ(orders[1], c.right) << c.sensors.size();
  }
}

} // namespace
