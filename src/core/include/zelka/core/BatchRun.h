// Batch runs: the same simulation played several times, each run with its own parameter line
// from an input file, each run's result appended to an output file. The batch run starts
// nothing itself; the front end asks it for the parameters of each run, plays the run and hands
// back the result:
//
//   Enabled() ? Start() : Reset();
//   loop: play run RunIndex() with Params(), last run = IsLastRun()
//         at its end (not stopped by the user): WriteResult(result);
//         IsLastRun() ? Stop() : NextRun() and go on with the next run
//   a stop by the user: Stop() of the batch run (no record for the interrupted run)
#pragma once

#include "Config.h"
#include "FileClasses.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelka {

class TDefinitionFile;

// The number of parameter lines of a file as a batch reads them, one run each (a last line
// without its end counts). EFileError when the file cannot be read.
std::int32_t ParameterLineCount(const std::string& fileName);

// What keeps a parameter line from giving its values to the sweep table's columns: an empty
// line, or words that are no key=value because of blanks around "=" ("speed = 0.5"). Empty when
// the line is fine; a line of words without any "=" is the controller's own business.
std::string ParameterLineProblem(std::string_view line);

// The most paired layouts a run may play.
inline constexpr std::int32_t MaxLayouts = 1'000'000;
// A number of paired layouts as a definition or a command line writes it: decimal digits, 0 to
// MaxLayouts; nothing when malformed.
std::optional<std::int32_t> ParseLayouts(std::string_view text);

class TBatchRun {
public:
  TBatchRun();
  ~TBatchRun();
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

  // Reads the section "batchrun" of a definition file. A missing file raises ERobot
  // "File not found : <path>".
  void LoadFromFile(const std::string& path);
  // A missing input file raises EBatchRun "File not found : <name>"; the settings read after
  // it then keep their previous values. A "layouts" value that is not a number of layouts
  // raises EBatchRun: pairing silently off would mislead every comparison of the runs.
  void LoadFromDefinition(const TDefinitionFile& file) { Configure(ReadBatchConfig(file)); }
  // The same from the settings already read.
  void Configure(const TBatchConfig& config);

  // Refuses, with EBatchRun, an output file that is the input file or the definition file: the
  // batch would destroy what it reads. Only an enabled batch run is checked.
  void CheckFiles() const;

  // Paired layouts ("layouts", 0: off): every run plays the same K matches (TSimulation::SetLayouts).
  std::int32_t Layouts() const { return FLayouts; }
  void SetLayouts(std::int32_t layouts) { FLayouts = layouts; }

  // A count below 1 turns the batch run off.
  void SetRunCount(std::int32_t count);
  // Turns the batch run on (when RunCount allows) or off, whatever the definition said.
  void SetEnabled(bool value) { FEnabled = value && FRunCount >= 1; }
  // Plays only runs first .. last (numbered as in the whole batch; last 0 = up to RunCount):
  // Start skips the parameter lines before `first`; IsLastRun holds at `last`.
  void SetRunRange(std::int32_t first, std::int32_t last);
  std::int32_t FirstRun() const { return FFirstRun; }
  // The parameter line of run `run` as Start reads it from the input file (a run beyond the
  // file's lines gets an empty line), or the fixed line. EFileError when the file cannot be read.
  std::string ParamsOfRun(std::int32_t run) const;
  // The last run to play: the range's end, at most RunCount.
  std::int32_t LastRunIndex() const;
  // An empty name keeps the present one; a name of no existing file raises EBatchRun.
  void SetInFileName(const std::string& name);
  void SetOutFileName(const std::string& name);

  // Opens the files and reads the first parameter line (RunIndex FirstRun). Does nothing when not
  // Enabled or already Active. Appending to an output file cut short by a kill (a record that
  // begins with a zero byte) first cuts that partial record off and logs it. A file that cannot be opened raises EFileError and leaves the
  // batch inactive with both files closed.
  void Start();
  // Back to run 1 and the input file's first line.
  void Reset();
  // Every run's parameter line is this one instead of the input file's, which Start then does
  // not open (a script's own line for every run of the batch); none: the input file's lines.
  void SetFixedParams(std::optional<std::string> params) { FFixedParams = std::move(params); }
  const std::optional<std::string>& FixedParams() const { return FFixedParams; }
  // Makes the batch run active at one run with its parameters and no files, for a worker that
  // plays single runs of a batch whose files its parent holds.
  void Assign(std::int32_t runIndex, std::string params);
  // Reads the next parameter line and advances RunIndex. False when the last run is reached,
  // or when the input file could not be read (the batch is then stopped).
  bool NextRun();
  // Params := the next line of the input file; a read failure stops the batch run.
  void ReadParams();
  bool IsLastRun() const;
  // Appends the record of the present run ("[n]", "params=...", the result text) when the batch
  // is under way and has an output file. Each line reaches the file at once.
  void WriteResult(std::string_view resultText);
  // Appends the record of any run, written in one piece; nothing without an open output file.
  void WriteRecord(std::int32_t runIndex, std::string_view params, std::string_view resultText);
  // Closes both files; RunIndex becomes RunCount. Does nothing while inactive.
  void Stop();

  bool ClearOutFile() const { return FClearOutFile; }
  std::int32_t RunIndex() const { return FRunIndex; }
  bool Enabled() const { return FEnabled; }
  bool ExitAtEnd() const { return FExitAtEnd; }
  const std::string& InFileName() const { return FInFileName; }
  bool Active() const { return FActive; }
  const std::string& OutFileName() const { return FOutFileName; }
  std::int32_t RunCount() const { return FRunCount; }
  const std::string& Params() const { return FParams; }

  // Lines for the console (sender first), called only when set.
  std::function<void(TBatchRun* sender, const std::string& text)> OnLog;

private:
  void CutPartialRecord();
  bool FClearOutFile = false;
  std::int32_t FRunIndex = 0;
  bool FEnabled = false;
  bool FExitAtEnd = false;
  std::unique_ptr<TInputFile> FInFile;
  std::string FInFileName;
  bool FActive = false;
  std::unique_ptr<TOutputFile> FOutFile;
  std::string FOutFileName;
  std::int32_t FRunCount = 0;
  std::string FParams;
  std::optional<std::string> FFixedParams;
  std::string FDefinitionFileName;
  std::int32_t FFirstRun = 1;
  std::int32_t FLastRun = 0;
  std::int32_t FLayouts = 0;
};

} // namespace zelka
