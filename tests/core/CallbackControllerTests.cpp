// A controller given as callbacks instead of a library, put in place of the definition's by the
// engine: the same calls in the same order as a plugin, the same motion, errors that stop the
// match, and single matches played on their own.
#include "SimulationFixture.h"

#include "zelka/core/Controllers.h"
#include "zelka/core/SimErrors.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Drives both motors at fixed speeds, as the driving test plugin does, and records its calls.
class TDriveCallbacks : public TControllerCallbacks {
public:
  TDriveCallbacks(float left, float right) : FLeft(left), FRight(right) {}

  void Init(const std::string& params) override { Calls.push_back("Init " + params); }
  void Cleanup() override { Calls.push_back("Cleanup"); }
  void StartMatch(int run, int match) override { Calls.push_back(fmt::format("StartMatch {} {}", run, match)); }
  void Progress(std::int32_t, const float*, const float*, float, float* orders) override {
    ++Steps;
    if (OnProgress) OnProgress();
    orders[0] = FLeft;
    orders[1] = FRight;
  }
  bool Collision(const std::string& typeName, bool harmless) override {
    Calls.push_back(fmt::format("Collision {} {}", typeName, harmless));
    if (OnCollision) OnCollision();
    return false;
  }
  void MatchEnded(int coverage, bool lastRun, bool lastMatch) override {
    Calls.push_back(fmt::format("MatchEnded {} {} {}", coverage, lastRun, lastMatch));
    if (OnMatchEnded) OnMatchEnded();
  }
  std::string RunResult() override { return fmt::format("steps={}", Steps); }

  std::vector<std::string> Calls;
  int Steps = 0;
  std::function<void()> OnProgress, OnCollision, OnMatchEnded;

private:
  float FLeft, FRight;
};

struct TPose {
  float X, Y, Heading;
  bool operator==(const TPose&) const = default;
};

class CallbackController : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    FRunner.OnMatchEnded = [this](TStopReason reason) { FMatchEnds.push_back(reason); };
  }

  std::shared_ptr<TDriveCallbacks> Use(float left, float right) {
    auto callbacks = std::make_shared<TDriveCallbacks>(left, right);
    FSim.SetRobotController(std::make_unique<TCallbackRobotController>(&FSim.Robot(), callbacks));
    return callbacks;
  }

  std::vector<TPose> PlayPoses() {
    std::vector<TPose> poses;
    FSim.Start(1, true);
    while (FSim.Running()) {
      FSim.Step();
      poses.push_back({FSim.Robot().X(), FSim.Robot().Y(), FSim.Robot().Heading()});
    }
    return poses;
  }

  std::vector<TStopReason> FMatchEnds;
};

TEST_F(CallbackController, DrivesAsThePluginDoesWithItsCallsInOrder) {
  // An acceleration limit and an output delay: the orders take the plugin's way to the motors.
  std::string definition = DriveDefinition(fmt::format("timetolive=1\nstart.heading=30\n{}", ExactStep));
  definition.replace(definition.find("speedbase=100"), 13, "speedbase=100\naccelmax=3\noutputdelay=20");
  Load(definition);
  FSim.SetParams("left=0.5 right=0.25");
  const std::vector<TPose> plugin = PlayPoses();

  const auto callbacks = Use(0.5f, 0.25f);
  const std::vector<TPose> calls = PlayPoses();
  ASSERT_EQ(calls.size(), 128u);
  EXPECT_EQ(calls, plugin);
  EXPECT_NE(calls.back(), plugin.front()); // it moved
  EXPECT_EQ(FSim.ResultText(), "steps=128");
  // The definition's unload strategy (every match) releases it like a library: Init comes again.
  EXPECT_THAT(callbacks->Calls, ElementsAre("Init left=0.5 right=0.25", "StartMatch 1 1",
                                            fmt::format("MatchEnded {} true true", FSim.CoverageCount()), "Cleanup"));
  FSim.Start(2, true);
  EXPECT_EQ(callbacks->Calls.at(4), "Init left=0.5 right=0.25");
  FSim.Stop(TStopReason::srAbortedByUser);

  // Null puts the definition's library back; the callbacks' controller goes, cleaned up when it was
  // kept initialised between matches.
  definition.replace(definition.find("unloadstrategy=2"), 16, "unloadstrategy=0");
  Load(definition);
  const auto kept = Use(0.5f, 0.25f);
  EXPECT_EQ(PlayPoses(), plugin);
  EXPECT_THAT(kept->Calls.back(), StartsWith("MatchEnded"));
  FSim.SetRobotController(nullptr);
  EXPECT_EQ(kept->Calls.back(), "Cleanup");
  ASSERT_NE(dynamic_cast<TDllRobotController*>(FSim.RobotController()), nullptr);
  EXPECT_EQ(PlayPoses(), plugin);
}

TEST_F(CallbackController, ErrorsStopTheMatchAndReachTheLog) {
  Load(DriveDefinition("timetolive=1\nstart.y=120\nstart.heading=90"));
  const auto callbacks = Use(1.0f, 1.0f);
  callbacks->OnProgress = [&] {
    if (callbacks->Steps == 3) throw std::runtime_error("ValueError: boom");
  };
  FSim.Start(1, true);
  StepWhileRunning();
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srUnexpectedError));
  EXPECT_THAT(FConsole, Contains("*** ValueError: boom"));
  EXPECT_THAT(FConsole, Contains(StartsWith("Match ended (status : unexpected error - ")));
  EXPECT_THAT(callbacks->Calls, Contains(StartsWith("MatchEnded "))); // the controller is told

  // A failed collision report stops the match at the next step, before it moves the robot.
  callbacks->OnProgress = nullptr;
  callbacks->OnCollision = [] { throw std::runtime_error("KeyError: wall"); };
  FSim.Start(1, true);
  StepWhileRunning();
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srUnexpectedError, TStopReason::srUnexpectedError));
  EXPECT_THAT(FConsole, Contains("*** KeyError: wall"));

  // A failure while the match ends is logged; the match ends with its own reason.
  Load(DriveDefinition("timetolive=1"));
  Use(0.0f, 0.0f)->OnMatchEnded = [] { throw std::runtime_error("match ended failed"); };
  FSim.Start(1, true);
  StepWhileRunning();
  EXPECT_EQ(FMatchEnds.back(), TStopReason::srTimeExpired);
  EXPECT_THAT(FConsole, Contains("[RobotCtrl] *** match ended failed"));
  EXPECT_THAT(FConsole, Contains(HasSubstr("Simulation ended")));
}

TEST_F(CallbackController, ASingleMatchHasTheStartOfThatMatchInItsRun) {
  Load(DriveDefinition("timetolive=0\nrandomterrain=1\nmatchesperrun=3\nstart.x.min=-60\nstart.x.max=60"));
  std::vector<float> starts;
  FRunner.OnMatchStarted = [&](int, int) { starts.push_back(FSim.Robot().X()); };
  FSim.Start(1, true);
  StepWhileRunning();
  ASSERT_EQ(starts.size(), 3u);

  FSim.StartSingleMatch(1, 2);
  EXPECT_EQ(FSim.MatchIndex(), 2);
  EXPECT_EQ(starts.back(), starts[1]);
  StepWhileRunning();
  EXPECT_EQ(starts.size(), 4u); // one match only
  EXPECT_FALSE(FSim.Running());
  EXPECT_THAT(FMatchEnds, ElementsAre(TStopReason::srTimeExpired, TStopReason::srTimeExpired,
                                      TStopReason::srTimeExpired, TStopReason::srTimeExpired));
}

TEST_F(CallbackController, RefusedWhileRunningForAnAbsentOpponentOrAnotherRobot) {
  Load(DriveDefinition("timetolive=1"));
  const auto callbacks = std::make_shared<TDriveCallbacks>(0.0f, 0.0f);
  EXPECT_THROW(FSim.SetOpponentController(std::make_unique<TCallbackRobotController>(&FSim.Opponent(), callbacks)),
               ESimulation);
  EXPECT_THROW(FSim.SetRobotController(std::make_unique<TCallbackRobotController>(&FSim.Opponent(), callbacks)),
               ESimulation);
  FSim.Start(1, true);
  EXPECT_THROW(FSim.SetRobotController(std::make_unique<TCallbackRobotController>(&FSim.Robot(), callbacks)), ERobot);
  EXPECT_NE(dynamic_cast<TDllRobotController*>(FSim.RobotController()), nullptr);
}

TEST_F(CallbackController, AnOpponentWithoutALibraryPlaysWithCallbacks) {
  Load(DriveDefinition("timetolive=1\nstart.y=-100\nstart.heading=90",
                       "[opponent]\npresent=1\nstart.x=60\nstart.y=0\nstart.heading=90\nlength=20\nwidth=20\n"
                       "height=20\nspeedbase=100\n"));
  ASSERT_EQ(FSim.OpponentController(), nullptr);
  const auto callbacks = std::make_shared<TDriveCallbacks>(0.5f, 0.5f);
  FSim.SetOpponentController(std::make_unique<TCallbackRobotController>(&FSim.Opponent(), callbacks));
  FSim.SetParams("left=0 right=0");
  FSim.Start(1, true);
  StepWhileRunning();
  EXPECT_EQ(callbacks->Steps, 200);
  EXPECT_NEAR(FSim.Opponent().Y(), 50.0f, 0.5f); // half speed, speed base 100, one second
  EXPECT_THAT(callbacks->Calls, ElementsAre("Init ", "StartMatch 1 1", EndsWith(" false false"), "Cleanup"));
}

} // namespace
