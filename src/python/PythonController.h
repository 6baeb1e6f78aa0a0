// A robot controller written in Python: an object with progress(sensors, x, y, heading) ->
// (left, right) and, optionally, init(params), start_match(run, match), collision(kind, harmless)
// -> bool, match_ended(coverage, last_run, last_match), result() -> str and cleanup(). The engine
// calls it through a callback controller, at the moments and in the order a plugin is called.
#pragma once

#include "zelka/core/Controllers.h"

#include <pybind11/pybind11.h>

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

class TPythonController final : public TControllerCallbacks {
public:
  //   interrupt: where a KeyboardInterrupt or SystemExit raised inside a call is kept, so that the
  //   caller can raise it once the engine has stopped the match.
  //   Throws py::type_error when the object has no callable progress.
  TPythonController(py::object controller, std::optional<py::error_already_set>& interrupt);

  void Init(const std::string& params) override;
  void Cleanup() override;
  void StartMatch(int runIndex, int matchIndex) override;
  void Progress(std::int32_t sensorCount, const float* sensors, const float* position, float heading,
                float* orders) override;
  bool Collision(const std::string& typeName, bool harmless) override;
  void MatchEnded(int coverageCount, bool lastRun, bool lastMatch) override;
  std::string RunResult() override;

private:
  // Runs Python code; its exception goes on to the engine as EPythonCall, an interrupt is kept.
  template <class F>
  auto Guard(F&& call);

  py::object FController;
  py::object FInit, FCleanup, FStartMatch, FProgress, FCollision, FMatchEnded, FResult;
  std::optional<py::error_already_set>& FInterrupt;
};

} // namespace zelka::python
