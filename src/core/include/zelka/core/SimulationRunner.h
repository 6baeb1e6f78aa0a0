// The front end's side of the simulation, without any window: it turns the engine's events into
// console lines, drives a batch run from one run to the next, loads a configuration, runs the
// Start and Stop actions, plays runs in fast simulation mode (fixed steps, no drawing) and plays
// the same fixed steps for displayed frames. The headless runner plays a whole simulation with
// it; the desktop program uses the same object and adds its displays through the hooks.
//
// The runner attaches itself to the engine's six events and to the collision manager's
// collision event, and detaches when it is destroyed.
#pragma once

#include "DefinitionChecker.h"
#include "SimulationTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TBatchRun;
class TSimulation;

// How a whole simulation played by Play ended.
enum class TRunnerOutcome : std::uint8_t {
  roEnded,   // the last run ended
  roAborted, // stopped by the user (StopAction)
  roFailed,  // a run could not start, or a run halted because its next match could not start
};

// Where a definition named on a command line is read from: a name with a folder as it is; a bare
// name from the working folder when it is there, else from the program's folder, else from the
// installed examples (InstalledExamplesFolder); not found anywhere, the name as it is.
std::string DefinitionPathFor(const std::string& name, const std::string& programFolder);
// The definition a program loads: DefinitionPathFor the name, or when none is named "default.sdf"
// in the program's folder, else in the installed examples, else (for the message) the first.
std::string DefinitionToLoad(const std::string& name, const std::string& programFolder);
// The examples folder of an installed program's prefix ("<prefix>/bin" -> "<prefix>/share/zelka/examples").
std::string InstalledExamplesFolder(const std::string& programFolder);

// The banner of the simulation's start and end: CR LF, 70 "-", CR LF, the title, CR LF, 70 "-".
std::string ConsoleBanner(std::string_view title);

// A console text as the console shows it: one line per line of the text (CR LF, LF or CR
// separate lines), the prefix in front of the first line only, every line ended by "\n".
std::string FormatConsoleText(std::string_view prefix, std::string_view text);

// The batch section of a definition as the runner reads it: a relative input file that is not
// found from the working folder is taken from beside the definition.
void LoadBatchRun(const std::string& definitionFile, TBatchRun& batch);

class TSimulationRunner {
public:
  TSimulationRunner(TSimulation& simulation, TBatchRun& batchRun);
  ~TSimulationRunner();
  TSimulationRunner(const TSimulationRunner&) = delete;
  TSimulationRunner& operator=(const TSimulationRunner&) = delete;

  // A program's start, the same in both front ends: seeds the generator (the seed given, or one
  // drawn from the system's entropy), logs "Simulator initializing...", finds the definition
  // (DefinitionPathFor; none named: "default.sdf" in the program's folder), loads it, runs
  // OnConfigurationLoaded and logs "Simulator ready.". The definition checker's findings are in
  // Findings (and went to OnFindings). An error is logged behind "[ERROR] " and kept in
  // LastError; false then. A missing default file is such an error unless
  // DefaultDefinitionRequired is false: the program then starts with nothing loaded.
  bool StartUp(const std::string& definition, const std::string& programFolder, std::optional<std::uint64_t> seed);

  // Where no definition is named and the default file is missing: true fails the start (the
  // headless runner has nothing to play), false starts with nothing loaded (a window can open one).
  bool DefaultDefinitionRequired = true;
  // The file of the last LoadConfiguration, loaded or failed.
  const std::string& DefinitionFileName() const { return FDefinitionFileName; }

  // Loads a definition file into the engine, then into the batch run, with the console lines
  // of a configuration load. A relative "infile" that names no file from the working folder is
  // looked up beside the definition file. Errors propagate.
  // First the definition checker reads the file (one that exists): its lines are kept in
  // Findings and handed to OnFindings, also when the load then fails.
  void LoadConfiguration(const std::string& fileName);
  // What the checker found in the file of the last LoadConfiguration (CheckDefinitionLines),
  // empty for a clean file or one that does not exist.
  const std::vector<std::string>& Findings() const { return FFindings; }
  // Batch settings of the command line the checker takes instead of the file's keys.
  TBatchOverrides CheckOverrides;

  // The Start action: starts (or resets) the batch run and starts the first run. An error is
  // written to the console behind "[ERR] " and kept in LastError; false then.
  bool StartAction();
  // The Stop action: stops the match with "aborted by user" and stops an enabled batch run.
  // Works also between two runs: no further run starts.
  void StopAction();
  // Starts the batch run's present run: "--- Starting batch run <n>", the run's parameters,
  // then OnRunSimulation (or RunFast when it is unset). Errors propagate.
  void StartRun();
  // Starts the engine on the batch run's present run (a display mode's run start); the time
  // carried between frames starts at 0. Errors of the start propagate.
  void StartEngine();
  // Fast simulation mode: StartEngine, then steps by MaxDeltaTime until no match runs, calling
  // OnIdle after every step. Errors of the start propagate.
  void RunFast();
  // Plays the whole simulation as the fast simulation mode does: the Start action, then every
  // further run of the batch, each after the previous run's stop has returned.
  TRunnerOutcome Play();

  // A displayed frame of deltaTime seconds of clock time (real time times the time multiplier):
  // adds it to the time carried from the previous frames and plays as many whole fixed steps
  // (the fast loop's Step) as that time holds, inside one scene update; the rest is carried to
  // the next frame. So the steps, and every result, do not depend on the frame rate. A frame
  // plays at most MaxFrameSteps steps: the whole steps beyond are dropped, so that a slow frame
  // lets simulated time fall behind instead of asking ever more steps of the next one. Returns
  // the number of steps (0 while no match runs, and the carried time is then cleared).
  int AdvanceFrame(double deltaTime);
  // Plays up to count whole fixed steps at once, inside one scene update, while a match runs
  // (a single step of a paused view). Returns the number of steps played.
  int AdvanceSteps(int count);
  // The most steps one frame plays: those of MaxFrameRealTime seconds of real time at the
  // simulation's time multiplier, at least 1.
  int MaxFrameSteps() const;
  static constexpr double MaxFrameRealTime = 0.25;
  // Clock time carried to the next frame, less than a step.
  double CarriedFrameTime() const { return FFrameTime; }
  // Drops the carried time (a pause: the next frame counts from a whole step).
  void ClearCarriedFrameTime() { FFrameTime = 0.0; }

  TSimulation& Simulation() const { return FSimulation; }

  // Writes a text to the console (OnConsole).
  void Console(const std::string& text);

  bool Ended() const { return FEnded; }
  // Matches that ended with "unexpected error" since the last StartAction.
  int UnexpectedErrors() const { return FUnexpectedErrors; }
  bool StopRequested() const { return FStopRequested; }
  bool NextRunPending() const { return FNextRunPending; }
  // The message of the error that failed the last Play or StartAction; empty otherwise.
  const std::string& LastError() const { return FLastError; }

  // --- hooks (called only when set) ---
  // In StartUp, right after "Simulator initializing...": a front end's own start-up lines.
  std::function<void()> OnInitializing;
  // After StartUp has loaded the definition, before "Simulator ready."; an error fails the start.
  std::function<void()> OnConfigurationLoaded;
  // The checker's lines of a definition about to be loaded, when there is any (see Findings).
  std::function<void(const std::vector<std::string>& lines)> OnFindings;
  // Every console text, as the main window's LogMessage gets it (it may hold line breaks).
  std::function<void(const std::string& text)> OnConsole;
  // Between two steps of the fast loop and between runs: service events, poll timers.
  std::function<void()> OnIdle;
  // Replaces RunFast in StartRun (the desktop's display mode starts its frame clock instead).
  std::function<void()> OnRunSimulation;
  // The status text of a run start ("batch run <n>", or empty without a batch).
  std::function<void(const std::string& label)> OnRunStarting;
  // Defers the next run of a batch: the desktop posts itself a message and then calls StartRun.
  // Unset: Play starts it once the present run's loop has returned.
  std::function<void()> OnNextRunRequested;
  std::function<void(int runIndex, int matchIndex)> OnMatchStarted;
  std::function<void(TStopReason reason)> OnMatchEnded;
  // A batch run's record, when the run has ended (not stopped by the user), before it is
  // written to the result file.
  std::function<void(int runIndex, const std::string& params, const std::string& resultText)> OnRunRecord;
  // After the "Simulation ended" banner; the desktop closes an unattended batch here.
  std::function<void(TStopReason reason)> OnSimulationEnded;

private:
  void SimulationRunEnded(TStopReason reason);
  void RequestNextRun();

  TSimulation& FSimulation;
  TBatchRun& FBatchRun;
  bool FEnded = false;
  bool FStopRequested = false;
  bool FNextRunPending = false;
  std::string FLastError;
  std::string FDefinitionFileName;
  std::vector<std::string> FFindings;
  int FUnexpectedErrors = 0;
  double FFrameTime = 0.0; // clock time not yet played as steps
};

} // namespace zelka
