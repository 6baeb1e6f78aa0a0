/*
 * Plays matches with a TDllRobotController steering a TRobot in a scene, and checks what reaches
 * the plugin, the robot and the log. Start loads and binds the library, initialises it, opens the
 * match and prepares the robot; a step then reads the sensors and lets Progress turn the plugin's
 * orders into wheel speeds; Stop closes the match and keeps the run result. The plugin's side is
 * read back from a record file, while a manual clock decides when a sensor sample comes due. The
 * last test goes around these classes and calls the avoider library directly through dlsym.
 */
#include "zelka/core/Controllers.h"

#include "CollisionResults.h"

#include "zelka/core/Clock.h"
#include "ControllerPlugin.h"
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Terrain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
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

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A robot on "GLRobot" driven by a controller on the recording test plugin, whose calls are
// read back from its record file; the wall clock is a manual one.
class ControllerTest : public ::testing::Test {
protected:
  ControllerTest() : FScope(Clock) {
    FRecordPath = (fs::temp_directory_path() / ("zelka_controllers_" + std::to_string(getpid()) + ".txt")).string();
    fs::remove(FRecordPath);
    setenv("ZELKA_RECORD_FILE", FRecordPath.c_str(), 1);
    unsetenv("ZELKA_COLLISION_RESULT");
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->SetDimensions(40.0f, 40.0f, 40.0f);
    Robot->SetAttitude({0.0f, 0.0f, 0.0f});
    Controller = MakeController("ctl_record");
  }
  ~ControllerTest() override {
    // The controller goes first: destroying it while its library is bound makes the plugin record
    // Cleanup, which must happen while the record variable is set and before the file is removed.
    // It was also given a raw pointer to Robot, so it must not outlive it.
    Controller.reset();
    unsetenv("ZELKA_RECORD_FILE");
    unsetenv("ZELKA_COLLISION_RESULT");
    fs::remove(FRecordPath);
  }

  // Only names the library; loading waits for Start, so the log line "plugin loaded" counts the
  // Starts that had to load. The callback captures the fixture and writes to its LogLines, so a
  // controller made here must not outlive the test object.
  std::unique_ptr<TDllRobotController> MakeController(const std::string& library) {
    auto controller = std::make_unique<TDllRobotController>(Robot.get());
    controller->OnLog = [this](TRobotController*, const std::string& text) { LogLines.push_back(text); };
    controller->SetDllPath(TestPlugin(library));
    return controller;
  }

  void LoadRobot(const std::string& text) {
    Robot->LoadFromDefinition(TDefinitionFile(TIniFile::FromText(text, "/defs/robot.sdf")));
  }

  // One simulation step as the engine runs it.
  void Step(double dt = 0.005) {
    Robot->ReadSensors();
    Controller->Progress(dt, 0.0);
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(FRecordPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The calls since the last look.
  std::vector<std::string> NewCalls() {
    // FSeen counts the lines already handed out, so the record file may only grow between two
    // looks. Tests also call this and drop the result to skip the calls made so far.
    std::vector<std::string> all = Calls();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(FSeen), all.end());
    FSeen = all.size();
    return fresh;
  }

  ManualClock Clock;
  std::unique_ptr<TScene> Scene = CreateInitialScene();
  std::unique_ptr<TRobot> Robot;
  std::unique_ptr<TDllRobotController> Controller;
  std::vector<std::string> LogLines;

private:
  ScopedClock FScope;
  std::string FRecordPath;
  std::size_t FSeen = 0;
};

const char* const AllEntryPoints = " - About ........ [Y]\r\n - Init ......... [Y]\r\n - Progress ..... [Y]\r\n"
                                   " - Cleanup ...... [Y]\r\n - Collision .... [Y]\r\n - GetRunResult . [Y]\r\n"
                                   " - StartMatch ... [Y]\r\n - MatchEnded ... [Y]";

// ---------------------------------------------------------------------------------------------

TEST_F(ControllerTest, NamedAfterItsRobot) {
  try {
    TDllRobotController controller(nullptr);
    FAIL();
  } catch (const EController& error) {
    EXPECT_STREQ(error.what(), "Nil parameter not allowed for aRobot in TRobotController.Create call");
  }
  EXPECT_EQ(Controller->Name(), "RobotCtrl");
  auto opponent = TSimulatorObject::Create<TOpponent>(Scene.get(), Scene->FindObject("GLOpponent"));
  EXPECT_EQ(TDllRobotController(opponent.get()).Name(), "OpponentCtrl");
}

TEST_F(ControllerTest, StartLoadsBindsInitialisesAndStartsTheMatch) {
  Controller->SetParams("speed=0.5");
  std::vector<int> started;
  Controller->OnStarted = [&](TRobotController* sender, int run, int match) {
    EXPECT_EQ(sender, Controller.get());
    started = {run, match};
  };
  Controller->Start(3, 2);
  EXPECT_TRUE(Controller->Active());
  EXPECT_TRUE(Robot->Prepared());
  EXPECT_EQ(started, (std::vector<int>{3, 2}));
  const std::vector<std::string> log = {"[RobotCtrl] plugin loaded",
                                        std::string("[RobotCtrl] Binding done. Entry points found : \r\n") + AllEntryPoints,
                                        "[RobotCtrl] Controller infos : Recording controller"};
  EXPECT_EQ(LogLines, log);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"About", "Init params=<speed=0.5>", "StartMatch run=3 match=2 text=<>"}));

  // A second Start without Stop does nothing.
  Controller->Start(3, 3);
  EXPECT_TRUE(NewCalls().empty());
  EXPECT_EQ(LogLines.size(), 3u);
}

TEST_F(ControllerTest, ProgressWaitsForTheRobotsFirstSample) {
  // With a delay of 50 ms no sample is due until the manual clock has moved that far; the dt given
  // to Step does not move it.
  Robot->SetInputDelay(50);
  Robot->SetLeftSpeed(0.5f);
  Robot->SetRightSpeed(0.5f);
  Controller->Start(1, 1);
  NewCalls();

  Step(1.0); // no sample yet: the plugin is not asked, the robot keeps its speeds
  EXPECT_TRUE(NewCalls().empty());
  // Half speed for one second covers 10 units, which makes full speed 20 units per second. The
  // distances in later tests follow from this rate.
  EXPECT_FLOAT_EQ(Robot->X(), 10.0f);

  Clock.AdvanceMs(50);
  Step(1.0);
  // The plugin sees the speeds in force and answers +0.125 / -0.125, applied at once.
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{
                            "Progress count=0 values=null position=(10.000,0.000) heading=0.000 orders=(0.500,0.500)"}));
  EXPECT_EQ(Robot->LeftSpeed(), 0.625f);
  EXPECT_EQ(Robot->RightSpeed(), 0.375f);
}

TEST_F(ControllerTest, OrdersAreLimitedAndCheckedOnTheirWay) {
  // A limit of 1 per second allows a change of 0.1 in a step of 0.1 s, less than the plugin's
  // 0.125, so the speeds end at 0.1 and -0.1.
  Robot->SetAccelMax(1.0f);
  Controller->Start(1, 1);
  Step(0.1);
  EXPECT_FLOAT_EQ(Robot->LeftSpeed(), 0.1f);
  EXPECT_FLOAT_EQ(Robot->RightSpeed(), -0.1f);

  // Without the limit the plugin's +0.125 per step leaves the range after eight steps.
  Robot->SetAccelMax(0.0f);
  EXPECT_THROW(
      {
        for (int i = 0; i < 10; ++i) Step();
      },
      ERobot);
  EXPECT_LE(Robot->LeftSpeed(), 1.0f);
}

TEST_F(ControllerTest, LaterMatchesSeeZerosUntilANewSampleComesDue) {
  // Sensor 0 sees a box 20 ahead (127.5); in the next match the robot has three sensors.
  LoadRobot("[robot]\ninputdelay=50\n[robot.sensors]\ncount=1\n[robot.sensor.0]\npos.x=20\n");
  Robot->SetAttitude({0.0f, 0.0f, 0.0f});
  TTerrain terrain(static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), nullptr);
  std::unique_ptr<TObstacleBox> box = terrain.AddBox(1, 20.0f, 40.0f, 100.0f, 0.0f);
  // The box is 20 deep, so centred at 50 its near face lies at 40, and the sensor at 20 has it 20
  // ahead.
  box->SetPosX(50);
  box->SetElevation(0);
  Robot->DetectableObjects() = {box.get()};

  Controller->Start(1, 1);
  // A dt of 0 keeps the robot in place, so the reading stays the same. This first step comes
  // before a sample is due and makes no call: index 3 below, after About, Init and StartMatch, is
  // already the Progress of the second step.
  Step(0.0);
  Clock.AdvanceMs(50);
  Step(0.0);
  Controller->Stop(TStopReason::srTimeExpired, 0, true, true);
  std::vector<std::string> calls = NewCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_TRUE(StartsWith(calls[3], "Progress count=1 values=[127.500] ")) << calls[3];

  LoadRobot("[robot]\ninputdelay=50\n[robot.sensors]\ncount=3\n[robot.sensor.0]\npos.x=20\n");
  Robot->SetAttitude({0.0f, 0.0f, 0.0f});
  Controller->Start(1, 2);
  Step(0.0);
  Clock.AdvanceMs(50);
  Step(0.0);
  calls = NewCalls();
  // StartMatch and one Progress for each step. Unlike in the first match, the plugin is asked
  // before the 50 ms are over, with a zero for each of the three sensors and not the 127.5 of the
  // match before. About and Init are absent since the library stayed loaded.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(StartsWith(calls[1], "Progress count=3 values=[0.000,0.000,0.000] ")) << calls[1];
  EXPECT_TRUE(StartsWith(calls[2], "Progress count=3 values=[127.500,0.000,0.000] ")) << calls[2];
}

TEST_F(ControllerTest, CollisionMaySetTheStopRequestNeverClearIt) {
  Controller->Start(1, 1);
  NewCalls();
  for (const auto& c : testing_support::CollisionResultCases) {
    SCOPED_TRACE(std::string("result ") + c.Result + (c.Preset ? ", stop asked before" : ""));
    setenv("ZELKA_COLLISION_RESULT", c.Result, 1);
    bool stop = c.Preset;
    Controller->Collision("sphere", true, stop);
    EXPECT_EQ(stop, c.Expected);
  }
  EXPECT_EQ(NewCalls().front(), "Collision type=<sphere> harmless=1");

  // Without the entry point the request is left as the engine set it.
  auto plain = MakeController("ctl_progress_only");
  plain->Start(1, 1);
  bool stop = false;
  plain->Collision("box", false, stop);
  EXPECT_FALSE(stop);
}

TEST_F(ControllerTest, StopEndsTheMatchOnce) {
  std::vector<TStopReason> stops;
  Controller->OnStopped = [&](TRobotController*, TStopReason reason) { stops.push_back(reason); };
  Controller->Start(1, 1);
  Robot->SetLeftSpeed(0.5f);
  NewCalls();
  // Last match comes before last run here, while the plugin's MatchEnded takes them the other way
  // round: true, false arrives as lastRun=0 lastMatch=1. Swapping them would still compile, as
  // both are bool.
  Controller->Stop(TStopReason::srFatalCollision, 37, true, false);
  EXPECT_FALSE(Controller->Active());
  EXPECT_FALSE(Robot->Prepared());
  EXPECT_EQ(Robot->LeftSpeed(), 0.0f);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"MatchEnded coverage=37 lastRun=0 lastMatch=1", "GetRunResult"}));
  EXPECT_EQ(Controller->RunResult(), "recorded run");
  EXPECT_EQ(stops, std::vector<TStopReason>{TStopReason::srFatalCollision});

  // Stopping an inactive controller does nothing.
  Controller->Stop(TStopReason::srAbortedByUser, 5, true, true);
  EXPECT_TRUE(NewCalls().empty());
  EXPECT_EQ(stops.size(), 1u);

  // A library without GetRunResult and GetResult leaves the result empty.
  auto plain = MakeController("ctl_progress_only");
  plain->Start(1, 1);
  plain->Stop(TStopReason::srTimeExpired, 0, true, true);
  EXPECT_EQ(plain->RunResult(), "");
}

// Two runs of two matches, as the engine plays them, with the unload decision of the strategy.
TEST_F(ControllerTest, UnloadStrategiesDecideHowOftenTheLibraryIsLoaded) {
  struct {
    std::uint8_t Strategy;
    const char* Calls;
    int Loads;
  } const cases[] = {
      {2, "AIS11PERC AIS12PERC AIS21PERC AIS22PERC", 4},
      {1, "AIS11PER S12PERC AIS21PER S22PERC", 2},
      {0, "AIS11PER S12PER S21PER S22PER C", 1},
      {7, "AIS11PER S12PER S21PER S22PER C", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Strategy));
    Controller = MakeController("ctl_record");
    LogLines.clear();
    NewCalls();
    std::string calls;
    const auto collect = [&] {
      for (const std::string& line : NewCalls()) {
        // In "StartMatch run=1 match=2" the digits sit at 15 and 23, which holds for single-digit
        // runs and matches. MatchEnded and GetRunResult need letters of their own; the other calls
        // use their initial.
        if (line.rfind("StartMatch", 0) == 0)
          calls += "S" + line.substr(15, 1) + line.substr(23, 1);
        else
          calls += line.front() == 'G' ? 'R' : line.rfind("MatchEnded", 0) == 0 ? 'E' : line.front();
      }
    };
    for (int run = 1; run <= 2; ++run) {
      for (int match = 1; match <= 2; ++match) {
        Controller->Start(run, match);
        Step();
        Controller->Stop(TStopReason::srTimeExpired, 1, match == 2, run == 2);
        if (UnloadDueAtMatchEnd(c.Strategy, match == 2)) Controller->UnloadPlugin();
        // Collected after the unload, so that its Cleanup joins the word of the match that caused
        // it.
        collect();
        calls += ' ';
      }
    }
    Controller.reset(); // a library still loaded is cleaned up, without a log line
    collect();
    // Where the library was already unloaded, the destructor adds nothing and the space after the
    // last match is left over; otherwise C follows it as a word of its own.
    calls.erase(calls.find_last_not_of(' ') + 1);
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(std::count(LogLines.begin(), LogLines.end(), "[RobotCtrl] plugin loaded"), c.Loads);
    const auto unloads = std::count(LogLines.begin(), LogLines.end(), "[RobotCtrl] plugin unloaded");
    EXPECT_EQ(unloads, c.Strategy == 0 || c.Strategy == 7 ? 0 : c.Loads);
  }
}

// ---------------------------------------------------------------------------------------------
// Controllers that cannot run

TEST_F(ControllerTest, WithoutALibraryStartFailsAndNothingIsCalled) {
  auto controller = std::make_unique<TDllRobotController>(Robot.get());
  // A missing file is refused when the path is set, and the controller stays without a plugin.
  EXPECT_THROW(controller->SetDllPath("/no/such/controller.so"), EPlugin);
  EXPECT_EQ(controller->Plugin(), nullptr);

  try {
    controller->Start(1, 1);
    FAIL();
  } catch (const EController& error) {
    EXPECT_STREQ(error.what(), "Controller plugin not set : RobotCtrl");
  }
  EXPECT_FALSE(controller->Active());
  EXPECT_FALSE(Robot->Prepared());

  // The other operations leave the plugin alone; the robot still moves with its speeds.
  Robot->SetLeftSpeed(1.0f);
  Robot->SetRightSpeed(1.0f);
  controller->Progress(0.5, 0.0);
  EXPECT_FLOAT_EQ(Robot->X(), 10.0f);
  bool stop = false;
  controller->Collision("box", false, stop);
  EXPECT_FALSE(stop);
  controller->Stop(TStopReason::srTimeExpired, 0, true, true);
  controller->UnloadPlugin();
  EXPECT_EQ(controller->RunResult(), "");
}

TEST_F(ControllerTest, ALibraryWithoutProgressNeverRuns) {
  auto controller = MakeController("ctl_no_progress");
  // The second attempt finds the library still loaded and fails in Bind again, so the log shows a
  // single load.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      controller->Start(1, 1);
      FAIL();
    } catch (const EPlugin& error) {
      EXPECT_STREQ(error.what(), "Entry point not found : Progress");
    }
    EXPECT_FALSE(controller->Active());
    EXPECT_TRUE(controller->Plugin()->IsLoaded());
  }
  EXPECT_EQ(std::count(LogLines.begin(), LogLines.end(), "[RobotCtrl] plugin loaded"), 1);

  // Even stepped regardless, it is never called through a missing entry point.
  Robot->Prepare("");
  Robot->ReadSensors();
  controller->Progress(0.005, 0.0);
  bool stop = false;
  controller->Collision("box", false, stop);
  EXPECT_FALSE(stop);
  EXPECT_EQ(controller->GetRunResult(), "");
}

TEST_F(ControllerTest, ARobotThatCannotBePreparedFailsTheStartAfterStartMatch) {
  LoadRobot("[robot]\n[robot.sensors]\ncount=1\n[robot.sensor.0]\nplugin=" + TestPlugin("sensor_init_fails") + "\n");
  // The sensor plugin fails while the robot is being prepared. By then the controller's plugin has
  // had StartMatch, and no MatchEnded follows it.
  EXPECT_THROW(Controller->Start(1, 1), ERobot);
  EXPECT_FALSE(Controller->Active());
  EXPECT_EQ(NewCalls().back(), "StartMatch run=1 match=1 text=<>");
}

// ---------------------------------------------------------------------------------------------
// The sample avoider a team starts from

TEST_F(ControllerTest, AvoiderCruisesTurnsAwayAndReportsItsMatch) {
  LoadRobot("[robot]\n[robot.sensors]\ncount=1\n[robot.sensor.0]\npos.x=20\n");
  Robot->SetAttitude({0.0f, 0.0f, 0.0f});
  auto avoider = std::make_unique<TDllRobotController>(Robot.get());
  avoider->SetDllPath(std::string(ZELKA_BIN_DIR) + "/avoider.so");
  avoider->SetParams("speed=0.5 turn=0.75 near=100");
  avoider->Start(1, 1);
  const auto step = [&](double dt) {
    Robot->ReadSensors();
    avoider->Progress(dt, 0.0);
  };

  // Nothing in sight: ahead at the cruising speed.
  step(1.0);
  EXPECT_EQ(Robot->LeftSpeed(), 0.5f);
  EXPECT_EQ(Robot->RightSpeed(), 0.5f);
  step(1.0);
  EXPECT_FLOAT_EQ(Robot->X(), 20.0f);

  // A box 20 ahead of the sensor reads 127.5, above "near": it turns on the spot.
  TTerrain terrain(static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), nullptr);
  std::unique_ptr<TObstacleBox> box = terrain.AddBox(1, 20.0f, 40.0f, 100.0f, 0.0f);
  box->SetPosX(70);
  box->SetElevation(0);
  Robot->DetectableObjects() = {box.get()};
  step(1.0);
  EXPECT_EQ(Robot->LeftSpeed(), 0.75f);
  EXPECT_EQ(Robot->RightSpeed(), -0.75f);
  EXPECT_FLOAT_EQ(Robot->X(), 20.0f);

  // A harmful contact makes it back off; balls do not count.
  bool stop = false;
  avoider->Collision("box", false, stop);
  avoider->Collision("sphere", true, stop);
  EXPECT_FALSE(stop);
  // A dt of 0 applies the new speeds without moving the robot, which keeps the distance reported
  // below at 20.
  step(0.0);
  EXPECT_EQ(Robot->LeftSpeed(), -0.5f);
  EXPECT_EQ(Robot->RightSpeed(), -0.5f);

  avoider->Stop(TStopReason::srTimeExpired, 37, true, true);
  EXPECT_EQ(avoider->RunResult(), "coverage=37 collisions=1 distance=20.00");
}

// The avoider's parameter line: numbers in every form strtod reads, whatever the process's
// locale; a value that is no finite number rejects the whole line, named on standard error.
TEST(SampleAvoider, ReadsEveryNumberFormOrRejectsTheLineSayingWhy) {
  void* library = dlopen((std::string(ZELKA_BIN_DIR) + "/avoider.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto init = reinterpret_cast<TZelkaControllerInit>(dlsym(library, "Init"));
  const auto progress = reinterpret_cast<TZelkaControllerProgress>(dlsym(library, "Progress"));
  const auto collision = reinterpret_cast<TZelkaControllerCollision>(dlsym(library, "Collision"));
  ASSERT_TRUE(init && progress && collision);
  const float position[2] = {0.0f, 0.0f};
  const auto orders = [&](float sensor) {
    std::array<float, 2> out{};
    progress(1, &sensor, position, 0.0f, out.data());
    return out;
  };
  struct TSettings {
    float Speed, Turn, Near;
    int Backoff;
  };
  // What the plugin does tells its settings: the cruising speed, the turning speed against a
  // strong reading, the reading from which it turns, the steps it backs off after a contact.
  const auto observe = [&](float near) {
    TSettings s{orders(0.0f)[0], std::abs(orders(1e30f)[0]), 0.0f, 0};
    const auto cruising = [&](float sensor) { return orders(sensor) == std::array<float, 2>{s.Speed, s.Speed}; };
    // The threshold is confirmed from both sides: the next float below near must still cruise and
    // near itself must not. -1 marks a miss and matches no expected value.
    s.Near = cruising(std::nextafter(near, 0.0f)) && !cruising(near) ? near : -1.0f;
    // The contact comes last, because backing off would hide the cruising and turning orders. Each
    // further call uses up one step, and counting until the robot no longer reverses leaves none
    // over for the next case; 2000 bounds the loop should it never stop.
    collision("box", 0);
    while (s.Backoff < 2000 && orders(0.0f)[0] == -s.Speed) ++s.Backoff;
    return s;
  };
  const TSettings defaults{0.6f, 0.8f, 100.0f, 60};
  // Values beyond their range are brought back to its edge, as speed 2 to 1 and backoff -5 to 0.
  // Keys match in capitals too, and a space, comma or semicolon ends a value, so "speed= 0.3" has
  // an empty one. A single bad number keeps the good ones on its line from counting: "speed=0.3
  // turn=fast" leaves speed at 0.6.
  struct TCase {
    const char* Line;
    TSettings Expected;
    const char* Message; // on standard error; empty: none
  } cases[] = {
      {"", defaults, ""},
      {"speed=1e-01", {0.1f, 0.8f, 100.0f, 60}, ""},
      {"speed=.5 turn=5.e-1 near=+1.5E2 backoff=4e1", {0.5f, 0.5f, 150.0f, 40}, ""},
      {"SPEED=0x1p-2;turn=0.25,near=7", {0.25f, 0.25f, 7.0f, 60}, ""},
      {"mode=a speed=0.2 other=x", {0.2f, 0.8f, 100.0f, 60}, ""}, // keys for other controllers
      {"speed=2 turn=-1 backoff=-5", {1.0f, 0.0f, 100.0f, 0}, ""},
      {"speed=0.3 turn=fast", defaults, "turn=fast is not a finite number"},
      {"near=1e", defaults, "near=1e is not a finite number"},
      {"speed=nan", defaults, "speed=nan is not a finite number"},
      {"backoff=inf speed=0.3", defaults, "backoff=inf is not a finite number"},
      {"speed= 0.3", defaults, "speed= is not a finite number"},
  };
  // A locale with "," as the decimal separator, where the system has one.
  const std::string previousLocale = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null and changes nothing for a locale that is not installed; the cases then
  // run under the current one, and the trace tells which.
  const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE.utf8");
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} (comma locale: {})", c.Line, commaLocale));
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // Flushing first keeps earlier text out of the capture, and the flush after init gets the
    // message into the file before descriptor 2 is put back.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    dup2(fileno(captured), 2);
    // The library stays loaded from case to case, so init has to start from the defaults and not
    // from the settings of the line before.
    init(c.Line);
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    std::string message(4096, '\0');
    // The duplicated descriptor shares its file offset with captured, so without this reading
    // would start at the end of the message.
    std::rewind(captured);
    message.resize(std::fread(message.data(), 1, message.size(), captured));
    std::fclose(captured);
    if (*c.Message)
      EXPECT_EQ(message, fmt::format("avoider: parameter line rejected, the defaults stay: {}\n", c.Message));
    else
      EXPECT_EQ(message, "");
    const TSettings s = observe(c.Expected.Near);
    EXPECT_EQ(s.Speed, c.Expected.Speed);
    EXPECT_EQ(s.Turn, c.Expected.Turn);
    EXPECT_EQ(s.Near, c.Expected.Near);
    EXPECT_EQ(s.Backoff, c.Expected.Backoff);
  }
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, previousLocale.c_str());
  dlclose(library);
}

} // namespace
