// zelka-run --merge: joins the slices of a batch played as --runs=A-B (by hand, by a job array or
// by zelka_sweep.py) into the result file and sweep table one sequential batch writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelka {

struct TMergeOptions {
  std::string OutFile;             // the merged result file
  std::string CsvFile;             // the merged table; empty: none (and no SLICE.csv is read)
  std::optional<int> RunCount;     // the batch's runs: slices missing at its end are found too
  std::vector<std::string> Slices; // SLICE of SLICE.txt and SLICE.csv, in run order
};

// Checks the slices (every run 1..N once, in order, the table holding the runs of the result
// file) and writes the merged files under temporary names, renamed into place once both are
// whole. A slice that is missing, repeated, out of order or garbled raises std::runtime_error
// naming it, and nothing is written. Returns the runs that failed ("4, 9-10"), empty when none.
std::string MergeSlices(const TMergeOptions& options);

} // namespace zelka
