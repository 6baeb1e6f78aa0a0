// The definition checker: reads a simulation definition file against the key table and tells
// what the loaders would take silently — unknown names, malformed values, sections that are
// missing or never read, names written twice, files that do not exist, and set-ups that cannot
// work (a match of 0 seconds, a robot without wheel distance, sensors that look over the walls).
// It changes nothing: loading reads the file exactly as before.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelka {

struct TDefinitionFinding {
  int Line = 0; // from 1; 0: the file as a whole
  std::string Text;
};

// Batch settings given on a command line instead of the file's [batchrun] keys; any of them
// turns the batch on. A parameter file named here is taken from the working folder.
struct TBatchOverrides {
  std::string InFile;
  std::optional<int> RunCount;
  std::string OutFile;
  bool Any() const { return !InFile.empty() || RunCount.has_value() || !OutFile.empty(); }
};

// The findings, in line order. Relative paths in the file are looked up as the loaders do:
// from the working folder, then from the definition file's folder.
std::vector<TDefinitionFinding> CheckDefinition(const std::string& fileName, const TBatchOverrides& overrides = {});

// One finding as a line: "<file>:<line>: <text>" ("<file>: <text>" for the file as a whole).
std::string FormatFinding(const std::string& fileName, const TDefinitionFinding& finding);

// The findings formatted, one line each.
std::vector<std::string> CheckDefinitionLines(const std::string& fileName, const TBatchOverrides& overrides = {});

} // namespace zelka
