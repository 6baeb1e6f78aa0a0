// Shared by the engine's tests: a whole engine on the initial scene with its front-end runner,
// definition files written into a private folder, and the driving test controller.
#pragma once

#include "zelka/core/BatchRun.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "TestFolder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelka::testing_support {

namespace fs = std::filesystem;

inline std::string TestPlugin(const std::string& name) { return std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + name + ".so"; }
inline std::string SamplePlugin(const std::string& name) { return std::string(ZELKA_BIN_DIR) + "/" + name + ".so"; }

// A definition shared with the other test programs (tests/fixtures), with the folder of the
// programs for "@BIN@" and the given words replaced.
inline std::string FixtureDefinition(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& words = {}) {
  std::string text = ReadAll(fs::path(ZELKA_SOURCE_DIR) / "tests" / "fixtures" / name);
  EXPECT_FALSE(text.empty()) << "no fixture " << name;
  std::vector<std::pair<std::string, std::string>> all{{"@BIN@", ZELKA_BIN_DIR}};
  all.insert(all.end(), words.begin(), words.end());
  for (const auto& [word, value] : all)
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
      text.replace(at, word.size(), value);
  return text;
}

// A step of 1/128 s is exact in binary, so a match of n seconds takes exactly 128 n steps.
inline constexpr const char* ExactStep = "maxdeltatime=0.0078125";

inline std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A definition whose robot is a 20 x 20 x 20 body without sensors, driven by the driving test
// controller (its speeds come from the engine's Params, e.g. "left=1 right=1").
inline std::string DriveDefinition(const std::string& simulationKeys, const std::string& more = "") {
  return fmt::format("[simulation]\n{}\n"
                     "[robot]\nlength=20\nwidth=20\nheight=20\nspeedbase=100\n"
                     "[robot.controller]\ntype=dll\ndllpath={}\nunloadstrategy=2\n{}\n",
                     simulationKeys, TestPlugin("ctl_drive"), more);
}

// A test with its own folder, a fixed seed and the driving controller's record file.
class EngineTest : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    FRecordFile = FDir / "record.txt";
    ::setenv("ZELKA_DRIVE_RECORD", FRecordFile.c_str(), 1);
    FSim.RandomGenerator().SetFixedSeed(12345);
    FRunner.OnConsole = [this](const std::string& text) { FConsole.push_back(text); };
  }
  void TearDown() override {
    ::unsetenv("ZELKA_DRIVE_RECORD");
    FolderTest::TearDown();
  }

  std::string Write(const std::string& name, const std::string& text) const { return WriteBytes(name, text); }
  // Writes the definition into the test folder and loads it as the front end does.
  void Load(const std::string& definition) { FRunner.LoadConfiguration(Write("test.sdf", definition)); }

  // Plays one run to its end (or for at most maxSteps steps) in fixed steps of MaxDeltaTime.
  int PlayRun(int runIndex = 1, bool lastRun = true, int maxSteps = 1'000'000) {
    FSim.Start(runIndex, lastRun);
    return StepWhileRunning(maxSteps);
  }
  int StepWhileRunning(int maxSteps = 1'000'000) {
    int steps = 0;
    while (FSim.Running() && steps < maxSteps) {
      FSim.Step();
      ++steps;
    }
    return steps;
  }

  std::vector<std::string> Record() const { return ReadLines(FRecordFile); }
  void ClearConsole() { FConsole.clear(); }

  fs::path FRecordFile;
  std::unique_ptr<TScene> FScene = CreateInitialScene();
  TSimulation FSim{FScene.get(), &FScene->CollisionManager()};
  TBatchRun FBatch;
  TSimulationRunner FRunner{FSim, FBatch};
  std::vector<std::string> FConsole;
};

} // namespace zelka::testing_support
