// zelka-run: the headless runner. Loads a simulation definition, plays the whole simulation as
// the desktop program's fast simulation mode does (every match of every batch run) and prints
// the console log to standard output.
//
//   zelka-run [DEFINITION] [--seed=N] [--track=FILE] [-quiet]
//   zelka-run --check [DEFINITION]
//
// Exit status: 0 when the simulation has ended, 1 when the definition cannot be loaded or a run
// cannot start (the error goes to standard error), 2 on a malformed command line, 130 when
// stopped by SIGINT or SIGTERM (the match is stopped as by the Stop action, files are closed).
// With --check: 0 when the definition checks clean, 1 when anything was reported.
#include "BatchRun.h"
#include "Clock.h"
#include "CommandLine.h"
#include "DefinitionChecker.h"
#include "InitialScene.h"
#include "Random.h"
#include "SimErrors.h"
#include "Simulation.h"
#include "SimulationRunner.h"

#include <fmt/format.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

using namespace zelka;

constexpr int ExitEnded = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

constexpr std::string_view Usage = "usage: zelka-run [DEFINITION] [--seed=N] [--track=FILE] [-quiet]\n"
                                   "       zelka-run --check [DEFINITION]\n";

constexpr std::string_view Help = R"(
Plays a simulation definition (every match of every batch run) as fast as the machine allows and
prints the console log to standard output. Without DEFINITION, default.sdf beside the program.

  --seed=N      seed of the random layouts and start poses (0 .. 18446744073709551615)
  --track=FILE  record the robot's track to FILE (XML)
  -quiet        no console log, and no definition findings on standard error
  --check       check the definition and print what the loader would take silently (unknown
                names, malformed values, missing sections or files...), one line each; play nothing
  -no3D         accepted for the desktop program's command lines; nothing is drawn here anyway
  --help        this text
  --version     the program's version

Before playing, the definition's findings (as --check prints them) go to standard error.

Exit status: 0 the simulation ended (with --check: nothing to report), 1 the definition cannot be
loaded or a run cannot start (with --check: something was reported), 2 a malformed command line,
130 stopped by SIGINT or SIGTERM.

Example: zelka-run batch.sdf --seed=7 --track=runs/run=1.xml
)";

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int) { gStopSignal = 1; }

struct TOptions {
  std::string Definition; // empty: "default.sdf" beside the program
  std::optional<std::uint64_t> Seed;
  std::string TrackFile;
  bool Quiet = false;
  bool Check = false;
  bool Help = false;
  bool Version = false;
};

// Switches beyond a run's own: the checker, help, version, and the desktop's -no3D.
bool ParseToolSwitch(const std::string& lower, TOptions& options) {
  if (lower == "check")
    options.Check = true;
  else if (lower == "help")
    options.Help = true;
  else if (lower == "version")
    options.Version = true;
  else if (lower != "no3d")
    return false;
  return true;
}

class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

TOptions ParseOptions(int argc, char** argv) {
  TCommandLine commandLine;
  commandLine.ParseArguments(argc, argv);
  TOptions options;
  for (const std::string& entry : commandLine.Switches()) {
    const std::string name = entry.substr(0, entry.find('='));
    const std::string value = commandLine.SwitchValue(name);
    std::string lower;
    for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "seed") {
      options.Seed = ParseSeed(value);
      if (!options.Seed) throw EUsage("Invalid seed : " + value);
    }
    else if (lower == "track")
      options.TrackFile = value;
    else if (lower == "quiet")
      options.Quiet = true;
    else if (!ParseToolSwitch(lower, options))
      throw EUsage("Unknown switch : " + name);
  }
  if (commandLine.ParamCount() > 1) throw EUsage("Unexpected parameter : " + commandLine.Params(1));
  if (commandLine.ParamCount() == 1) options.Definition = commandLine.Params(0);
  return options;
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : exe.parent_path();
}

// A name without a folder that is not in the working folder is taken from the program's folder.
std::string DefinitionPath(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path(name);
  if (path.has_parent_path() || fs::exists(path, error)) return name;
  const fs::path beside = ProgramFolder() / path;
  return fs::exists(beside, error) ? beside.string() : name;
}

// Local time "hh:nn:ss : " in front of a console text.
std::string TimePrefix() {
  const TDateTimeParts p = DecodeDateTime(Now());
  return fmt::format("{:02d}:{:02d}:{:02d} : ", p.Hour, p.Minute, p.Second);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string DefinitionToLoad(const TOptions& options) {
  return options.Definition.empty() ? (ProgramFolder() / "default.sdf").string() : DefinitionPath(options.Definition);
}

// --check: the findings on standard output; 1 when there is any.
int Check(const TOptions& options) {
  const std::vector<std::string> lines = CheckDefinitionLines(DefinitionToLoad(options));
  for (const std::string& line : lines) fmt::print("{}\n", line);
  return lines.empty() ? ExitEnded : ExitFailed;
}

// The same findings on standard error before playing, unless quiet.
void ReportFindings(const TOptions& options, const std::string& definition) {
  std::error_code error;
  if (options.Quiet || !std::filesystem::exists(definition, error)) return; // the load says so
  for (const std::string& line : CheckDefinitionLines(definition)) fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

int Run(const TOptions& options) {
  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  TBatchRun batchRun;
  TSimulationRunner runner(simulation, batchRun);
  if (!options.Quiet) {
    runner.OnConsole = [](const std::string& text) {
      const std::string lines = FormatConsoleText(TimePrefix(), text);
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      // Whoever follows the log (a pipe, a file being tailed) sees each line at once.
      std::fflush(stdout);
    };
  }
  runner.OnIdle = [&] {
    if (gStopSignal && !runner.StopRequested()) runner.StopAction();
  };

  RandomGenerator().SeedProgram(options.Seed);

  runner.Console("Simulator initializing...");
  const bool usingDefault = options.Definition.empty();
  const std::string definition = DefinitionToLoad(options);
  try {
    std::error_code error;
    if (usingDefault && !std::filesystem::exists(definition, error)) {
      runner.Console("No default definition file not found");
      throw Error<ERobot>(msg::FileNotFound, definition);
    }
    ReportFindings(options, definition);
    runner.LoadConfiguration(definition);
    runner.Console("Simulator ready.");
  } catch (const std::exception& e) {
    runner.Console(std::string("[ERROR] ") + e.what());
    std::fflush(stdout);
    fmt::print(stderr, "zelka-run: {}\n", e.what());
    return ExitFailed;
  }
  if (gStopSignal) return ExitInterrupted;

  if (!options.TrackFile.empty()) {
    simulation.SetTrackFileName(options.TrackFile);
    simulation.SetTrackRecording(true);
  }

  const TRunnerOutcome outcome = runner.Play();
  std::fflush(stdout);
  switch (outcome) {
  case TRunnerOutcome::roEnded:
    return ExitEnded;
  case TRunnerOutcome::roAborted:
    return ExitInterrupted;
  case TRunnerOutcome::roFailed:
    break;
  }
  fmt::print(stderr, "zelka-run: {}\n", runner.LastError());
  return ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "zelka-run: {}\n{}", e.what(), Usage);
    return ExitUsage;
  }
  if (options.Help || options.Version) {
    fmt::print("{}", options.Help ? std::string(Usage) + std::string(Help) : "zelka-run " + std::string(ZelkaVersion()) + "\n");
    return ExitEnded;
  }
  InstallSignalHandlers();
  try {
    if (options.Check) return Check(options);
    return Run(options);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "zelka-run: {}\n", e.what());
    return ExitFailed;
  }
}
