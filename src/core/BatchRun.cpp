#include "BatchRun.h"

#include "DefinitionFiles.h"
#include "SimErrors.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace zelka {
namespace {

constexpr std::string_view BatchSection = "batchrun";

bool FileExists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

TBatchRun::TBatchRun() = default;
TBatchRun::~TBatchRun() = default;

void TBatchRun::LoadFromFile(const std::string& path) {
  if (!FileExists(path)) throw Error<ERobot>(msg::FileNotFound, path);
  const TDefinitionFile file(path);
  LoadFromDefinition(file);
}

void TBatchRun::LoadFromDefinition(const TDefinitionFile& file) {
  FEnabled = file.ReadBool(BatchSection, "enabled", false);
  SetRunCount(file.ReadInteger(BatchSection, "runcount", 1));
  SetInFileName(file.ReadString(BatchSection, "infile", ""));
  SetOutFileName(file.ReadString(BatchSection, "outfile", ""));
  FClearOutFile = file.ReadBool(BatchSection, "clearoutfile", true);
  FExitAtEnd = file.ReadBool(BatchSection, "exitatend", false);
}

void TBatchRun::SetRunCount(std::int32_t count) {
  FRunCount = count;
  // No run to play: a negative count would otherwise never reach its last run.
  if (count < 1) FEnabled = false;
}

void TBatchRun::SetRunRange(std::int32_t first, std::int32_t last) {
  FFirstRun = std::max(first, 1);
  FLastRun = std::max(last, 0);
}

std::int32_t TBatchRun::LastRunIndex() const { return FLastRun > 0 ? std::min(FLastRun, FRunCount) : FRunCount; }

void TBatchRun::SetInFileName(const std::string& name) {
  if (name.empty()) return;
  if (!FileExists(name)) throw Error<EBatchRun>(msg::FileNotFound, name);
  FInFileName = name;
}

void TBatchRun::SetOutFileName(const std::string& name) { FOutFileName = name; }

void TBatchRun::Start() {
  if (!FEnabled || FActive) return;
  Reset();
  try {
    FOutFile.reset();
    if (!FOutFileName.empty()) FOutFile = std::make_unique<TOutputFile>(FOutFileName, !FClearOutFile);
    FInFile.reset();
    FInFile = std::make_unique<TInputFile>(FInFileName);
  } catch (...) {
    // Nothing stays open of a batch that did not start.
    FOutFile.reset();
    FInFile.reset();
    throw;
  }
  FRunIndex = 0;
  FActive = true;
  // The lines of the runs before the range are read and passed over.
  while (FRunIndex + 1 < FFirstRun && FActive) {
    ReadParams();
    ++FRunIndex;
  }
  if (FActive) NextRun();
}

void TBatchRun::Assign(std::int32_t runIndex, std::string params) {
  FInFile.reset();
  FOutFile.reset();
  FRunIndex = runIndex;
  FParams = std::move(params);
  FActive = true;
}

void TBatchRun::Reset() {
  if (FInFile) FInFile->Seek(0, TSeekOrigin::soBeginning);
  FRunIndex = 1;
}

bool TBatchRun::NextRun() {
  if (FRunIndex >= LastRunIndex()) return false;
  ReadParams();
  // A read failure stopped the batch: there is no next run.
  if (!FActive) return false;
  ++FRunIndex;
  return true;
}

void TBatchRun::ReadParams() {
  FParams.clear();
  if (!FInFile) return;
  try {
    FParams = FInFile->ReadLine();
  } catch (const std::runtime_error&) {
    Stop();
  }
}

bool TBatchRun::IsLastRun() const { return !FEnabled || FRunIndex >= LastRunIndex(); }

void TBatchRun::WriteResult(std::string_view resultText) {
  if (!FEnabled || !FActive) return;
  WriteRecord(FRunIndex, FParams, resultText);
}

void TBatchRun::WriteRecord(std::int32_t runIndex, std::string_view params, std::string_view resultText) {
  if (!FOutFile) return;
  // One write per record, so that a process killed mid-batch never leaves half a record.
  FOutFile->WriteLine(fmt::format("[{}]\r\nparams={}\r\n{}", runIndex, params, resultText));
}

void TBatchRun::Stop() {
  if (!FActive) return;
  FInFile.reset();
  FOutFile.reset();
  FRunIndex = FRunCount;
  FActive = false;
}

} // namespace zelka
