/*
 * Turns the command line's run switches into numbers and file names, then lays them over a batch.
 * ReadRunSwitches checks the values by themselves, without a batch; ApplyBatchSwitches checks them
 * against the batch's files and run count. Values that do not fit are refused by exceptions.
 */
#include "BatchSwitches.h"

#include "BatchRun.h"
#include "Random.h"
#include "SimErrors.h"

#include <fmt/format.h>

namespace zelka {

// Accepts `least` to 1'000'000'000, so the cast to int cannot overflow. `least` must not be
// negative: as an unsigned number it would be huge and refuse everything.
int WholeSwitchNumber(std::string_view name, const std::string& value, int least) {
  const std::optional<std::uint64_t> number = ParseSeed(value);
  if (!number || *number < static_cast<std::uint64_t>(least) || *number > 1'000'000'000)
    throw EUsage(fmt::format("Invalid value for --{} : {}", name, value));
  return static_cast<int>(*number);
}

// main calls this for its checks alone and drops the result.
TRunSwitches ReadRunSwitches(const TProgramOptions& options) {
  TRunSwitches run;
  if (options.Has("seed")) {
    const std::string value = options.Value("seed");
    run.Seed = ParseSeed(value);
    if (!run.Seed) throw EUsage("Invalid seed : " + value);
  }
  TBatchSwitches& batch = run.Batch;
  batch.ParamsFile = options.Value("params");
  batch.OutFile = options.Value("out");
  if (options.Has("runcount")) batch.RunCount = WholeSwitchNumber("runcount", options.Value("runcount"), 1);
  if (options.Has("runs")) {
    const std::string value = options.Value("runs");
    const std::size_t dash = value.find('-');
    // Without a dash, substr takes the whole text: "37" gives runs 37 to 37, "5-9" gives 5 to 9,
    // and "9-5" is refused below.
    batch.FirstRun = WholeSwitchNumber("runs", value.substr(0, dash), 1);
    batch.LastRun = dash == std::string::npos ? batch.FirstRun : WholeSwitchNumber("runs", value.substr(dash + 1), 1);
    if (batch.LastRun < batch.FirstRun) throw EUsage("Invalid value for --runs : " + value);
  }
  if (options.Has("layouts")) {
    batch.Layouts = ParseLayouts(options.Value("layouts"));
    if (!batch.Layouts) throw EUsage(FormatText(msg::InvalidLayouts, "--layouts", options.Value("layouts"), MaxLayouts));
  }
  return run;
}

void ApplyBatchSwitches(const TBatchSwitches& switches, TBatchRun& batch) {
  // --layouts and --runs are left out: alone they do not enable a batch.
  const bool overridden = !switches.ParamsFile.empty() || !switches.OutFile.empty() || switches.RunCount;
  if (!switches.ParamsFile.empty()) batch.SetInFileName(switches.ParamsFile);
  if (!switches.OutFile.empty()) batch.SetOutFileName(switches.OutFile);
  if (switches.RunCount) {
    batch.SetRunCount(*switches.RunCount);
  } else if (!switches.ParamsFile.empty()) {
    // A parameter file named without a run count: every line is a run.
    const std::int32_t lines = ParameterLineCount(batch.InFileName());
    if (lines == 0)
      throw EBatchRun(fmt::format("{} holds no parameter line: the batch cannot start", switches.ParamsFile));
    batch.SetRunCount(lines);
  }
  if (switches.Layouts) batch.SetLayouts(*switches.Layouts);
  if (overridden) batch.SetEnabled(true);
  // Comes after enabling, because CheckFiles passes over a disabled batch.
  batch.CheckFiles();
  if (switches.FirstRun > 0) {
    if (!batch.Enabled()) throw EUsage("--runs needs a batch run: the definition has none enabled");
    // Needs the final run count: with 30 parameter lines and no --runcount, --runs=37 is refused.
    if (switches.FirstRun > batch.RunCount() || switches.LastRun > batch.RunCount())
      throw EUsage(fmt::format("--runs={} : the batch has {} runs",
                               switches.LastRun == switches.FirstRun
                                   ? fmt::format("{}", switches.FirstRun)
                                   : fmt::format("{}-{}", switches.FirstRun, switches.LastRun),
                               batch.RunCount()));
    batch.SetRunRange(switches.FirstRun, switches.LastRun);
  }
}

} // namespace zelka
