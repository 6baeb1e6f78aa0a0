// A robot controller written in Python: an object with step(inp) -> (left, right), which gets what
// a plugin's Step gets as a StepInput, or progress(sensors, x, y, heading) -> (left, right) (step
// wins when it has both) and, optionally, init(params), start_match(run, match),
// collision(kind, harmless) -> bool, match_ended(coverage, last_run, last_match), result() -> str
// and cleanup(). The engine calls it through a callback controller, at the moments and in the
// order a plugin is called.
#pragma once

#include "zelka/core/Controllers.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelka::python {

namespace py = pybind11;

// A Python exception on its way through the engine: its text is what the log shows (type,
// message, then the controller's frames), and it can be raised again in Python as it was.
class EPythonCall : public std::runtime_error {
public:
  explicit EPythonCall(const py::error_already_set& error);
  const py::error_already_set& Error() const { return FError; }

private:
  py::error_already_set FError;
};

// What step(inp) gets: the fields of the plugins' ZelkaStepInput under Python names.
struct TStepInput {
  int SensorCount = 0;
  double TimeMs = 0.0, SinceLastMs = 0.0;
  py::array_t<float> Sensors, SensorAgesMs;
  float X = 0.0f, Y = 0.0f, Heading = 0.0f;
  float OdometryX = 0.0f, OdometryY = 0.0f, OdometryHeading = 0.0f;
  std::int64_t LeftCount = 0, RightCount = 0;
  float LeftOrder = 0.0f, RightOrder = 0.0f;
};

class TPythonController final : public TControllerCallbacks {
public:
  //   interrupt: where a KeyboardInterrupt or SystemExit raised inside a call is kept, so that the
  //   caller can raise it once the engine has stopped the match.
  //   Throws py::type_error when the object has neither a callable step nor a callable progress.
  TPythonController(py::object controller, std::optional<py::error_already_set>& interrupt);

  void Init(const std::string& params) override;
  void Cleanup() override;
  void StartMatch(int runIndex, int matchIndex) override;
  void Progress(std::int32_t sensorCount, const float* sensors, const float* position, float heading,
                float* orders) override;
  bool HasStep() const override { return !FStep.is_none(); }
  void Step(const ZelkaStepInput& in, float* orders) override;
  bool Collision(const std::string& typeName, bool harmless) override;
  void MatchEnded(int coverageCount, bool lastRun, bool lastMatch) override;
  std::string RunResult() override;

private:
  // Runs Python code; its exception goes on to the engine as EPythonCall, an interrupt is kept.
  template <class F>
  auto Guard(F&& call);

  py::object FController;
  py::object FInit, FCleanup, FStartMatch, FProgress, FStep, FCollision, FMatchEnded, FResult;
  // The speeds a call returned, into orders.
  static void TakeOrders(const char* method, const py::object& result, float* orders);
  std::optional<py::error_already_set>& FInterrupt;
};

} // namespace zelka::python
