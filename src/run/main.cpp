// zelka-run: the headless runner. Loads a simulation definition, plays the whole simulation as
// the desktop program's fast simulation mode does (every match of every batch run) and prints
// the console log to standard output.
//
//   zelka-run [DEFINITION] [--seed=N] [--track=FILE] [-quiet]
//             [--params=FILE] [--out=FILE] [--runcount=N] [--runs=A-B] [--jobs=N]
//             [--run-timeout=S] [--csv=FILE] [--layouts=K]
//   zelka-run --grid="KEY=START:STOP:STEP KEY=A,B,C ..." [--random=N] [--seed=N] [--out=FILE]
//   zelka-run --check [DEFINITION]
//   zelka-run --new-controller=DIR
//   zelka-run --merge --out=FILE [--csv=FILE] [--runcount=N] SLICE...
//
// Exit status: 0 when the simulation has ended, 1 when the definition cannot be loaded or a run
// cannot start (the error goes to standard error), 2 on a malformed command line, 3 when the
// simulation ended but a run failed or a match ended with an unexpected error, 130 when
// stopped by SIGINT or SIGTERM (the match is stopped as by the Stop action, files are closed).
// With --check: 0 when the definition checks clean, 1 when anything was reported. With --merge: 0
// when the slices were joined, 1 when they were refused.
#include "zelka/core/BatchRun.h"
#include "zelka/core/BatchSwitches.h"
#include "zelka/core/Clock.h"
#include "zelka/core/ProgramOptions.h"
#include "zelka/core/DefinitionChecker.h"
#include "zelka/core/FileClasses.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "zelka/core/ParameterGrid.h"
#include "zelka/core/PluginsBase.h"
#include "Merge.h"
#include "NewController.h"
#include "Sweep.h"
#include "zelka/core/Terrain.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace zelka;

constexpr int ExitEnded = ExitDone;
constexpr int ExitRunsFailed = 3;
constexpr int ExitInterrupted = 130;

constexpr std::string_view Usage =
    "usage: zelka-run [DEFINITION] [--seed=N] [--track=FILE] [-quiet]\n"
    "                 [--params=FILE] [--out=FILE] [--runcount=N] [--runs=A-B] [--jobs=N] [--run-timeout=S] [--csv=FILE]\n"
    "                 [--layouts=K]\n"
    "       zelka-run --grid=\"KEY=START:STOP:STEP KEY=A,B,C ...\" [--random=N] [--seed=N] [--out=FILE]\n"
    "       zelka-run --check [DEFINITION]\n"
    "       zelka-run --new-controller=DIR\n"
    "       zelka-run --merge --out=FILE [--csv=FILE] [--runcount=N] SLICE...\n";

constexpr std::string_view About = R"(
Plays a simulation definition (every match of every batch run) as fast as the machine allows and
prints the console log to standard output. Without DEFINITION, default.sdf beside the program
(installed: in the examples folder). A bare name is looked up in the working folder, then beside the
program, then in the installed examples.

)";

constexpr std::string_view Closing = R"(
Before playing, the definition's findings (as --check prints them) go to standard error.

Exit status: 0 the simulation ended (with --check: nothing to report), 1 the definition cannot be
loaded or a run cannot start (with --check: something was reported), 2 a malformed command line,
3 the simulation ended but a run failed or a match ended with an unexpected error, 130 stopped by
SIGINT or SIGTERM.

Example: zelka-run batch.sdf --seed=7 --track=runs/run=1.xml
)";

std::string Help() { return std::string(Usage) + std::string(About) + SwitchHelp(pgRun, 2, 19) + std::string(Closing); }

volatile std::sig_atomic_t gStopSignal = 0;
// When the first stop signal came, in seconds of the monotonic clock.
std::atomic<std::int64_t> gFirstStop{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
// What to tell after "Stopped at once" (the runs left of a batch), prepared before each run.
std::atomic<const char*> gStopNote{nullptr};
// A SIGTERM this long after the first stop request ends the program at once.
constexpr std::int64_t InsistSeconds = 3;

void WriteError(const char* text) {
  for (std::size_t size = std::strlen(text); size > 0;) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The first SIGINT or SIGTERM stops the simulation as the Stop action does, between two steps. A
// plugin call that never returns would keep it waiting: a second Ctrl-C, or a SIGTERM once the
// first request has waited a few seconds, ends the program at once and says what was running.
extern "C" void OnStopSignal(int signal) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (!gStopSignal) {
    gFirstStop.store(now.tv_sec, std::memory_order_relaxed);
    gStopSignal = 1;
    return;
  }
  if (signal != SIGINT && now.tv_sec - gFirstStop.load(std::memory_order_relaxed) < InsistSeconds) return;
  WriteError("*** Stopped at once");
  if (const TPluginCallText* call = RunningPluginCall()) {
    for (const char* text : {" : ", call->Kind.c_str(), " ", call->Call.c_str(), " had not returned"}) WriteError(text);
  }
  WriteError("\n");
  if (const char* note = gStopNote.load(std::memory_order_relaxed)) WriteError(note);
  ::_exit(ExitInterrupted);
}

struct TOptions {
  std::string Definition; // empty: "default.sdf" beside the program
  std::optional<std::uint64_t> Seed;
  std::string TrackFile;
  bool Quiet = false;
  bool Check = false;
  std::string NewController; // --new-controller: the project's folder
  // Batch run overrides and sweeps.
  TBatchSwitches Batch;
  std::string CsvFile;
  std::optional<int> Jobs;
  double RunTimeout = 0.0;
  // Parameter grids.
  std::string Grid;
  std::optional<std::uint64_t> Random;
};

TOptions ReadOptions(const TProgramOptions& line) {
  TOptions options;
  TRunSwitches run = ReadRunSwitches(line);
  options.Seed = run.Seed;
  options.Batch = std::move(run.Batch);
  options.TrackFile = line.Value("track");
  options.Quiet = line.Has("quiet");
  options.Check = line.Has("check");
  options.NewController = line.Value("new-controller");
  options.CsvFile = line.Value("csv");
  if (line.Has("jobs")) {
    options.Jobs = WholeSwitchNumber("jobs", line.Value("jobs"), 0);
    if (*options.Jobs == 0) options.Jobs = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  }
  if (line.Has("run-timeout")) {
    const std::string value = line.Value("run-timeout");
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.RunTimeout);
    if (error != std::errc() || end != value.data() + value.size() || !(options.RunTimeout > 0.0))
      throw EUsage("Invalid value for --run-timeout : " + value);
  }
  options.Grid = line.Value("grid");
  if (line.Has("random")) options.Random = WholeSwitchNumber("random", line.Value("random"), 1);
  if (line.Params.size() > 1) throw EUsage("Unexpected parameter : " + line.Params[1]);
  if (line.Params.size() == 1) options.Definition = line.Params[0];
  return options;
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : exe.parent_path();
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
  return zelka::DefinitionToLoad(options.Definition, ProgramFolder().string());
}

// The batch switches the checker must take instead of the file's keys.
TBatchOverrides BatchOverrides(const TOptions& options) {
  return {options.Batch.ParamsFile, options.Batch.RunCount, options.Batch.OutFile};
}

// --check: the findings on standard output; 1 when there is any.
int Check(const TOptions& options) {
  const std::vector<std::string> lines = CheckDefinitionLines(DefinitionToLoad(options), BatchOverrides(options));
  for (const std::string& line : lines) fmt::print("{}\n", line);
  return lines.empty() ? ExitEnded : ExitFailed;
}


// Writes the lines of a parameter grid to --out, or to standard output.
int WriteGrid(const TOptions& options) {
  const TParameterGrid grid(options.Grid);
  const std::vector<std::string> lines =
      options.Random ? grid.Sample(*options.Random, options.Seed.value_or(EntropySeed())) : grid.Lines();
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  if (options.Batch.OutFile.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitEnded;
  }
  TOutputFile(options.Batch.OutFile, false).Write(text.data(), text.size());
  return ExitEnded;
}

// A track file that cannot be created would only be told in the console, match after match: the
// first match's file is created (and removed again when it was not there) before anything plays.
void CheckTrackFolder(const std::string& trackFile, int firstRun) {
  std::string name = TSimulation::TrackFileNameFor(trackFile, firstRun, 1);
  std::filesystem::path path(name);
  path.replace_extension(".xml");
  std::error_code error;
  const bool existed = std::filesystem::exists(path, error);
  TOutputFile(path.string(), true);
  if (!existed) std::filesystem::remove(path, error);
}

// --- what to run next after a batch stopped before its end ---

// A word as a shell reads it back: bare when it holds nothing a shell would take apart.
std::string ShellWord(const std::string& word) {
  constexpr std::string_view Plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./=:,+-@%";
  if (!word.empty() && word.find_first_not_of(Plain) == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Where a slice of the batch writes instead of a file: "-A-B" before its extension.
std::string SliceFileName(const std::string& name, int first, int last) {
  std::filesystem::path path(name);
  path.replace_filename(fmt::format("{}-{}-{}{}", path.stem().string(), first, last, path.extension().string()));
  return path.string();
}

// The command line that plays the rest of a batch: the program's own, with the seed it played
// and, so that nothing written is overwritten, its result file and table under slice names.
class TResume {
public:
  TResume(int argc, const char* const* argv, const TProgramOptions& line) {
    std::vector<bool> dropped(static_cast<std::size_t>(argc), false);
    for (const TProgramOptions::TGiven& given : line.Given)
      if (given.Key == "runs" || given.Key == "seed" || given.Key == "out" || given.Key == "csv")
        for (int i = given.First; i < given.First + given.Count; ++i) dropped[static_cast<std::size_t>(i)] = true;
    for (int i = 0; i < argc; ++i)
      if (!dropped[static_cast<std::size_t>(i)]) FArguments.push_back(argv[i]);
  }
  void SetBatch(const TBatchRun& batch, const std::string& csvFile, std::uint64_t seed) {
    FSeed = seed;
    FFirst = batch.FirstRun();
    FLast = batch.LastRunIndex();
    FOutFile = batch.OutFileName();
    FCsvFile = csvFile;
  }
  // Lines for standard error: what stopped in run `run`, the runs kept and where, and the
  // command that plays runs `from` to the batch's last.
  std::string Lines(const std::string& what, int run, int from) const {
    std::vector<std::string> files;
    for (const std::string* file : {&FOutFile, &FCsvFile})
      if (!file->empty()) files.push_back(*file);
    std::string text = fmt::format("zelka-run: {}", what);
    if (run > FFirst && !files.empty())
      text += fmt::format("; runs {}-{} are in {}", FFirst, run - 1, fmt::join(files, " and "));
    text += "\n";
    if (from > FLast) return text + fmt::format("zelka-run: run {} was the last run to play\n", FLast);
    std::string command;
    for (const std::string& argument : FArguments) command += ShellWord(argument) + " ";
    command += fmt::format("--seed={} --runs={}-{}", FSeed, from, FLast);
    if (!FOutFile.empty()) command += " " + ShellWord("--out=" + SliceFileName(FOutFile, from, FLast));
    if (!FCsvFile.empty()) command += " " + ShellWord("--csv=" + SliceFileName(FCsvFile, from, FLast));
    return text + fmt::format("zelka-run: to play the runs {}: {}\n", from == run ? "left" : "after it", command);
  }

private:
  std::vector<std::string> FArguments;
  std::uint64_t FSeed = 0;
  int FFirst = 1, FLast = 1;
  std::string FOutFile, FCsvFile;
};

int Run(const TOptions& options, TResume& resume) {
  if (!options.Grid.empty()) return WriteGrid(options);
  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  TBatchRun batchRun;
  TSimulationRunner runner(simulation, batchRun);
  TProgressLine* progress = nullptr;
  const auto print = [&progress](const std::string& lines) {
    if (progress) progress->Clear();
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    // Whoever follows the log (a pipe, a file being tailed) sees each line at once.
    std::fflush(stdout);
  };
  if (!options.Quiet) runner.OnConsole = [&](const std::string& text) { print(FormatConsoleText(TimePrefix(), text)); };
  runner.OnIdle = [&] {
    if (gStopSignal && !runner.StopRequested()) runner.StopAction();
  };
  // A huge definition takes long to load and place: a signal stops that too.
  simulation.Terrain().SetStopCheck([] { return gStopSignal != 0; });

  // Usage errors found once the definition is loaded (--runs beyond the batch) end the start.
  std::optional<EUsage> usage;
  runner.OnConfigurationLoaded = [&] {
    try {
      ApplyBatchSwitches(options.Batch, batchRun);
    } catch (const EUsage& e) {
      usage = e;
      throw;
    }
  };
  // The checker's findings go to standard error before the definition is played, unless quiet.
  runner.CheckOverrides = BatchOverrides(options);
  if (!options.Quiet)
    runner.OnFindings = [](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) fmt::print(stderr, "{}\n", line);
      std::fflush(stderr);
    };
  if (!runner.StartUp(options.Definition, ProgramFolder().string(), options.Seed)) {
    if (usage) throw *usage;
    std::fflush(stdout);
    fmt::print(stderr, "zelka-run: {}\n", runner.LastError());
    return gStopSignal ? ExitInterrupted : ExitFailed;
  }
  if (gStopSignal) return ExitInterrupted;

  if (!options.TrackFile.empty()) {
    CheckTrackFolder(options.TrackFile, batchRun.Enabled() ? batchRun.FirstRun() : 1);
    simulation.SetTrackFileName(options.TrackFile);
    simulation.SetTrackRecording(true);
  }

  // The table is written as the runs end: created now, so that a file that cannot be created
  // stops the program before the first match.
  std::unique_ptr<TSweepTableFile> table;
  if (!options.CsvFile.empty()) table = std::make_unique<TSweepTableFile>(options.CsvFile, batchRun.Layouts() > 0);
  resume.SetBatch(batchRun, options.CsvFile, simulation.RandomGenerator().ProcessSeed());
  TSweepLog log;
  log.Table = table.get();
  log.NextRun = batchRun.Enabled() ? batchRun.FirstRun() : 1;
  CollectSweepRows(runner, simulation, log);
  const int runs = batchRun.Enabled() ? batchRun.LastRunIndex() - batchRun.FirstRun() + 1 : 1;
  TProgressLine progressLine(runs, !options.Quiet);
  progress = &progressLine;

  int status = ExitEnded;
  std::string failure;
  if (options.Jobs && batchRun.Enabled()) {
    TWorkerOptions workers;
    workers.Jobs = *options.Jobs;
    workers.RunTimeout = options.RunTimeout;
    workers.Print = print;
    workers.Format = [&options](const std::string& text) {
      return options.Quiet ? std::string() : FormatConsoleText(TimePrefix(), text);
    };
    workers.StopRequested = [] { return gStopSignal != 0; };
    try {
      switch (PlayInWorkers(batchRun, runner, workers, log, progressLine, failure)) {
      case TSweepOutcome::soEnded:
        break;
      case TSweepOutcome::soStopped:
        status = ExitInterrupted;
        break;
      case TSweepOutcome::soFailed:
        status = ExitFailed;
        break;
      }
    } catch (const std::exception& e) {
      failure = e.what();
      status = ExitFailed;
    }
  } else {
    // A run's rows go to the table when its record goes to the result file.
    std::string tableError;
    runner.OnRunRecord = [&](int runIndex, const std::string&, const std::string&) {
      try {
        log.WriteRows();
      } catch (const std::exception& e) {
        tableError = e.what();
        runner.StopAction();
      }
      log.NextRun = runIndex + 1;
      progressLine.RunDone(false);
    };
    // A plugin that crashes ends the program: the fault handler then tells which run crashed and
    // how to play the runs after it.
    // A plugin call that never returns ends it at a second Ctrl-C: the signal handler then tells
    // how to play the runs left.
    std::string crashNote, stopNote;
    if (batchRun.Enabled())
      runner.OnRunStarting = [&](const std::string&) {
        SetPluginFaultNote(nullptr);
        gStopNote.store(nullptr, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const int run = batchRun.RunIndex();
        crashNote = resume.Lines(fmt::format("run {} crashed", run), run, run + 1) +
                    "zelka-run: --jobs=1 plays the runs in a worker process: a crash then fails only its run and the "
                    "batch goes on\n";
        stopNote = resume.Lines(fmt::format("stopped in run {}", run), run, run);
        SetPluginFaultNote(crashNote.c_str());
        gStopNote.store(stopNote.c_str(), std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
      };
    const TRunnerOutcome outcome = runner.Play();
    SetPluginFaultNote(nullptr);
    gStopNote.store(nullptr, std::memory_order_relaxed);
    switch (outcome) {
    case TRunnerOutcome::roEnded:
      break;
    case TRunnerOutcome::roAborted:
      status = ExitInterrupted;
      break;
    case TRunnerOutcome::roFailed:
      failure = runner.LastError();
      // A match start given up on a signal (random placement) is a stop, not a failure.
      status = gStopSignal ? ExitInterrupted : ExitFailed;
      break;
    }
    log.UnexpectedErrors = runner.UnexpectedErrors();
    // A single run's rows, and those of a run that halted, go to the table at the end; a batch
    // run that was stopped has no record and leaves no rows.
    if (!batchRun.Enabled() || status == ExitFailed) {
      try {
        log.WriteRows();
      } catch (const std::exception& e) {
        tableError = e.what();
      }
    }
    if (!tableError.empty()) {
      failure = tableError;
      status = ExitFailed;
    }
  }
  progressLine.Finish();
  progress = nullptr;
  std::fflush(stdout);
  if (status == ExitInterrupted && batchRun.Enabled() && log.NextRun <= batchRun.LastRunIndex())
    fmt::print(stderr, "{}", resume.Lines(fmt::format("stopped in run {}", log.NextRun), log.NextRun, log.NextRun));
  if (table) {
    try {
      table->Close();
    } catch (const std::exception& e) {
      if (status != ExitFailed) failure = e.what();
      status = ExitFailed;
    }
  }
  if (status == ExitFailed) {
    fmt::print(stderr, "zelka-run: {}\n", failure);
    return ExitFailed;
  }
  if (status == ExitEnded && (log.FailedRuns > 0 || log.UnexpectedErrors > 0)) {
    fmt::print(stderr, "zelka-run: {} run(s) failed, {} match(es) ended with an unexpected error\n", log.FailedRuns,
               log.UnexpectedErrors);
    return ExitRunsFailed;
  }
  return status;
}

// --new-controller: writes the template project and says how to build and play it.
int NewController(const TOptions& options) {
  if (!options.Definition.empty()) throw EUsage("--new-controller plays nothing: give it no definition");
  const std::vector<std::string> written = WriteControllerProject(options.NewController);
  std::string folder = options.NewController;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string name;
  for (const std::string& path : written)
    if (path.ends_with(".sdf")) name = std::filesystem::path(path).stem().string();
  fmt::print("Wrote");
  for (std::size_t i = 0; i < written.size(); ++i) fmt::print("{}{}", i == 0 ? " " : ", ", written[i]);
  fmt::print(".\nBuild it and play it:\n  cmake -S {0} -B {0}/build && cmake --build {0}/build\n  zelka-run {0}/build/{1}.sdf\n",
             folder, name);
  return ExitEnded;
}

// --merge: the slices named on the command line joined into --out (and --csv).
int Merge(const TProgramOptions& line, const char* const* argv) {
  for (const TProgramOptions::TGiven& given : line.Given)
    if (given.Key != "merge" && given.Key != "out" && given.Key != "csv" && given.Key != "runcount") {
      const std::string_view word = argv[given.First];
      throw EUsage(fmt::format("--merge joins files and plays nothing: {} is not for it", word.substr(0, word.find('='))));
    }
  TMergeOptions options;
  options.OutFile = line.Value("out");
  options.CsvFile = line.Value("csv");
  if (options.OutFile.empty()) throw EUsage("--merge needs --out=FILE, the merged result file");
  if (line.Params.empty()) throw EUsage("--merge needs the slices to join");
  if (line.Has("runcount")) options.RunCount = WholeSwitchNumber("runcount", line.Value("runcount"), 1);
  options.Slices = line.Params;
  const std::string failed = MergeSlices(options);
  if (!failed.empty())
    fmt::print(stderr, "zelka-run: run(s) {} failed: their records in {} say why\n", failed, options.OutFile);
  return ExitEnded;
}

} // namespace

int main(int argc, char** argv) {
  return RunTool(pgRun, "zelka-run", Usage, Help(), argc, argv, [&](const TProgramOptions& line) {
    if (line.Has("merge")) return Merge(line, argv);
    const TOptions options = ReadOptions(line);
    InstallSignalHandlers();
    InstallPluginFaultHandlers();
    if (!options.NewController.empty()) return NewController(options);
    if (options.Check) return Check(options);
    TResume resume(argc, argv, line);
    return Run(options, resume);
  });
}
