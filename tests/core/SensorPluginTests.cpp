/*
 * Checks TSensorPlugin against shared libraries loaded from disk: which entry points it reports,
 * what its calls return, and what happens when an entry point is absent. A plugin is constructed
 * with a path, then loaded, then bound, and only then called; BoundPlugin bundles these steps for
 * tests that expect binding to succeed. The recording test hands the library a file path through
 * the environment and afterwards compares the lines written there.
 */
#include "SensorPlugin.h"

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

std::unique_ptr<TSensorPlugin> BoundPlugin(const std::string& name) {
  auto plugin = std::make_unique<TSensorPlugin>(TestPlugin(name));
  plugin->Load();
  plugin->Bind();
  return plugin;
}

// The listing keeps a blank before each line break.
std::string Listing(const char* flags) { // About, Init, DistToValue, Cleanup
  // Flags are taken by position, so the string needs at least four characters; "NNYN" marks only
  // DistToValue as found.
  return std::string(" - About ........ [") + flags[0] + "] \r\n - Init ......... [" + flags[1] +
         "] \r\n - DistToValue .. [" + flags[2] + "] \r\n - Cleanup ...... [" + flags[3] + "]";
}

TEST(SensorPlugin, OnlyDistToValue) {
  auto plugin = BoundPlugin("sensor_dist_only");
  EXPECT_EQ(plugin->GetEntryPointsInfo(), Listing("NNYN"));
  // Absent optional entry points do not throw: the text is empty, Init gives 0 and Cleanup simply
  // returns.
  EXPECT_EQ(plugin->GetAbout(), "");
  EXPECT_EQ(plugin->Init(""), 0);
  plugin->Cleanup();
  // Both results fit index * 1000 + distance * 10 + angle, here 2000 + 125 - 3 and below 0 + 2.5 +
  // 5, so swapped or dropped arguments would show.
  EXPECT_EQ(plugin->DistToValue(2, 12.5f, -3.0f), 2122.0f);
  EXPECT_EQ(plugin->DistToValue(0, 0.25f, 5.0f), 7.5f);
}

TEST(SensorPlugin, InitResultIsReturned) { EXPECT_EQ(BoundPlugin("sensor_init_fails")->Init(""), 3); }

TEST(SensorPlugin, LibraryWithoutDistToValue) {
  // A controller library has Init, Cleanup and About but no DistToValue.
  TSensorPlugin plugin(TestPlugin("ctl_record"));
  plugin.Load();
  try {
    plugin.Bind();
    FAIL() << "Bind accepted a library without DistToValue";
  } catch (const EPlugin& e) {
    EXPECT_STREQ(e.what(), "Entry point not found : DistToValue");
  }
  // A failed Bind still reports the three entry points it found.
  EXPECT_EQ(plugin.GetEntryPointsInfo(), Listing("YYNY"));
  EXPECT_THROW(plugin.DistToValue(0, 1.0f, 0.0f), EPlugin);
}

TEST(SensorPlugin, EveryCallReachesThePlugin) {
  const std::string record =
      (fs::temp_directory_path() / ("zelka_sensor_record_" + std::to_string(getpid()) + ".txt")).string();
  // Lines left by an earlier process with the same id would spoil the exact comparison below.
  fs::remove(record);
  setenv("ZELKA_RECORD_FILE", record.c_str(), 1);
  {
    auto plugin = BoundPlugin("sensor_record");
    EXPECT_EQ(plugin->GetEntryPointsInfo(), Listing("YYYY"));
    EXPECT_EQ(plugin->GetAbout(), "Recording sensor");
    EXPECT_EQ(plugin->Init(""), 0);
    EXPECT_EQ(plugin->DistToValue(1, 7.25f, -2.5f), 14.5f);
    EXPECT_EQ(plugin->DistToValue(4, 40.0f, 5.0f), 80.0f);
  } // destroyed while bound: Cleanup
  {
    auto unbound = BoundPlugin("sensor_record");
    unbound->Unload();
  } // no Cleanup once unloaded
  unsetenv("ZELKA_RECORD_FILE");

  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove(record);
  // One list covers both blocks: the single Cleanup comes from the first plugin's destruction, and
  // the explicitly unloaded one adds nothing.
  const std::vector<std::string> expected = {
      "About",
      "Init params=<>",
      "DistToValue index=1 distance=7.250 angle=-2.500",
      "DistToValue index=4 distance=40.000 angle=5.000",
      "Cleanup",
  };
  EXPECT_EQ(lines, expected);
}

} // namespace

namespace {

TEST(SensorPlugin, InfraredSampleGrowsAsObstaclesComeNearer) {
  TSensorPlugin plugin(std::string(ZELKA_BIN_DIR) + "/ir_sensor.so");
  plugin.Load();
  plugin.Bind();
  EXPECT_NE(plugin.GetAbout(), "");
  EXPECT_EQ(plugin.Init(""), 0);
  EXPECT_EQ(plugin.DistToValue(0, 0.0f, 0.0f), 255.0f);
  EXPECT_FLOAT_EQ(plugin.DistToValue(0, 40.0f, 0.0f), 51.0f);
  // Starts above the 255 expected at distance 0, so the first comparison passes.
  float previous = 256.0f;
  for (float d = 0.0f; d <= 80.0f; d += 5.0f) {
    const float value = plugin.DistToValue(3, d, 0.0f);
    EXPECT_LE(value, previous) << d;
    EXPECT_GE(value, 0.0f);
    previous = value;
  }
  // Weaker off the axis, alike on both sides.
  EXPECT_LT(plugin.DistToValue(0, 30.0f, 5.0f), plugin.DistToValue(0, 30.0f, 0.0f));
  EXPECT_EQ(plugin.DistToValue(0, 30.0f, 5.0f), plugin.DistToValue(0, 30.0f, -5.0f));
}

} // namespace
