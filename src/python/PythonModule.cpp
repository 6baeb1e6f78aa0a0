// The Python module zelka._zelka: a simulation played whole or step by step from a script, with
// controllers written in Python. The package zelka (zelka/__init__.py) re-exports it.
#include "zelka/core/BatchRun.h"
#include "zelka/core/CommandLine.h"
#include "zelka/core/Controllers.h"
#include "zelka/core/InitialScene.h"
#include "PythonController.h"
#include "zelka/core/Random.h"
#include "zelka/core/Robots.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "zelka/core/SweepTable.h"

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelka::python {

namespace {

// Errors the module raises as zelka.Error with the system's message.
class EPython : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a script sees after a reset or a step.
struct TObservation {
  double Time = 0.0; // simulated seconds since the match start
  float X = 0.0f, Y = 0.0f, Heading = 0.0f;
  float LeftSpeed = 0.0f, RightSpeed = 0.0f;
  // What the robot knows from its wheel encoders.
  float OdometryX = 0.0f, OdometryY = 0.0f, OdometryHeading = 0.0f;
  std::int64_t LeftCount = 0, RightCount = 0;
  py::array_t<float> Sensors;
  int Collisions = 0; // new contacts of the robot in this step
  bool Done = false;
  std::optional<std::string> StopReason;
  int Run = 0, Match = 0;
};

// Holds one loaded definition and what is needed to play it. Run plays the whole simulation
// through FRunner; Reset and Step drive FSimulation directly, one match at a time. Both ways share
// the same engine objects, so Run and Reset first abort a match still in progress. Operations
// during which a controller may be called take a TBusy, and a stop that arrives inside such a call
// is put aside until the engine has returned or is between steps.
class TPythonSimulation {
public:
  TPythonSimulation(const std::string& path, std::optional<std::uint64_t> seed, std::optional<std::string> track,
                    bool echo, std::optional<std::int64_t> layouts);
  // The runner's callbacks hold this object's address, which would be the wrong one in a copy.
  TPythonSimulation(const TPythonSimulation&) = delete;
  TPythonSimulation& operator=(const TPythonSimulation&) = delete;

  std::vector<TSweepRow> Run(const std::optional<std::filesystem::path>& results);
  TObservation Reset(std::optional<std::uint64_t> seed);
  TObservation Step();
  void Stop();
  void SetController(const py::object& controller, bool opponent);

  const std::vector<std::string>& Log() const { return FLog; }
  const std::vector<std::string>& Findings() const { return FRunner.Findings(); }
  std::uint64_t Seed() const { return FSeed; }
  TSimulation& Simulation() { return FSimulation; }
  std::optional<std::string> Track() const;
  void SetTrack(const std::optional<std::string>& fileName);
  // The controller's parameter text; with a batch definition, set, it is every run's line in
  // place of the input file's (None: the input file's lines again).
  void SetParams(const std::optional<std::string>& params);
  int Layouts() const { return FBatchRun.Layouts(); }
  // Paired layouts for run() and reset() (0: off); raises zelka.Error for a negative or huge count.
  void SetLayouts(std::int64_t layouts);

private:
  // The engine calls back into Python while it works: a script's call from there would re-enter it.
  class TBusy {
  public:
    // operation is the Python name of the call, used in the error message.
    explicit TBusy(TPythonSimulation& owner, const char* operation);
    ~TBusy() { --FOwner.FBusy; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

  private:
    TPythonSimulation& FOwner;
  };

  // Raises the interrupt (Ctrl-C, sys.exit()) that came inside a controller call, if any.
  void RaiseInterrupt();
  // Also moves FCollisionsSeen on, so it is meant to be called once per reset or step: a second
  // call in a row would report 0 new collisions.
  TObservation Observe();

  // The order of these members matters: the simulation is built from the scene, and the runner
  // from the simulation and the batch run, so each is declared after what it uses. They are
  // destroyed in reverse.
  std::unique_ptr<TScene> FScene = CreateInitialScene();
  TSimulation FSimulation{FScene.get(), &FScene->CollisionManager()};
  TBatchRun FBatchRun;
  TSimulationRunner FRunner{FSimulation, FBatchRun};
  // The seed given or drawn at construction, or the last one given to reset().
  std::uint64_t FSeed = 0;
  std::vector<std::string> FLog;
  bool FEcho = false;
  // The batch setting as loaded. Reset switches FBatchRun off, and Run restores it from here.
  bool FBatchEnabled = false;
  std::string FDefinitionFileName;
  // Match number of the latest reset(), counted from 1; 0 until the first one.
  int FEpisode = 0;
  // Above 0 while an operation holds a TBusy. Stop reads it to choose between stopping at once and
  // leaving a request.
  int FBusy = 0;
  // A stop() made from inside a controller call, waiting for Step, Reset or OnIdle to act on it.
  bool FStopPending = false;
  // The simulation's collision count at the last observation; the next observation reports the
  // difference.
  int FCollisionsSeen = 0;
  // Filled by OnMatchEnded and emptied by Reset before a new match starts.
  std::optional<TStopReason> FStopReason;
  // The list of a Run in progress, to which OnMatchEnded appends; null means that no outcomes are
  // wanted.
  std::vector<TSweepRow>* FOutcomes = nullptr;
  // Controllers hold a reference to this and leave their interrupts here; OnIdle adds one that
  // came between steps.
  std::optional<py::error_already_set> FInterrupt;
};

TPythonSimulation::TBusy::TBusy(TPythonSimulation& owner, const char* operation) : FOwner(owner) {
  // The check comes before the increment, and a constructor that throws runs no destructor, so a
  // refused call leaves the count as it was.
  if (FOwner.FBusy > 0)
    throw EPython(fmt::format("{}() cannot be called while the simulation is calling a controller", operation));
  ++FOwner.FBusy;
}

TPythonSimulation::TPythonSimulation(const std::string& path, std::optional<std::uint64_t> seed,
                                     std::optional<std::string> track, bool echo, std::optional<std::int64_t> layouts)
    : FSeed(seed.value_or(EntropySeed())), FEcho(echo) {
  // The callbacks are in place before StartUp below, so console text sent while the definition
  // loads is logged too.
  FRunner.OnConsole = [this](const std::string& text) {
    const std::string lines = FormatConsoleText("", text);
    // Expects a newline at the end of every line: for "a\nb\n" start goes 0, 2, 4, and the lines
    // kept are "a" and "b".
    for (std::size_t start = 0; start < lines.size();) {
      const std::size_t end = lines.find('\n', start);
      FLog.push_back(lines.substr(start, end - start));
      if (FEcho) py::print(FLog.back());
      start = end + 1;
    }
  };
  FRunner.OnMatchEnded = [this](TStopReason reason) {
    FStopReason = reason;
    // Matches started by reset() have no list to go to; for them the stop reason alone is kept.
    if (FOutcomes) FOutcomes->push_back(MatchRow(FSimulation, reason));
  };
  FRunner.OnIdle = [this] {
    // Between the steps of run(): a stop asked by a controller, or Ctrl-C.
    if (!FInterrupt && PyErr_CheckSignals() != 0) FInterrupt = py::error_already_set();
    // The StopRequested test keeps a repeated OnIdle from asking for the same stop twice.
    if ((FStopPending || FInterrupt) && !FRunner.StopRequested()) FRunner.StopAction();
  };
  if (!FRunner.StartUp(path, std::string(), FSeed)) throw EPython(FRunner.LastError());
  FBatchEnabled = FBatchRun.Enabled();
  FDefinitionFileName = FRunner.DefinitionFileName();
  // With no track argument this switches recording off, whatever state loading left it in.
  SetTrack(track);
  // Without the argument the loaded count is set again, which passes it on to FSimulation as well.
  SetLayouts(layouts.value_or(FBatchRun.Layouts()));
}

void TPythonSimulation::SetLayouts(std::int64_t layouts) {
  // The range is checked on the 64-bit value, before the cast below could cut a huge count down to
  // one that looks valid.
  if (layouts < 0 || layouts > MaxLayouts) throw EPython(FormatText(msg::InvalidLayouts, "layouts", layouts, MaxLayouts));
  FBatchRun.SetLayouts(static_cast<std::int32_t>(layouts));
  // reset() starts its matches without a batch run's start.
  FSimulation.SetLayouts(FBatchRun.Layouts());
}

void TPythonSimulation::RaiseInterrupt() {
  if (!FInterrupt) return;
  // Moved out and cleared before the throw, so that the next operation does not raise the same
  // interrupt again.
  py::error_already_set interrupt = std::move(*FInterrupt);
  FInterrupt.reset();
  throw interrupt;
}

std::optional<std::string> TPythonSimulation::Track() const {
  if (!FSimulation.TrackRecording()) return std::nullopt;
  return FSimulation.TrackFileName();
}

void TPythonSimulation::SetTrack(const std::optional<std::string>& fileName) {
  // An empty name counts as None: recording is off, and Track() then has no name to return.
  FSimulation.SetTrackRecording(fileName.has_value() && !fileName->empty());
  FSimulation.SetTrackFileName(fileName.value_or(std::string()));
}

void TPythonSimulation::SetParams(const std::optional<std::string>& params) {
  FSimulation.SetParams(params.value_or(std::string()));
  // Passed on as an optional, because for a batch None and an empty text differ: None brings back
  // the input file's lines, an empty text replaces them.
  FBatchRun.SetFixedParams(params);
}

std::vector<TSweepRow> TPythonSimulation::Run(const std::optional<std::filesystem::path>& results) {
  TBusy busy(*this, "run");
  // Both checks of results come before the running match is aborted, so a refused call leaves that
  // match as it was.
  if (results && !FBatchEnabled)
    throw EPython(fmt::format("results={} asks for a batch result file, but {} has no batch run ([batchrun] enabled "
                              "is off)",
                              results->string(), FDefinitionFileName));
  if (results && results->empty()) throw EPython("results= names no file");
  // Done before FOutcomes is set: a match left over from reset() must not show up among the
  // outcomes of this run.
  if (FSimulation.Running()) FSimulation.Stop(TStopReason::srAbortedByUser);
  FStopPending = false;
  FBatchRun.SetEnabled(FBatchEnabled);
  // The records are written only to a file the script names; they come back as outcomes anyway.
  FBatchRun.SetOutFileName(results ? results->string() : std::string());
  std::vector<TSweepRow> outcomes;
  FOutcomes = &outcomes;
  const TRunnerOutcome outcome = FRunner.Play();
  FOutcomes = nullptr;
  FStopPending = false;
  // Comes before the test of the outcome, so that Ctrl-C or sys.exit() reaches the script as
  // itself and not as a zelka.Error.
  RaiseInterrupt();
  // With an outcome other than roFailed, such as a run that was stopped, the script gets the
  // matches recorded so far.
  if (outcome == TRunnerOutcome::roFailed) throw EPython(FRunner.LastError());
  return outcomes;
}

TObservation TPythonSimulation::Reset(std::optional<std::uint64_t> seed) {
  {
    // The inner block gives up the busy mark before the interrupt is raised and the robot is read.
    TBusy busy(*this, "reset");
    if (FSimulation.Running()) FSimulation.Stop(TStopReason::srAbortedByUser);
    // A seed starts the count of episodes afresh: reset(7), reset(), reset(7) play matches 1, 2
    // and 1. Without a seed the random generator is left alone.
    if (seed) {
      FSeed = *seed;
      FSimulation.RandomGenerator().UseFixedSeed(FSeed);
      FEpisode = 0;
    }
    // Episodes are the matches of run 1 in turn: the first ones have the start poses and layouts
    // of the matches that run() plays.
    ++FEpisode;
    // Cleared after the old match is stopped, because its end can set the reason, and before the
    // new one starts, because the first controller calls can already ask for a stop.
    FStopPending = false;
    FStopReason.reset();
    FCollisionsSeen = 0;
    // A batch definition steps without its files: no result records are written.
    FBatchRun.SetEnabled(false);
    try {
      // FEpisode has moved on even if this start fails, so the next reset() without a seed goes to
      // the match after it.
      FSimulation.StartSingleMatch(1, FEpisode);
    } catch (const EPythonCall& e) {
      // The controller's own exception, raised again as it was.
      FRunner.Console(std::string("[ERR] ") + e.what());
      // A script sees, say, its own KeyError and not a zelka.Error. This handler has to stand
      // before the one for std::exception, which would match an EPythonCall as well.
      throw e.Error();
    } catch (const std::exception& e) {
      FRunner.Console(std::string("[ERR] ") + e.what());
      throw EPython(e.what());
    }
    // A controller called during the start may have asked for a stop, which had to wait until
    // StartSingleMatch returned.
    if (FStopPending) FSimulation.Stop(TStopReason::srAbortedByUser);
  }
  RaiseInterrupt();
  return Observe();
}

TObservation TPythonSimulation::Step() {
  {
    TBusy busy(*this, "step");
    // This also holds after a match has ended, so a script's loop has to finish, or reset, once
    // done is true.
    if (!FSimulation.Running()) throw EPython("No match is running: reset() starts one");
    FSimulation.Step();
    // The step may have ended the match by itself; its own stop reason then stands, and the
    // request is dropped below so that it cannot reach a later match.
    if (FStopPending && FSimulation.Running()) FSimulation.Stop(TStopReason::srAbortedByUser);
    FStopPending = false;
  }
  // An interrupt takes the place of the observation, though the step has been played.
  RaiseInterrupt();
  return Observe();
}

// Takes no TBusy, unlike run, reset and step, because a controller is allowed to call it.
void TPythonSimulation::Stop() {
  // Inside a controller call the engine is mid-step: the stop comes once the step is over.
  if (FBusy > 0) {
    FStopPending = true;
    return;
  }
  FSimulation.Stop(TStopReason::srAbortedByUser);
}

void TPythonSimulation::SetController(const py::object& controller, bool opponent) {
  // Also keeps a controller from being replaced while one of its own methods is running.
  TBusy busy(*this, opponent ? "set_opponent_controller" : "set_controller");
  // The cast gives both branches one type, so that the conditional yields a reference to the robot
  // itself.
  TRobot& robot = opponent ? static_cast<TRobot&>(FSimulation.Opponent()) : FSimulation.Robot();
  std::unique_ptr<TRobotController> adopted;
  // None hands over a null controller. An object without a callable step or progress throws here,
  // before the set call below, so the controller in place stays.
  if (!controller.is_none())
    adopted = std::make_unique<TCallbackRobotController>(&robot,
                                                         std::make_shared<TPythonController>(controller, FInterrupt));
  if (opponent)
    FSimulation.SetOpponentController(std::move(adopted));
  else
    FSimulation.SetRobotController(std::move(adopted));
}

TObservation TPythonSimulation::Observe() {
  const TRobot& robot = FSimulation.Robot();
  TObservation o;
  o.Time = FSimulation.Clock().Seconds();
  o.X = robot.X();
  o.Y = robot.Y();
  o.Heading = robot.Heading();
  o.LeftSpeed = robot.LeftSpeed();
  o.RightSpeed = robot.RightSpeed();
  const TOdometryState& odometry = robot.Odometry();
  o.OdometryX = odometry.X;
  o.OdometryY = odometry.Y;
  o.OdometryHeading = odometry.Heading;
  o.LeftCount = odometry.LeftCount;
  o.RightCount = odometry.RightCount;
  // A new array for each observation, so a script can keep earlier ones and compare them.
  o.Sensors = py::array_t<float>(robot.SensorCount());
  float* values = o.Sensors.mutable_data();
  for (int i = 0; i < robot.SensorCount(); ++i) values[i] = robot.SensorValue(i);
  // With 3 contacts at the last observation and 5 now, this one reports 2.
  o.Collisions = FSimulation.CollisionCount() - FCollisionsSeen;
  FCollisionsSeen = FSimulation.CollisionCount();
  o.Done = !FSimulation.Running();
  if (FStopReason) o.StopReason = std::string(StopReasonText(*FStopReason));
  o.Run = FSimulation.RunIndex();
  o.Match = FSimulation.MatchIndex();
  return o;
}

// True, False and None are spelled out as Python writes them; fmt would print a bool as true or
// false.
std::string ObservationRepr(const TObservation& o) {
  return fmt::format("Observation(time={:.3f}, x={:.2f}, y={:.2f}, heading={:.2f}, left_speed={:.3f}, "
                     "right_speed={:.3f}, collisions={}, done={}, stop_reason={})",
                     o.Time, o.X, o.Y, o.Heading, o.LeftSpeed, o.RightSpeed, o.Collisions, o.Done ? "True" : "False",
                     o.StopReason ? "'" + *o.StopReason + "'" : "None");
}

// The result is free text from the controller, so Python's own repr quotes it: line breaks inside
// come out escaped, and the text stays on one line.
std::string OutcomeRepr(const TSweepRow& r) {
  return fmt::format("Outcome(run={}, match={}, stop_reason='{}', elapsed={:.3f}, coverage={}, collisions={}, "
                     "result={})",
                     r.Run, r.Match, r.StopReason, r.Elapsed, r.Coverage, r.Collisions,
                     std::string(py::repr(py::str(r.Result))));
}

} // namespace

} // namespace zelka::python

using namespace zelka;
using namespace zelka::python;

// The bound calls do not release the GIL, so the engine runs with it held. The controller
// callbacks, the console echo and the signal check all touch Python and rely on that.
PYBIND11_MODULE(_zelka, m) {
  m.doc() = "Zelka simulator: play simulation definitions, step them, drive robots from Python.";
  m.attr("__version__") = std::string(ZelkaVersion());
  // Static because the translator below captures nothing and is used long after this function has
  // returned. With RuntimeError as its base, scripts can catch it as that too.
  static py::exception<EPython> error(m, "Error", PyExc_RuntimeError);
  // The core's errors carry the system's messages: they reach scripts as zelka.Error.
  py::register_exception_translator([](std::exception_ptr p) {
    // The type of the stored exception is found by throwing it again. One that leaves the
    // translator goes on to the next translator.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const py::builtin_exception&) {
      // These are runtime_errors as well, so they have to be caught first. Passed on, they become
      // the Python type they stand for, such as TypeError for py::type_error.
      throw;
    } catch (const std::runtime_error& e) {
      PyErr_SetString(error.ptr(), e.what());
    }
  });

  // No constructor is bound: scripts get observations from reset() and step(), and cannot assign
  // to their attributes.
  py::class_<TObservation>(m, "Observation", "The robot's state after a reset or a step.")
      .def_readonly("time", &TObservation::Time, "simulated seconds since the match start")
      .def_readonly("x", &TObservation::X)
      .def_readonly("y", &TObservation::Y)
      .def_readonly("heading", &TObservation::Heading, "degrees, -180 .. 180, 0 along +x")
      .def_readonly("left_speed", &TObservation::LeftSpeed)
      .def_readonly("right_speed", &TObservation::RightSpeed)
      .def_readonly("odometry_x", &TObservation::OdometryX, "the pose the robot integrated from its wheel encoders")
      .def_readonly("odometry_y", &TObservation::OdometryY)
      .def_readonly("odometry_heading", &TObservation::OdometryHeading, "degrees")
      .def_readonly("left_count", &TObservation::LeftCount, "left wheel encoder counts since the match start")
      .def_readonly("right_count", &TObservation::RightCount)
      .def_readonly("sensors", &TObservation::Sensors, "sensor values, float32, sensor 0 first")
      .def_readonly("collisions", &TObservation::Collisions, "new contacts of the robot in this step")
      .def_readonly("done", &TObservation::Done)
      .def_readonly("stop_reason", &TObservation::StopReason, "why the match ended; None while it runs")
      .def_readonly("run", &TObservation::Run)
      .def_readonly("match", &TObservation::Match)
      .def("__repr__", &ObservationRepr);

  // TPythonController::Step needs this registration: its py::cast of a TStepInput would fail for a
  // type that pybind11 does not know.
  py::class_<TStepInput>(m, "StepInput",
                         "What a controller's step(inp) is told at each call (times in ms of simulated time).")
      .def_readonly("sensor_count", &TStepInput::SensorCount)
      .def_readonly("time_ms", &TStepInput::TimeMs, "simulated time of this call since the match start")
      .def_readonly("since_last_ms", &TStepInput::SinceLastMs,
                    "time since the previous call of this match; 0 at its first call")
      .def_readonly("sensors", &TStepInput::Sensors, "sensor values, float32, sensor 0 first")
      .def_readonly("sensor_ages_ms", &TStepInput::SensorAgesMs,
                    "per sensor, the time since its value was measured, float32")
      .def_readonly("x", &TStepInput::X, "the true pose")
      .def_readonly("y", &TStepInput::Y)
      .def_readonly("heading", &TStepInput::Heading, "degrees, -180 .. 180, 0 along +x")
      .def_readonly("odometry_x", &TStepInput::OdometryX, "the pose integrated from the wheel encoders")
      .def_readonly("odometry_y", &TStepInput::OdometryY)
      .def_readonly("odometry_heading", &TStepInput::OdometryHeading)
      .def_readonly("left_count", &TStepInput::LeftCount, "wheel encoder counts since the match start")
      .def_readonly("right_count", &TStepInput::RightCount)
      .def_readonly("left_order", &TStepInput::LeftOrder, "the motor speeds in force")
      .def_readonly("right_order", &TStepInput::RightOrder)
      .def("__repr__", [](const TStepInput& in) {
        // Leaves out the two arrays and gives their length, which keeps the text short for robots
        // with many sensors.
        return fmt::format("StepInput(time_ms={:.3f}, since_last_ms={:.3f}, sensor_count={}, x={:.2f}, y={:.2f}, "
                           "heading={:.2f})",
                           in.TimeMs, in.SinceLastMs, in.SensorCount, in.X, in.Y, in.Heading);
      });

  // The rows come from OnMatchEnded; the vector that Run returns turns into a Python list through
  // pybind11/stl.h.
  py::class_<TSweepRow>(m, "Outcome", "How one match of run() ended.")
      .def_readonly("run", &TSweepRow::Run)
      .def_readonly("match", &TSweepRow::Match)
      .def_readonly("seed", &TSweepRow::Seed)
      .def_readonly("params", &TSweepRow::Params)
      .def_readonly("stop_reason", &TSweepRow::StopReason)
      .def_readonly("elapsed", &TSweepRow::Elapsed, "simulated seconds")
      .def_readonly("coverage", &TSweepRow::Coverage)
      .def_readonly("collisions", &TSweepRow::Collisions)
      .def_readonly("result", &TSweepRow::Result)
      .def_readonly("layout", &TSweepRow::Layout, "the paired layout the match played; 0 without layouts")
      .def("__repr__", &OutcomeRepr);

  // Options follow kw_only, so scripts have to name them. log and findings are converted on each
  // read: a script gets a new list, and changing it does not touch the simulation's own.
  py::class_<TPythonSimulation>(m, "Simulation", "A simulation definition (.sdf) loaded, ready to run or to step.")
      .def(py::init<const std::string&, std::optional<std::uint64_t>, std::optional<std::string>, bool,
                    std::optional<std::int64_t>>(),
           py::arg("path"), py::kw_only(), py::arg("seed") = py::none(), py::arg("track") = py::none(),
           py::arg("echo") = false, py::arg("layouts") = py::none(),
           "Loads the definition. seed: the random layouts and start poses (None: drawn from the system); "
           "track: record each match's track to this XML file name; echo: print the console lines; layouts: "
           "paired layouts, every run plays the same K matches (None: the definition's [batchrun] layouts).")
      .def("run", &TPythonSimulation::Run, py::kw_only(), py::arg("results") = py::none(),
           "Plays the whole simulation as zelka-run does (batch included) and returns the matches' outcomes. "
           "results: the file to write the batch's result records to, as zelka-run writes its output file "
           "(None: no file).")
      .def("reset", &TPythonSimulation::Reset, py::arg("seed") = py::none(),
           "Starts a match and returns the first observation. With a seed, the first match of that seed; "
           "without, the next match.")
      .def("step", &TPythonSimulation::Step, "Plays one step of maxdeltatime and returns the observation.")
      .def("stop", &TPythonSimulation::Stop, "Stops the match in progress (aborted by user).")
      .def("set_controller", [](TPythonSimulation& s, const py::object& c) { s.SetController(c, false); },
           py::arg("controller"), "Drives the robot with a Python object (None: the definition's library).")
      .def("set_opponent_controller", [](TPythonSimulation& s, const py::object& c) { s.SetController(c, true); },
           py::arg("controller"), "Drives the opponent with a Python object (None: the definition's library).")
      .def_property_readonly("log", &TPythonSimulation::Log, "the console lines so far")
      .def_property_readonly("findings", &TPythonSimulation::Findings,
                             "what the definition checker found in the definition: one str per finding, "
                             "\"<file>:<line>: <text>\" as zelka-run --check prints it; [] for a clean file")
      .def_property_readonly("seed", &TPythonSimulation::Seed)
      .def_property(
          "params", [](TPythonSimulation& s) { return s.Simulation().Params(); }, &TPythonSimulation::SetParams,
          "the parameter text the robot's controller gets at its next init; with a batch definition, every "
          "run's line in place of the input file's (None: the input file's lines)")
      .def_property("layouts", &TPythonSimulation::Layouts, &TPythonSimulation::SetLayouts,
                    "paired layouts (0: off): every run plays the same K matches, match k with layout k's start "
                    "pose, obstacles and noise; reset() episodes play layouts 1, 2, ...")
      .def_property("track", &TPythonSimulation::Track, &TPythonSimulation::SetTrack,
                    "track file name of the matches to come (None: no recording)")
      .def_property_readonly("running", [](TPythonSimulation& s) { return s.Simulation().Running(); })
      .def_property_readonly("max_delta_time", [](TPythonSimulation& s) { return s.Simulation().MaxDeltaTime(); })
      .def_property_readonly("time_to_live", [](TPythonSimulation& s) { return s.Simulation().TimeToLive(); })
      .def_property_readonly("sensor_count", [](TPythonSimulation& s) { return s.Simulation().Robot().SensorCount(); });
}
