/*
 * Lets the engine drive a robot with a Python object. The constructor looks up the object's
 * methods once and keeps them; the callbacks call the kept methods, turning arguments into Python
 * values and results back into C++ ones. Optional methods that are missing are skipped. Calls into
 * the controller go through Guard, which hands a Python exception to the engine as an EPythonCall
 * and leaves an interrupt in FInterrupt, a place shared with the owner. The motor speeds from
 * progress and step are both checked and stored by TakeOrders.
 */
#include "PythonController.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <stdexcept>

namespace zelka::python {

namespace {

// The method of that name, or None when the object has none.
py::object Method(const py::object& object, const char* name) {
  // An attribute set to None counts as missing, and so does one whose lookup raises.
  py::object method = py::getattr(object, name, py::none());
  if (!method.is_none() && !PyCallable_Check(method.ptr()))
    throw py::type_error(std::string("the controller's ") + name + " is not callable");
  return method;
}

double SpeedOf(py::handle item) {
  const double value = PyFloat_AsDouble(item.ptr());
  // PyFloat_AsDouble reports failure as -1.0, which is also a valid speed, so the error flag
  // decides between the two.
  if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// "KeyError: 'box'", then the frames of the controller, innermost last.
std::string Describe(const py::error_already_set& error) {
  // Turning these objects into text runs Python code, which can raise in turn; what() is then the
  // fallback.
  try {
    std::string text = py::str(error.type().attr("__name__"));
    const std::string message = py::str(error.value());
    if (!message.empty()) text += ": " + message;
    if (error.trace()) {
      for (const py::handle frame : py::module_::import("traceback").attr("format_tb")(error.trace())) {
        // format_tb ends its entries with a newline, dropped here because the join below puts one
        // in front.
        std::string lines = py::str(frame);
        while (!lines.empty() && lines.back() == '\n') lines.pop_back();
        text += "\n" + lines;
      }
    }
    return text;
  } catch (const std::exception&) {
    return error.what();
  }
}

} // namespace

EPythonCall::EPythonCall(const py::error_already_set& error) : std::runtime_error(Describe(error)), FError(error) {}

TPythonController::TPythonController(py::object controller, std::optional<py::error_already_set>& interrupt)
    : FController(std::move(controller)), FInterrupt(interrupt) {
  // Bound methods are kept, so replacing one on the object later has no effect on this controller.
  FProgress = Method(FController, "progress");
  FStep = Method(FController, "step");
  if (FProgress.is_none() && FStep.is_none())
    throw py::type_error("a controller needs a method progress(sensors, x, y, heading) or step(inp)");
  FInit = Method(FController, "init");
  FCleanup = Method(FController, "cleanup");
  FStartMatch = Method(FController, "start_match");
  FCollision = Method(FController, "collision");
  FMatchEnded = Method(FController, "match_ended");
  FResult = Method(FController, "result");
}

template <class F>
auto TPythonController::Guard(F&& call) {
  // KeyboardInterrupt and SystemExit do not derive from Exception, which is how they are told
  // apart. The first one kept is not overwritten.
  const auto raise = [this](const py::error_already_set& error) {
    // Ctrl-C or sys.exit() inside a controller must end the script, not just the match.
    if (!error.matches(PyExc_Exception) && !FInterrupt) FInterrupt = error;
    throw EPythonCall(error);
  };
  try {
    return call();
  } catch (py::error_already_set& error) {
    raise(error);
  } catch (py::builtin_exception& error) {
    // pybind11's C++ exceptions, such as the type_error thrown by TakeOrders, have set no Python
    // error yet. set_error does so, error_already_set picks it up, and both kinds then take the
    // same path.
    error.set_error();
    raise(py::error_already_set());
  }
  throw std::logic_error("unreachable");
}

void TPythonController::Init(const std::string& params) {
  if (!FInit.is_none()) Guard([&] { return FInit(params); });
}

void TPythonController::Cleanup() {
  if (!FCleanup.is_none()) Guard([&] { return FCleanup(); });
}

void TPythonController::StartMatch(int runIndex, int matchIndex) {
  if (!FStartMatch.is_none()) Guard([&] { return FStartMatch(runIndex, matchIndex); });
}

void TPythonController::Progress(std::int32_t sensorCount, const float* sensors, const float* position, float heading,
                                 float* orders) {
  Guard([&] {
    // A copy: the controller may keep the array.
    py::array_t<float> values(sensorCount);
    if (sensorCount > 0) std::copy_n(sensors, sensorCount, values.mutable_data());
    TakeOrders("progress", FProgress(values, position[0], position[1], heading), orders);
    return 0;
  });
}

void TPythonController::TakeOrders(const char* method, const py::object& result, float* orders) {
  // A tuple, list or NumPy array of length 2 passes. A string is a sequence too, so "ab" has to be
  // excluded explicitly.
  const bool pair = PySequence_Check(result.ptr()) && !PyUnicode_Check(result.ptr()) && py::len(result) == 2;
  if (!pair)
    throw py::type_error(std::string(method) + "() must return the motor speeds (left, right), not " +
                         std::string(py::repr(result)));
  orders[0] = static_cast<float>(SpeedOf(result[py::int_(0)]));
  orders[1] = static_cast<float>(SpeedOf(result[py::int_(1)]));
}

void TPythonController::Step(const ZelkaStepInput& in, float* orders) {
  Guard([&] {
    // Copies: the controller may keep what it is given.
    TStepInput input;
    input.SensorCount = in.sensorCount;
    input.TimeMs = in.timeMs;
    input.SinceLastMs = in.sinceLastMs;
    input.Sensors = py::array_t<float>(in.sensorCount);
    input.SensorAgesMs = py::array_t<float>(in.sensorCount);
    if (in.sensorCount > 0) {
      std::copy_n(in.sensors, in.sensorCount, input.Sensors.mutable_data());
      std::copy_n(in.sensorAgesMs, in.sensorCount, input.SensorAgesMs.mutable_data());
    }
    input.X = in.x;
    input.Y = in.y;
    input.Heading = in.heading;
    input.OdometryX = in.odometryX;
    input.OdometryY = in.odometryY;
    input.OdometryHeading = in.odometryHeading;
    input.LeftCount = in.leftCount;
    input.RightCount = in.rightCount;
    input.LeftOrder = in.leftOrder;
    input.RightOrder = in.rightOrder;
    TakeOrders("step", FStep(py::cast(std::move(input))), orders);
    return 0;
  });
}

bool TPythonController::Collision(const std::string& typeName, bool harmless) {
  if (FCollision.is_none()) return false;
  return Guard([&] {
    // The return value is judged by Python's truth rules, so a method that returns nothing means
    // false; -1 reports that the test itself raised.
    const int truth = PyObject_IsTrue(FCollision(typeName, harmless).ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  });
}

void TPythonController::MatchEnded(int coverageCount, bool lastRun, bool lastMatch) {
  if (!FMatchEnded.is_none()) Guard([&] { return FMatchEnded(coverageCount, lastRun, lastMatch); });
}

std::string TPythonController::RunResult() {
  if (FResult.is_none()) return {};
  return Guard([&] {
    // None gives an empty text, anything else its str(): 42 becomes "42".
    const py::object result = FResult();
    return result.is_none() ? std::string() : std::string(py::str(result));
  });
}

} // namespace zelka::python
