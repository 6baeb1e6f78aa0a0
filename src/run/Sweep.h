// zelka-run's batch sweeps: the rows of the sweep table, the progress line, and playing the runs
// of a batch in long-lived worker processes (--jobs), so that a plugin that crashes or hangs fails
// only its run.
#pragma once

#include "zelka/core/SweepTable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelka {

class TBatchRun;
class TSimulation;
class TSimulationRunner;

// What a batch played so far: the rows of the run under way (the sweep table's rows go to Table,
// when there is one, as each run ends), the count of runs that failed and of matches that ended
// with an unexpected error.
struct TSweepLog {
  std::vector<TSweepRow> Rows;
  TSweepTableFile* Table = nullptr;
  int FailedRuns = 0;
  int UnexpectedErrors = 0;
  // The first run not written to the result file and the table (0 before the batch starts).
  int NextRun = 0;

  // Writes the rows held to the table and lets them go.
  void WriteRows();
};

// Collects a row for every match the runner plays (set before playing; the rows land in log).
void CollectSweepRows(TSimulationRunner& runner, TSimulation& simulation, TSweepLog& log);

// Runs done of a total, runs per second, time left and failed runs, redrawn in place on
// standard error; silent when standard error is no terminal or when disabled.
class TProgressLine {
public:
  TProgressLine(int total, bool enabled);
  void RunDone(bool failed);
  // Clears the line before other output goes to the terminal.
  void Clear();
  void Finish();

private:
  void Draw();
  int FTotal;
  int FDone = 0;
  int FFailed = 0;
  bool FEnabled;
  bool FDrawn = false;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point FLastDraw{};
};

struct TWorkerOptions {
  int Jobs = 1;
  double RunTimeout = 0.0; // seconds of wall-clock time per run; 0: none
  // Writes console text the way the program prints it (a worker's lines, in run order).
  std::function<void(const std::string& formatted)> Print;
  // Formats a console text as Print expects it (time prefix), in the worker that wrote it.
  std::function<std::string(const std::string& text)> Format;
  // Polled while waiting: true stops the batch (the runs in progress are lost).
  std::function<bool()> StopRequested;
};

enum class TSweepOutcome : std::uint8_t { soEnded, soStopped, soFailed };

// Plays the loaded batch's runs in worker processes and writes the result records in run order
// as each run completes. The batch must be enabled; its files are opened here. A run whose
// worker dies or overruns its time gets the record "*** run failed : <reason>".
TSweepOutcome PlayInWorkers(TBatchRun& batch, TSimulationRunner& runner,
                            const TWorkerOptions& options, TSweepLog& log, TProgressLine& progress,
                            std::string& error);

} // namespace zelka
