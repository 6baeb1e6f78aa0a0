#include "BatchSwitches.h"

#include "BatchRun.h"
#include "Random.h"
#include "SimErrors.h"

#include <fmt/format.h>

namespace zelka {

int WholeSwitchNumber(std::string_view name, const std::string& value, int least) {
  const std::optional<std::uint64_t> number = ParseSeed(value);
  if (!number || *number < static_cast<std::uint64_t>(least) || *number > 1'000'000'000)
    throw EUsage(fmt::format("Invalid value for --{} : {}", name, value));
  return static_cast<int>(*number);
}

bool ParseBatchSwitch(std::string_view lower, const std::string& value, TBatchSwitches& switches) {
  if (lower == "params") {
    switches.ParamsFile = value;
  } else if (lower == "out") {
    switches.OutFile = value;
  } else if (lower == "runcount") {
    switches.RunCount = WholeSwitchNumber(lower, value, 1);
  } else if (lower == "runs") {
    const std::size_t dash = value.find('-');
    switches.FirstRun = WholeSwitchNumber(lower, value.substr(0, dash), 1);
    switches.LastRun =
        dash == std::string::npos ? switches.FirstRun : WholeSwitchNumber(lower, value.substr(dash + 1), 1);
    if (switches.LastRun < switches.FirstRun) throw EUsage("Invalid value for --runs : " + value);
  } else if (lower == "layouts") {
    switches.Layouts = ParseLayouts(value);
    if (!switches.Layouts) throw EUsage(FormatText(msg::InvalidLayouts, "--layouts", value, MaxLayouts));
  } else {
    return false;
  }
  return true;
}

std::uint64_t ParseSeedSwitch(const std::string& value) {
  const std::optional<std::uint64_t> seed = ParseSeed(value);
  if (!seed) throw EUsage("Invalid seed : " + value);
  return *seed;
}

void ApplyBatchSwitches(const TBatchSwitches& switches, TBatchRun& batch) {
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
  batch.CheckFiles();
  if (switches.FirstRun > 0) {
    if (!batch.Enabled()) throw EUsage("--runs needs a batch run: the definition has none enabled");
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
