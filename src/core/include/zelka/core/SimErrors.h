// The program's exception classes and the one table of its message texts.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace zelka {

// Root of the simulator's own errors; only its descendants are raised.
class ESimulator : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ESimulation : public ESimulator { public: using ESimulator::ESimulator; };
class ERobot : public ESimulator { public: using ESimulator::ESimulator; };
class EBatchRun : public ESimulator { public: using ESimulator::ESimulator; };
class EPlugin : public ESimulator { public: using ESimulator::ESimulator; };
class ESensor : public ESimulator { public: using ESimulator::ESimulator; };
class EController : public ESimulator { public: using ESimulator::ESimulator; };

// Raised outside the simulation proper; they derive from the general class directly.
class ETrackRecorder : public std::runtime_error { public: using std::runtime_error::runtime_error; };
class ECommandLine : public std::runtime_error { public: using std::runtime_error::runtime_error; };

// Message texts. Placeholders are {fmt} fields; reals use {:.2f} (two decimals, always ".")
// and "%.3d" is {:03d}, so the texts never depend on the process locale.
namespace msg {
inline constexpr std::string_view NoGroundPlane = "No valid ground plane found in the scene";
inline constexpr std::string_view GLObjectNotFound = "GLObject not found : {}";
inline constexpr std::string_view InvalidDefinitionFile = "Invalid simulation definition file";
inline constexpr std::string_view CreateGLObjectNil = "DoCreateGLObject returned nil";
inline constexpr std::string_view NilParameter = "Nil parameter not allowed for {} in {} call";
inline constexpr std::string_view SimulationRunning = "Operation cannot be done while simulation running";
inline constexpr std::string_view FileNotFound = "File not found : {}";
inline constexpr std::string_view FileNotFoundSearched = "File not found : {} (searched in {})";
inline constexpr std::string_view InvalidMotorSpeed = "Invalid motor speed : {:.2f} ordered for the {} motor";
inline constexpr std::string_view AfterAccelerationLimit = " ({:.2f} after the acceleration limit)";
inline constexpr std::string_view SensorPluginInitCode = "Sensor plugin {} initialization gave return code {}";
inline constexpr std::string_view DllNotLoaded = "DLL not loaded";
inline constexpr std::string_view EntryPointNotFound = "Entry point not found : {}";
inline constexpr std::string_view LoadLibraryFailure = "LoadLibrary failure : {}";
inline constexpr std::string_view InvalidArgument = "Invalid argument value";
inline constexpr std::string_view RobotNotSet = "Robot object not set";
inline constexpr std::string_view RobotTypeMismatch = "Robot type mismatch";
inline constexpr std::string_view RecorderActive = "Recorder already active";
inline constexpr std::string_view FilePathNotSet = "File path not set";
inline constexpr std::string_view NoTrackPointHandler = "GetTrackPoint event handler not set";
inline constexpr std::string_view NotYetImplemented = "Not yet implemented";
inline constexpr std::string_view BatchOutputIsInput =
    "The batch output file is its input file : {} (the runs would read their own results)";
inline constexpr std::string_view BatchOutputIsDefinition =
    "The batch output file is the definition file : {} (it would be overwritten)";
inline constexpr std::string_view InvalidLayouts =
    "Invalid value for {} : {} (the number of paired layouts is a whole number from 0 to {}; 0: off)";
inline constexpr std::string_view InvalidSwitch = "Invalid switch : {}";
inline constexpr std::string_view UnexpectedChar = "Unexpected char : {}";
inline constexpr std::string_view EmptyArgument = "Empty argument : argument {} is empty or blank";
// Faults the program reports instead of going on with nonsense.
inline constexpr std::string_view NoRobotController =
    "Cannot start the simulation: the robot has no controller (controller type : {})";
inline constexpr std::string_view NoControllerPlugin = "Controller plugin not set : {}";
inline constexpr std::string_view NoOpponent = "The simulation has no opponent: its definition has none present";
inline constexpr std::string_view ControllerOfOtherRobot = "The controller drives another robot than {}";
inline constexpr std::string_view MaxDeltaTimeReplaced =
    "maxdeltatime {} is not a positive number of seconds: using {} instead";
inline constexpr std::string_view TrackRecordingFailed = "[ERR] Robot track recording not started : {}";
inline constexpr std::string_view InvalidGridStep = "Invalid grid step in [{}] : {} = {}"; // steps must be > 0
inline constexpr std::string_view InvalidSensorAperture = "Invalid sensor aperture : {}";
inline constexpr std::string_view Interrupted = "Interrupted while {}";
// A controller is told the sensor count in one byte.
inline constexpr std::string_view TooManySensors = "Too many sensors : {} (at most 255)";
inline constexpr std::string_view InvalidSensorValue = "Invalid sensor value : {} for sensor {} of {} (sensor plugin {})";
// Track files.
inline constexpr std::string_view TrackInvalidNumber = "'{}' is not a valid number";
inline constexpr std::string_view TrackInvalidTimeStamp = "'{}' is not a valid time stamp";
inline constexpr std::string_view TrackCannotOpen = "Cannot open file : {}";
} // namespace msg

// Formats a message text of the table above with its arguments.
template <class... Args>
std::string FormatText(std::string_view text, const Args&... args) {
  return fmt::vformat(text, fmt::make_format_args(args...));
}

// Builds an exception of class E from a message text and its arguments:
//   throw Error<EPlugin>(msg::FileNotFound, path);
template <class E, class... Args>
E Error(std::string_view text, const Args&... args) {
  return E(FormatText(text, args...));
}

} // namespace zelka
