// The command line's batch switches, read and applied alike by the headless runner and by the
// desktop program's replay of a run: --params, --out, --runcount, --runs, --layouts and --seed.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelka {

class TBatchRun;

// A malformed switch value, or one the loaded definition's batch cannot take (the programs
// answer it as a usage error).
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TBatchSwitches {
  std::string ParamsFile, OutFile;
  std::optional<int> RunCount;
  std::optional<int> Layouts;    // instead of [batchrun] layouts
  int FirstRun = 0, LastRun = 0; // --runs=A-B (or A); 0: the whole batch
};

// A whole number from `least` to 1 000 000 000 as the value of --name; EUsage otherwise.
int WholeSwitchNumber(std::string_view name, const std::string& value, int least);

// Reads one switch (its name in lower case, without "-") into `switches` when it is one of the
// batch's: params, out, runcount, runs, layouts; false for any other name. EUsage on a malformed
// value, "Invalid value for --NAME : VALUE".
bool ParseBatchSwitch(std::string_view lower, const std::string& value, TBatchSwitches& switches);

// The value of --seed; EUsage "Invalid seed : VALUE" when it is no seed.
std::uint64_t ParseSeedSwitch(const std::string& value);

// Applies the switches to a loaded batch: --params (all its lines are runs unless --runcount
// says how many), --out, --runcount and any of them turn the batch on; --layouts; --runs needs a
// batch run and must lie within it (EUsage "--runs=A-B : the batch has N runs"). Errors of the
// files as EBatchRun.
void ApplyBatchSwitches(const TBatchSwitches& switches, TBatchRun& batch);

} // namespace zelka
