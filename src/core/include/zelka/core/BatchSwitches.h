// The command line's batch switches, read and applied alike by the headless runner and by the
// desktop program's replay of a run: --params, --out, --runcount, --runs, --layouts and --seed.
#pragma once

#include "ProgramOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelka {

class TBatchRun;

struct TBatchSwitches {
  std::string ParamsFile, OutFile;
  std::optional<int> RunCount;
  std::optional<int> Layouts;    // instead of [batchrun] layouts
  int FirstRun = 0, LastRun = 0; // --runs=A-B (or A); 0: the whole batch
};

// A whole number from `least` to 1 000 000 000 as the value of --name; EUsage otherwise.
int WholeSwitchNumber(std::string_view name, const std::string& value, int least);

// A run's switches as every program that plays one reads them: the seed and the batch's.
struct TRunSwitches {
  std::optional<std::uint64_t> Seed;
  TBatchSwitches Batch;
};

// Reads --seed ("Invalid seed : VALUE" when it is no seed) and the batch's switches --params,
// --out, --runcount, --runs and --layouts ("Invalid value for --NAME : VALUE") as EUsage.
TRunSwitches ReadRunSwitches(const TProgramOptions& options);

// Applies the switches to a loaded batch: --params (all its lines are runs unless --runcount
// says how many), --out, --runcount and any of them turn the batch on; --layouts; --runs needs a
// batch run and must lie within it (EUsage "--runs=A-B : the batch has N runs"). Errors of the
// files as EBatchRun.
void ApplyBatchSwitches(const TBatchSwitches& switches, TBatchRun& batch);

} // namespace zelka
