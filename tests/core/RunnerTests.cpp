// The front end's batch cycle without a window (TSimulationRunner), and the headless runner
// zelka-run as a process: console output, exit status, seeds, tracks, signals.
#include "RunnerProcess.h"
#include "SimulationFixture.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Terrain.h"

#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string BatchDefinition(int runCount, const std::string& simulationKeys) {
  return DriveDefinition(simulationKeys,
                         fmt::format("[batchrun]\nenabled=1\nruncount={}\ninfile=params.txt\noutfile=results.txt\n", runCount));
}

// ---------------------------------------------------------------------------------------------
// TSimulationRunner

class Runner : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    Write("params.txt", "left=0.1 right=0.1\r\nleft=0.2 right=0.2\r\nleft=0.3 right=0.3\r\nx\r\ny\r\n");
    // Batch output files are relative to the working folder.
    FOldFolder = fs::current_path();
    fs::current_path(FDir);
  }
  void TearDown() override {
    fs::current_path(FOldFolder);
    EngineTest::TearDown();
  }

  fs::path FOldFolder;
};

TEST_F(Runner, StartUpFindsTheDefinitionAndSaysWhatWentWrong) {
  // The program folder holds no default file; "here.sdf" is in the working folder.
  fs::create_directories(FDir / "program");
  WriteAll(FDir / "here.sdf", BatchDefinition(1, "timetolive=0"));
  const struct {
    const char* Name;
    bool DefaultRequired;
    bool Started;
    std::vector<std::string> Lines; // beginnings of lines in this order, after the front end's own
  } cases[] = {
      {"here.sdf", true, true, {"Loading simulation configuration from file here.sdf...", "loaded", "Simulator ready."}},
      {"", true, false, {"No default definition file not found", "[ERROR] File not found : "}},
      {"", false, true, {"No default definition file not found", "Simulator ready."}},
      {"absent.sdf", false, false, {"[ERROR] File not found : absent.sdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} required={}", c.Name, c.DefaultRequired));
    ClearConsole();
    FRunner.DefaultDefinitionRequired = c.DefaultRequired;
    FRunner.OnInitializing = [&] { FRunner.Console("front end"); };
    FRunner.OnConfigurationLoaded = [&] { FRunner.Console("loaded"); };
    EXPECT_EQ(FRunner.StartUp(c.Name, (FDir / "program").string(), 7), c.Started);
    ASSERT_GE(FConsole.size(), 2u);
    EXPECT_EQ(FConsole[0], "Simulator initializing...");
    EXPECT_EQ(FConsole[1], "front end");
    auto at = FConsole.begin() + 2;
    for (const std::string& line : c.Lines) {
      at = std::find_if(at, FConsole.end(), [&](const std::string& text) { return text.starts_with(line); });
      EXPECT_NE(at, FConsole.end()) << "missing, or out of order: " << line;
    }
    EXPECT_EQ(std::count(FConsole.begin(), FConsole.end(), "Simulator ready."), c.Started ? 1 : 0);
    EXPECT_EQ(FRunner.LastError().empty(), c.Started);
  }
  FRunner.OnInitializing = nullptr;
  FRunner.OnConfigurationLoaded = nullptr;
}

// Every load runs the definition checker first: its lines are kept and handed to the hook, also
// when the load then fails; a file that is not there has none (the load says so).
TEST_F(Runner, LoadingHandsOutTheCheckersFindings) {
  const std::string typo = "typo.sdf:2: unknown key \"timetoliv\" in [simulation]: it is never read; did you mean "
                           "\"timetolive\"?";
  WriteAll(FDir / "clean.sdf", DriveDefinition("timetolive=1"));
  WriteAll(FDir / "typo.sdf", DriveDefinition("timetoliv=1\ntimetolive=1"));
  WriteAll(FDir / "broken.sdf", "[simulation]\ntimetoliv=1\ntimetolive=1\n"); // no robot: the load fails
  std::vector<std::vector<std::string>> handed;
  FRunner.OnFindings = [&](const std::vector<std::string>& lines) { handed.push_back(lines); };
  const auto load = [&](const std::string& name) {
    handed.clear();
    ClearConsole();
    try {
      FRunner.LoadConfiguration(name);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };

  EXPECT_TRUE(load("typo.sdf"));
  EXPECT_THAT(FRunner.Findings(), Contains(typo));
  EXPECT_THAT(handed, ElementsAre(FRunner.Findings()));
  EXPECT_THAT(FConsole, ::testing::Each(::testing::Not(HasSubstr("timetoliv\"")))) << "the console stays as it was";

  EXPECT_TRUE(load("clean.sdf"));
  EXPECT_THAT(FRunner.Findings(), ElementsAre());
  EXPECT_THAT(handed, ElementsAre()) << "no call without findings";

  EXPECT_FALSE(load("broken.sdf"));
  EXPECT_THAT(FRunner.Findings(), Contains(HasSubstr("broken.sdf:2: unknown key \"timetoliv\"")));
  EXPECT_THAT(handed, ElementsAre(FRunner.Findings()));

  EXPECT_FALSE(load("absent.sdf"));
  EXPECT_THAT(FRunner.Findings(), ElementsAre());
  EXPECT_THAT(handed, ElementsAre());

  // The command line's batch settings stand for the file's keys.
  FRunner.CheckOverrides.InFile = "nothere.txt";
  EXPECT_TRUE(load("clean.sdf"));
  EXPECT_THAT(FRunner.Findings(), Contains(HasSubstr("nothere.txt")));
  FRunner.CheckOverrides = {};
  FRunner.OnFindings = nullptr;
}

// A bare name: from the working folder, else the program's folder, else the installed examples
// (reached from the program's folder); a name with a folder stays as it is. No name: default.sdf
// beside the program, else in the installed examples.
TEST_F(Runner, DefinitionNamesAreLookedUpHereThenBesideTheProgramThenInTheInstalledExamples) {
  const fs::path program = FDir / "prefix" / "bin";
  const fs::path examples = (program / ZELKA_EXAMPLES_FROM_PROGRAMS).lexically_normal();
  fs::create_directories(examples / "sub");
  fs::create_directories(program);
  for (const fs::path& file : {FDir / "here.sdf", program / "here.sdf", examples / "here.sdf", program / "beside.sdf",
                               examples / "beside.sdf", examples / "installed.sdf", examples / "sub" / "x.sdf"})
    WriteAll(file, "");
  const struct {
    const char* Name;
    fs::path Expected;
  } cases[] = {
      {"here.sdf", "here.sdf"},
      {"beside.sdf", program / "beside.sdf"},
      {"installed.sdf", examples / "installed.sdf"},
      {"absent.sdf", "absent.sdf"},
      {"sub/x.sdf", "sub/x.sdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefinitionToLoad(c.Name, program.string()), c.Expected.string()) << c.Name;

  EXPECT_EQ(DefinitionToLoad("", program.string()), (program / "default.sdf").string()) << "none anywhere";
  WriteAll(examples / "default.sdf", "");
  EXPECT_EQ(DefinitionToLoad("", program.string()), (examples / "default.sdf").string());
  WriteAll(program / "default.sdf", "");
  EXPECT_EQ(DefinitionToLoad("", program.string()), (program / "default.sdf").string());
}

TEST_F(Runner, BatchCycleWritesOneRecordPerRunAndEnds) {
  fs::create_directories(FDir / "defs");
  // The input file is found beside the definition, not in the working folder.
  fs::rename(FDir / "params.txt", FDir / "defs" / "params.txt");
  WriteAll(FDir / "defs" / "batch.sdf", BatchDefinition(3, "timetolive=0"));
  FRunner.LoadConfiguration((FDir / "defs" / "batch.sdf").string());
  ClearConsole();
  EXPECT_EQ(FRunner.Play(), TRunnerOutcome::roEnded);

  EXPECT_EQ(ReadAll(FDir / "results.txt"), "[1]\r\nparams=left=0.1 right=0.1\r\nsteps=1\r\n"
                                           "[2]\r\nparams=left=0.2 right=0.2\r\nsteps=1\r\n"
                                           "[3]\r\nparams=left=0.3 right=0.3\r\nsteps=1\r\n");
  const std::string rule(70, '-');
  EXPECT_EQ(CountOf(FConsole, "\r\n" + rule + "\r\nSimulation started\r\n" + rule), 1u);
  EXPECT_EQ(CountOf(FConsole, "\r\n" + rule + "\r\nSimulation ended\r\n" + rule), 1u);
  std::vector<std::string> batchLines;
  for (const std::string& line : FConsole)
    if (line.starts_with("---") || line.starts_with(" with params")) batchLines.push_back(line);
  EXPECT_THAT(batchLines, ElementsAre("--- Starting batch run 1", " with params = left=0.1 right=0.1",
                                      "--- Starting batch run 2", " with params = left=0.2 right=0.2",
                                      "--- Starting batch run 3", " with params = left=0.3 right=0.3",
                                      "--- Batch run terminated"));
  EXPECT_FALSE(FBatch.Active());
  EXPECT_EQ(FConsole.back(), "\r\n" + rule + "\r\nSimulation ended\r\n" + rule);
}

TEST_F(Runner, UserStopInRunTwoWritesNoRecordForIt) {
  Load(BatchDefinition(3, fmt::format("timetolive=1\n{}", ExactStep)));
  int stepsInRunTwo = 0;
  FRunner.OnIdle = [&] {
    if (FBatch.RunIndex() == 2 && ++stepsInRunTwo == 10) FRunner.StopAction();
  };
  EXPECT_EQ(FRunner.Play(), TRunnerOutcome::roAborted);
  EXPECT_EQ(ReadAll(FDir / "results.txt"), "[1]\r\nparams=left=0.1 right=0.1\r\nsteps=128\r\n");
  EXPECT_FALSE(FBatch.Active());
  EXPECT_FALSE(FSim.Running());
  EXPECT_THAT(FConsole, Contains("Match ended (status : aborted by user - elapsed simulated time : 0 secs)"));
  EXPECT_EQ(CountOf(FConsole, "--- Starting batch run 3"), 0u);
  EXPECT_EQ(CountOf(FConsole, "--- Batch run terminated"), 0u);

  // The next start begins again with run 1 and an emptied output file.
  FRunner.OnIdle = nullptr;
  EXPECT_EQ(FRunner.Play(), TRunnerOutcome::roEnded);
  EXPECT_THAT(ReadLines(FDir / "results.txt"), ElementsAre("[1]\r", "params=left=0.1 right=0.1\r", "steps=128\r", "[2]\r",
                                                         "params=left=0.2 right=0.2\r", "steps=128\r", "[3]\r",
                                                         "params=left=0.3 right=0.3\r", "steps=128\r"));
}

TEST_F(Runner, WithoutBatchASingleRunIsPlayed) {
  Load(DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=2"));
  ClearConsole();
  EXPECT_EQ(FRunner.Play(), TRunnerOutcome::roEnded);
  EXPECT_THAT(FConsole, Contains("Starting match 2 of run 1"));
  EXPECT_EQ(CountOf(FConsole, "--- Batch run terminated"), 0u);
  EXPECT_FALSE(fs::exists(FDir / "results.txt"));
}

TEST_F(Runner, RunThatCannotStartIsReportedAsFailure) {
  Load("[robot]\nwidth=20\n");
  EXPECT_EQ(FRunner.Play(), TRunnerOutcome::roFailed);
  EXPECT_THAT(FRunner.LastError(), HasSubstr("the robot has no controller"));
  EXPECT_EQ(FConsole.back(), "[ERR] " + FRunner.LastError());
}

TEST_F(Runner, CollisionReportsThatFailAreLoggedAndTheMatchGoesOn) {
  Load(DriveDefinition("timetolive=1\nstart.y=0", "[obstacles]\ncount=1\n[obstacle.0]\ntype=box\npos.y=11\n"));
  // The robot's "collided with" line fails to reach the console once.
  bool failed = false;
  FRunner.OnConsole = [&](const std::string& text) {
    if (!failed && text.find("collided with") != std::string::npos) {
      failed = true;
      throw std::runtime_error("console full");
    }
    FConsole.push_back(text);
  };
  FSim.Start(1, true);
  StepWhileRunning(3);
  EXPECT_TRUE(failed);
  EXPECT_THAT(FConsole, Contains("****console full"));
  EXPECT_TRUE(FSim.Running());
  EXPECT_EQ(FSim.MatchIndex(), 1);
}

// Displayed frames play whole fixed steps; the part of a step left over is carried to the next
// frame, and a frame beyond the cap drops its surplus whole steps.
TEST_F(Runner, FramesPlayWholeStepsAndCarryTheRest) {
  const double step = 0.0078125;
  struct TCase {
    const char* Name;
    const char* Keys;
    std::vector<double> Frames; // frame lengths in steps
    std::vector<int> Steps;     // steps played by each frame
  } cases[] = {
      {"one step", "", {1.0}, {1}},
      {"halves add up", "", {0.5, 0.5}, {0, 1}},
      {"rest carried", "", {2.5, 0.75, 0.75}, {2, 1, 1}},
      {"tiny frames", "", {0.3, 0.3, 0.3, 0.3}, {0, 0, 0, 1}},
      {"negative frame", "", {0.5, -3.0, 0.5}, {0, 0, 1}},
      // A quarter second of real time: 32 steps at a multiplier of 1, 128 at 4.
      {"capped", "", {100.5, 0.5, 31.0}, {32, 1, 31}},
      {"cap follows the multiplier", "timemultiplier=4", {200.0, 128.0}, {128, 128}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Load(DriveDefinition(fmt::format("timetolive=10\n{}\n{}", ExactStep, c.Keys)));
    EXPECT_EQ(FRunner.AdvanceFrame(0.1), 0) << "no match runs";
    FSim.Start(1, true);
    int total = 0;
    for (std::size_t i = 0; i < c.Frames.size(); ++i) {
      const int steps = FRunner.AdvanceFrame(c.Frames[i] * step);
      EXPECT_EQ(steps, c.Steps[i]) << "frame " << i;
      total += steps;
      EXPECT_GE(FRunner.CarriedFrameTime(), 0.0);
      EXPECT_LT(FRunner.CarriedFrameTime(), step);
    }
    EXPECT_EQ(FSim.ElapsedTime(), static_cast<float>(total * step)) << "whole steps only";
    EXPECT_FALSE(FScene->Updating());
    FRunner.StopAction();
  }
}

// A match that ends inside a frame is followed by the run's next match in the same frame, as in
// the fast loop; the run's end stops the frame and clears the carried time.
TEST_F(Runner, AFrameGoesOnIntoTheNextMatchAndStopsAtTheRunsEnd) {
  // Matches of 128 steps; frames of up to 256 steps at a multiplier of 8.
  Load(DriveDefinition(fmt::format("timetolive=1\n{}\nrandomterrain=1\nmatchesperrun=2\ntimemultiplier=8", ExactStep)));
  FSim.Start(1, true);
  ASSERT_EQ(FRunner.MaxFrameSteps(), 256);
  EXPECT_EQ(FRunner.AdvanceFrame(100.5 * 0.0078125), 100);
  EXPECT_EQ(FSim.MatchIndex(), 1);
  EXPECT_EQ(FRunner.AdvanceFrame(100.0 * 0.0078125), 100);
  EXPECT_EQ(FSim.MatchIndex(), 2);
  EXPECT_EQ(FSim.ElapsedTime(), 72.0f * 0.0078125f);
  EXPECT_EQ(FRunner.AdvanceFrame(200.0 * 0.0078125), 56) << "the run ends after its 256th step";
  EXPECT_FALSE(FSim.Running());
  EXPECT_EQ(FRunner.CarriedFrameTime(), 0.0);
  EXPECT_EQ(FRunner.AdvanceSteps(1), 0);
}

TEST(RunnerConsole, LineBreaksGiveSeveralLinesWithOnePrefix) {
  EXPECT_EQ(FormatConsoleText("12:00:00 : ", "Result:\r\nsteps=3"), "12:00:00 : Result:\nsteps=3\n");
  EXPECT_EQ(FormatConsoleText("p ", "a\nb\rc"), "p a\nb\nc\n");
  EXPECT_EQ(FormatConsoleText("p ", ConsoleBanner("X")), "p \n" + std::string(70, '-') + "\nX\n" + std::string(70, '-') + "\n");
}

// ---------------------------------------------------------------------------------------------
// The example definitions

TEST(RunnerExamples, EveryExampleLoads) {
  struct TCase {
    const char* File;
    std::function<void(const TSimulation&, const TBatchRun&)> Check;
  };
  const TCase cases[] = {
      {"default.sdf",
       [](const TSimulation& s, const TBatchRun& b) {
         EXPECT_EQ(s.Robot().SensorCount(), 8);
         EXPECT_EQ(s.TimeToLive(), 60.0f);
         EXPECT_TRUE(s.RandomTerrain());
         EXPECT_NE(s.Terrain().RandomObstacles(), nullptr);
         EXPECT_FALSE(b.Enabled());
       }},
      {"batch.sdf",
       [](const TSimulation& s, const TBatchRun& b) {
         EXPECT_TRUE(b.Enabled());
         EXPECT_TRUE(b.ExitAtEnd());
         EXPECT_EQ(b.RunCount(), 5);
         EXPECT_EQ(ReadLines(b.InFileName()).size(), 5u);
         EXPECT_NE(s.RobotController(), nullptr);
       }},
      {"opponent.sdf", [](const TSimulation& s, const TBatchRun&) { EXPECT_TRUE(s.OpponentPresent()); }},
      {"bench.sdf",
       [](const TSimulation& s, const TBatchRun&) {
         EXPECT_EQ(s.Robot().SensorCount(), 8);
         EXPECT_EQ(s.Terrain().ObstacleCount(), 34u) << "four walls and 30 obstacles";
         EXPECT_EQ(s.TimeToLive(), 600.0f);
         EXPECT_EQ(s.MaxDeltaTime(), 0.005f);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    auto scene = CreateInitialScene();
    TSimulation simulation(scene.get(), &scene->CollisionManager());
    TBatchRun batch;
    TSimulationRunner runner(simulation, batch);
    std::vector<std::string> console;
    runner.OnConsole = [&](const std::string& text) { console.push_back(text); };
    runner.LoadConfiguration(std::string(ZELKA_BIN_DIR) + "/" + c.File);
    for (const std::string& line : console) EXPECT_THAT(line, ::testing::Not(HasSubstr("[ERR]")));
    c.Check(simulation, batch);
  }
}

// ---------------------------------------------------------------------------------------------
// zelka-run



struct TExitCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  const char* Error; // in standard error
};

class RunnerExit : public RunnerProcess, public ::testing::WithParamInterface<TExitCase> {};

TEST_P(RunnerExit, StatusTellsTheOutcome) {
  Write("good.sdf", DriveDefinition("timetolive=0"));
  Write("second.sdf", DriveDefinition("timetolive=1"));
  Write("nocontroller.sdf", "[robot]\nwidth=20\n");
  Write("lines.txt", "left=0.1 right=0.1\r\nleft=0.2 right=0.2\r\nleft=0.3 right=0.3\r\n");
  Write("toofast.txt", "left=1.5 right=0\r\n");
  EXPECT_EQ(Run(GetParam().Args), GetParam().Status) << Err();
  EXPECT_THAT(Err(), HasSubstr(GetParam().Error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerExit,
    ::testing::Values(TExitCase{"Ended", {"good.sdf"}, 0, ""},
                      TExitCase{"Quiet", {"good.sdf", "-quiet"}, 0, ""},
                      TExitCase{"SingleDashWithValue", {"good.sdf", "-seed=5"}, 2, "Invalid switch : ="},
                      TExitCase{"UnknownSwitch", {"good.sdf", "-fast"}, 2, "Unknown switch : fast"},
                      TExitCase{"BadSeed", {"good.sdf", "--seed=12a"}, 2, "Invalid seed : 12a"},
                      TExitCase{"TwoDefinitions", {"good.sdf", "good.sdf"}, 2, "Unexpected parameter"},
                      TExitCase{"MissingDefinition", {"missing.sdf"}, 1, "File not found : missing.sdf"},
                      TExitCase{"RunCannotStart", {"nocontroller.sdf"}, 1, "the robot has no controller"},
                      TExitCase{"EmptyArgument", {"", "good.sdf"}, 2, "Empty argument : argument 1 is empty or blank"},
                      TExitCase{"BlankArgument", {"good.sdf", "  "}, 2, "Empty argument : argument 2"},
                      TExitCase{"DesktopSwitchIgnored", {"good.sdf", "-no3D"}, 0, ""},
                      TExitCase{"ValueKeepsItsEquals", {"good.sdf", "--track=run=1.xml"}, 0, ""},
                      TExitCase{"SliceWithoutBatch", {"good.sdf", "--runs=2"}, 2, "--runs needs a batch run"},
                      TExitCase{"SliceBeyondTheBatch", {"good.sdf", "--params=lines.txt", "--runcount=3", "--runs=4-5"}, 2,
                                "the batch has 3 runs"},
                      TExitCase{"MissingParameterFile", {"good.sdf", "--params=missing.txt"}, 1,
                                "File not found : missing.txt"},
                      TExitCase{"BadJobCount", {"good.sdf", "--jobs=x"}, 2, "Invalid value for --jobs : x"},
                      TExitCase{"MatchEndedByAnError", {"second.sdf", "--params=toofast.txt", "--runcount=1", "-quiet"}, 3,
                                "1 match(es) ended with an unexpected error"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RunnerProcess, HelpAndVersionExitZero) {
  ASSERT_EQ(Run({"--help"}), 0) << Err();
  for (const char* word : {"--seed=N", "--track=FILE", "-quiet", "--check", "--new-controller=DIR", "-no3D", "--help", "--version",
                           "Exit status", "Example: zelka-run"})
    EXPECT_THAT(Out(), HasSubstr(word));
  ASSERT_EQ(Run({"--version"}), 0) << Err();
  EXPECT_THAT(Out(), ::testing::MatchesRegex("zelka-run [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

// --new-controller writes the template project named after its folder, and nothing at all when
// the name cannot name a library or a file is in the way.
TEST_F(RunnerProcess, NewControllerWritesAProjectNamedAfterItsFolder) {
  ASSERT_EQ(Run({"--new-controller=bots/line-follower_2/"}), 0) << Err();
  const fs::path dir = FDir / "bots" / "line-follower_2";
  for (const char* name : {"line-follower_2.c", "CMakeLists.txt", "line-follower_2.sdf"}) {
    const std::string text = ReadAll(dir / name);
    EXPECT_THAT(text, HasSubstr("line-follower_2")) << name;
    EXPECT_THAT(text, ::testing::Not(HasSubstr("mycontroller"))) << name;
  }
  EXPECT_THAT(ReadAll(dir / "line-follower_2.sdf"), HasSubstr("dllpath = ./line-follower_2.so"));
  EXPECT_THAT(Out(), HasSubstr("zelka-run bots/line-follower_2/build/line-follower_2.sdf\n"));

  fs::create_directories(FDir / "taken");
  WriteAll(FDir / "taken" / "taken.sdf", "mine");
  const struct {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  } refused[] = {
      {{"--new-controller=9lives"}, 1, "the folder's name \"9lives\" names the plugin"},
      {{"--new-controller=my bot"}, 1, "the folder's name \"my bot\""},
      {{"--new-controller=taken"}, 1, "taken/taken.sdf is already there: nothing written"},
      {{"--new-controller=other", "default.sdf"}, 2, "--new-controller plays nothing"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Run(c.Args), c.Exit) << c.Args[0];
    EXPECT_THAT(Err(), HasSubstr(c.Says)) << c.Args[0];
  }
  EXPECT_FALSE(fs::exists(FDir / "9lives"));
  EXPECT_FALSE(fs::exists(FDir / "taken" / "taken.c"));
  EXPECT_EQ(ReadAll(FDir / "taken" / "taken.sdf"), "mine");
  EXPECT_FALSE(fs::exists(FDir / "other"));
}

TEST_F(RunnerProcess, CheckPrintsTheFindingsAndPlaysNothing) {
  Write("good.sdf", DriveDefinition("timetolive=1"));
  Write("typo.sdf", DriveDefinition("timetoliv=1"));
  ASSERT_EQ(Run({"--check", "good.sdf"}), 0) << Err();
  EXPECT_EQ(Out(), "");
  ASSERT_EQ(Run({"--check", "typo.sdf"}), 1) << Err();
  EXPECT_EQ(Out(), "typo.sdf:1: a match lasts 0 seconds: every match ends after its first step; set [simulation] "
                   "timetolive to the match length in whole seconds\n"
                   "typo.sdf:2: unknown key \"timetoliv\" in [simulation]: it is never read; did you mean "
                   "\"timetolive\"?\n");
  EXPECT_FALSE(fs::exists(FDir / "record.txt")) << "the controller never ran";

  // Without --check the same lines go to standard error before the run, the console log is
  // unchanged; -quiet silences both.
  ASSERT_EQ(Run({"typo.sdf"}), 0) << Err();
  EXPECT_THAT(Err(), HasSubstr("typo.sdf:2: unknown key \"timetoliv\""));
  EXPECT_THAT(Out(), ::testing::Not(HasSubstr("timetoliv")));
  ASSERT_EQ(Run({"typo.sdf", "-quiet"}), 0);
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(Out(), "");
}

TEST_F(RunnerProcess, PrintsTheConsoleWithTimePrefixes) {
  Write("good.sdf", DriveDefinition(fmt::format("timetolive=1\n{}", ExactStep)));
  ASSERT_EQ(Run({"good.sdf"}), 0) << Err();
  const std::vector<std::string> lines = ReadLines(FDir / "out.txt");
  const std::regex prefixed(R"(\d\d:\d\d:\d\d : .*)");
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    if (std::regex_match(line, prefixed))
      texts.push_back(line.substr(11));
    else
      texts.push_back("| " + line); // a further line of a text with line breaks
  }
  const std::string rule(70, '-');
  EXPECT_EQ(texts.front(), "Simulator initializing...");
  EXPECT_THAT(texts, Contains("Simulator ready."));
  const auto result = std::find(texts.begin(), texts.end(), "Result:");
  ASSERT_NE(result, texts.end());
  EXPECT_EQ(*(result + 1), "| steps=128");
  EXPECT_THAT(std::vector<std::string>(texts.end() - 4, texts.end()),
              ElementsAre("", "| " + rule, "| Simulation ended", "| " + rule));
  EXPECT_TRUE(ReadAll(FDir / "out.txt").ends_with(rule + "\n"));

  ASSERT_EQ(Run({"good.sdf", "-quiet"}), 0);
  EXPECT_EQ(Out(), "");
}

TEST_F(RunnerProcess, TrackOptionRecordsEveryMatch) {
  Write("good.sdf", DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=2"));
  fs::create_directories(FDir / "tracks");
  ASSERT_EQ(Run({"good.sdf", "--track=tracks/run-a.xml"}), 0) << Err();
  for (const char* name : {"tracks/run-a-001-001.xml", "tracks/run-a-001-002.xml"}) {
    const std::string text = ReadAll(FDir / name);
    EXPECT_TRUE(text.starts_with("<trackrecord>\r\n")) << name;
    EXPECT_TRUE(text.ends_with("</trackrecord>\r\n")) << name;
  }
}

// A batch of two runs of two matches with delays on both sides, a random start and random
// obstacles drawn anew for each match, the sample sensor and controller, tracks recorded.
std::string ReplayDefinition() { return FixtureDefinition("replay.sdf"); }

// The result file and the track files of a replay, time stamps masked.
std::string ReplayOutput(const fs::path& dir) {
  static const std::regex stamp(R"(timestamp="[^"]*")");
  std::string all = ReadAll(dir / "results.txt");
  for (const char* name : {"t-001-001.xml", "t-001-002.xml", "t-002-001.xml", "t-002-002.xml"})
    all += std::string("\n--- ") + name + "\n" + std::regex_replace(ReadAll(dir / "tr" / name), stamp, R"(timestamp="")");
  return all;
}

TEST_F(RunnerProcess, SameSeedReplaysResultsAndTracksWithDelays) {
  Write("sample.sdf", ReplayDefinition());
  Write("params.txt", "speed=0.6\r\nspeed=0.9 turn=0.6\r\n");
  fs::create_directories(FDir / "tr");
  ASSERT_EQ(Run({"sample.sdf", "--seed=77", "--track=tr/t.xml"}), 0) << Err();
  const std::string first = ReplayOutput(FDir);
  EXPECT_THAT(first, HasSubstr("[2]\r\nparams=speed=0.9 turn=0.6\r\ncoverage="));
  EXPECT_THAT(first, ::testing::Not(HasSubstr("distance=0.00"))) << "the avoider drives in every run";
  // Three simulated seconds, a point every 100 ms: the start and 30 more.
  const std::string track = ReadAll(FDir / "tr" / "t-002-002.xml");
  std::size_t points = 0;
  for (std::size_t at = track.find("<trackpoint"); at != std::string::npos; at = track.find("<trackpoint", at + 1)) ++points;
  EXPECT_EQ(points, 31u);
  fs::remove_all(FDir / "tr");
  fs::create_directories(FDir / "tr");
  ASSERT_EQ(Run({"sample.sdf", "--seed=77", "--track=tr/t.xml"}), 0) << Err();
  EXPECT_EQ(ReplayOutput(FDir), first);
}

TEST_F(RunnerProcess, TheLoggedSeedReplaysAnUnseededRun) {
  Write("sample.sdf", ReplayDefinition());
  Write("params.txt", "speed=0.6\r\nspeed=0.9 turn=0.6\r\n");
  fs::create_directories(FDir / "tr");
  ASSERT_EQ(Run({"sample.sdf", "--track=tr/t.xml"}), 0) << Err();
  const std::string first = ReplayOutput(FDir);
  std::smatch m;
  const std::string out = Out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(: Random seed : (\d+)\n)"))) << out;
  ASSERT_EQ(Run({"sample.sdf", "--seed=" + m[1].str(), "--track=tr/t.xml"}), 0) << Err();
  EXPECT_EQ(ReplayOutput(FDir), first);
}

struct TSignalCase {
  const char* Name;
  int Signal;
};

class RunnerSignal : public RunnerProcess, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(RunnerSignal, StopsLikeTheStopActionAndClosesTheFiles) {
  // A match of 60 years: it cannot end before the signal, however fast the machine.
  Write("long.sdf", DriveDefinition("timetolive=2000000000"));
  Spawn({"long.sdf", "--track=track.xml"});
  ASSERT_TRUE(WaitFor(FDir / "out.txt", "Starting match 1 of run 1"));
  const auto points = [this] {
    const std::string track = ReadAll(FDir / "track-001-001.xml");
    std::size_t count = 0;
    for (std::size_t at = track.find("<trackpoint"); at != std::string::npos; at = track.find("<trackpoint", at + 1)) ++count;
    return count;
  };
  // Points come every 100 ms of simulated time and reach the file in blocks: once some are
  // there, the match is under way.
  for (int i = 0; i < 30000 && points() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(points(), 3u) << Out();
  ::kill(FPid, GetParam().Signal);
  EXPECT_EQ(Wait(), 130);
  EXPECT_THAT(Out(), HasSubstr("Match ended (status : aborted by user - elapsed simulated time : "));
  EXPECT_THAT(Out(), HasSubstr("Simulation ended"));
  EXPECT_TRUE(ReadAll(FDir / "track-001-001.xml").ends_with("</track>\r\n</trackrecord>\r\n"));
}

TEST_P(RunnerSignal, StopsALoad) {
  // Two thousand million obstacle sections to look for: the load cannot end before the signal.
  Write("huge.sdf", DriveDefinition("timetolive=1", "[obstacles]\ncount=2147483647\n"));
  Spawn({"huge.sdf"});
  ASSERT_TRUE(WaitFor(FDir / "out.txt", "Loading simulation configuration from file")) << Err();
  ::kill(FPid, GetParam().Signal);
  EXPECT_EQ(Wait(), 130);
  EXPECT_THAT(Err(), HasSubstr("Interrupted while loading obstacles"));
  EXPECT_THAT(Out(), ::testing::Not(HasSubstr("Simulator ready.")));
}

INSTANTIATE_TEST_SUITE_P(Signals, RunnerSignal,
                         ::testing::Values(TSignalCase{"Interrupt", SIGINT}, TSignalCase{"Terminate", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A controller that crashes inside a call is named on standard error; the process then ends as
// the signal ends it.
TEST_F(RunnerProcess, APluginThatCrashesIsNamed) {
  struct TCase {
    const char* Mode;
    int Signal;
    const char* Name;
    bool SanitizerFirst; // the sanitizers catch the fault before it is a signal
  };
  for (const TCase& c : {TCase{"crash", SIGSEGV, "SIGSEGV", true}, TCase{"abort", SIGABRT, "SIGABRT", false}}) {
    SCOPED_TRACE(c.Mode);
    Write("fault.sdf", FaultDefinition());
    Write("params.txt", std::string(c.Mode) + "\r\n");
    const int status = Run({"fault.sdf"});
    const std::string line = "*** Controller plugin crashed : " + TestPlugin("ctl_fault") + " in Progress (";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers end the process their own way, with their report instead when they see the
    // fault first (a store through a null pointer).
    EXPECT_NE(status, 0);
    if (c.SanitizerFirst)
      EXPECT_THAT(Err(), ::testing::AnyOf(HasSubstr(line), HasSubstr("runtime error"), HasSubstr("AddressSanitizer")));
    else
      EXPECT_THAT(Err(), HasSubstr(line + c.Name + ")\n"));
#else
    EXPECT_EQ(status, 128 + c.Signal);
    EXPECT_THAT(Err(), HasSubstr(line + c.Name + ")\n"));
#endif
  }
}

// A controller call that never returns: the first Ctrl-C waits for the step to end; a second
// Ctrl-C, or a SIGTERM once the first request has waited 3 s, ends the program at once and tells
// which call was running.
TEST_F(RunnerProcess, InsistingOnAStopEndsAPluginCallThatNeverReturns) {
  struct TCase {
    const char* Name;
    int Insist;     // sent after the first SIGINT
    int PendingFor; // seconds the first request waits before it
  };
  for (const TCase& c : {TCase{"second interrupt", SIGINT, 0}, TCase{"terminate after 3 s", SIGTERM, 3}}) {
    SCOPED_TRACE(c.Name);
    Write("fault.sdf", FaultDefinition());
    Write("params.txt", "hang\r\n");
    // The first request must come while Progress hangs, not before the call begins (a stop then).
    const fs::path hanging = FDir / "hanging.txt";
    fs::remove(hanging);
    ::setenv("ZELKA_FAULT_FILE", hanging.c_str(), 1);
    Spawn({"fault.sdf"});
    ::unsetenv("ZELKA_FAULT_FILE");
    ASSERT_TRUE(WaitFor(hanging, "hanging")) << Out() << Err();
    ::kill(FPid, SIGINT);
    // The program's own rule is a time here: SIGTERM ends a call only after the request waited 3 s.
    if (c.PendingFor > 0) std::this_thread::sleep_for(std::chrono::seconds(c.PendingFor));
    // Two signals sent at once may arrive as one: send again until the program ends.
    int status = -1;
    for (int i = 0; i < 3000 && status < 0; ++i) {
      ::kill(FPid, c.Insist);
      int raw = 0;
      for (int k = 0; k < 10 && status < 0; ++k) {
        if (::waitpid(FPid, &raw, WNOHANG) == FPid) {
          FPid = 0;
          status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    EXPECT_EQ(status, 130);
    EXPECT_THAT(Err(), HasSubstr("*** Stopped at once : Controller plugin " + TestPlugin("ctl_fault") +
                                 " in Progress had not returned\nzelka-run: stopped in run 1\n"
                                 "zelka-run: to play the runs left: " + Program + " fault.sdf --seed="));
    EXPECT_THAT(Err(), HasSubstr(" --runs=1-1 --out=results-1-1.txt\n"));
  }
}

// The bundled definition is played to its end: a signal sent on the way could come after it.
TEST_F(RunnerProcess, DefaultDefinitionIsTakenFromTheProgramsFolder) {
  ASSERT_EQ(Run({}), 0) << Err();
  EXPECT_THAT(Out(), HasSubstr("Starting match 3 of run 1"));
  EXPECT_THAT(Out(), HasSubstr("Loading simulation configuration from file " + std::string(ZELKA_BIN_DIR) + "/default.sdf..."));
  EXPECT_THAT(Out(), HasSubstr("[Robot] Initializing plugin ir_sensor.so"));
}

// Killed outright in the middle of a batch, played in this process or by workers: the result
// file holds whole records only, in run order.
class RunnerKilled : public RunnerProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunnerKilled, InTheMiddleOfABatchLeavesOnlyCompleteRecords) {
  Write("params.txt", "left=0.5 right=0.5\r\n");
  Write("batch.sdf", BatchDefinition(100000, fmt::format("timetolive=1\n{}", ExactStep)));
  Spawn({"batch.sdf", "-quiet", GetParam()});
  ASSERT_TRUE(WaitFor(FDir / "results.txt", "[4]\r\n"));
  ::kill(FPid, SIGKILL);
  EXPECT_EQ(Wait(), 128 + SIGKILL);
  const std::string text = ReadAll(FDir / "results.txt");
  ASSERT_TRUE(text.ends_with("\r\n"));
  const std::regex record(R"(\[(\d+)\]\r\nparams=(left=0\.5 right=0\.5)?\r\nsteps=128\r\n)");
  int expected = 1;
  std::size_t at = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it, ++expected) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), at) << "records follow each other";
    EXPECT_EQ(std::stoi((*it)[1]), expected);
    at += static_cast<std::size_t>(it->length());
  }
  EXPECT_EQ(at, text.size()) << "the file ends with a whole record";
  EXPECT_GE(expected, 5);
}

// "-quiet" twice: the batch played in this process.
INSTANTIATE_TEST_SUITE_P(Modes, RunnerKilled, ::testing::Values("-quiet", "--jobs=2"));

} // namespace
