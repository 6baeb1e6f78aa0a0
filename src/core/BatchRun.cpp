#include "BatchRun.h"
#include "Text.h"

#include "DefinitionFiles.h"
#include "DefinitionKeys.h"
#include "SimErrors.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zelka {
namespace {

// The smallest unit the system writes whole (the smallest page of the machines we run on).
constexpr std::int64_t PageSize = 4096;

// Where a record cut short by a kill starts: a zero byte at the start of the file or just after
// a line end (a whole record has none there), else -1.
std::int64_t PartialRecordStart(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  std::int64_t start = -1, offset = 0;
  char previous = '\n';
  std::array<char, 65536> buffer;
  for (std::size_t n; (n = file.Read(buffer.data(), buffer.size())) > 0; offset += static_cast<std::int64_t>(n)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\0' && previous == '\n') start = offset + static_cast<std::int64_t>(i);
      previous = buffer[i];
    }
  }
  return start;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

using text::IsLineBlank;

} // namespace

std::int32_t ParameterLineCount(const std::string& fileName) {
  TInputFile file(fileName);
  std::int32_t count = 0;
  for (; count < std::numeric_limits<std::int32_t>::max() && !file.AtEnd(); ++count) file.ReadLine();
  return count;
}

std::string ParameterLineProblem(std::string_view line) {
  std::vector<std::string_view> others;
  bool brokenPair = false;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && IsLineBlank(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !IsLineBlank(line[end])) ++end;
    const std::string_view word = line.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos && eq > 0 && eq + 1 < word.size()) continue;
    others.push_back(word);
    // "=", "=0.5" or "speed=": a pair cut apart by a blank.
    if (eq != std::string_view::npos) brokenPair = true;
  }
  if (others.empty() && line.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return "an empty parameter line: its run gets no parameters";
  if (!brokenPair) return {};
  std::string words;
  for (const std::string_view word : others) words += fmt::format("{}\"{}\"", words.empty() ? "" : ", ", word);
  return fmt::format("{} {} no key=value word{}: write each pair without blanks around \"=\" (speed=0.5)", words,
                     others.size() == 1 ? "is" : "are", others.size() == 1 ? "" : "s");
}

std::optional<std::int32_t> ParseLayouts(std::string_view text) {
  const std::optional<std::int32_t> value = ParseInteger(text);
  if (!value || *value < 0 || *value > MaxLayouts) return std::nullopt;
  return value;
}

TBatchRun::TBatchRun() = default;
TBatchRun::~TBatchRun() = default;

void TBatchRun::LoadFromFile(const std::string& path) {
  if (!FileExists(path)) throw Error<ERobot>(msg::FileNotFound, path);
  const TDefinitionFile file(path);
  LoadFromDefinition(file);
}

void TBatchRun::Configure(const TBatchConfig& config) {
  FEnabled = config.Enabled;
  SetRunCount(config.RunCount);
  SetInFileName(config.InFile);
  SetOutFileName(config.OutFile);
  FClearOutFile = config.ClearOutFile;
  FExitAtEnd = config.ExitAtEnd;
  if (!config.Layouts)
    throw Error<EBatchRun>(msg::InvalidLayouts, "[batchrun] layouts", config.LayoutsWritten, MaxLayouts);
  FLayouts = *config.Layouts;
  FDefinitionFileName = config.DefinitionFile;
  CheckFiles();
}

void TBatchRun::CheckFiles() const {
  if (!FEnabled || FOutFileName.empty()) return;
  const auto same = [](const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) return true;
    // An output file that does not exist yet can only be named like the other.
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) && !error;
  };
  if (same(FOutFileName, FInFileName)) throw Error<EBatchRun>(msg::BatchOutputIsInput, FOutFileName);
  if (same(FOutFileName, FDefinitionFileName)) throw Error<EBatchRun>(msg::BatchOutputIsDefinition, FOutFileName);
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
  CheckFiles();
  Reset();
  try {
    FOutFile.reset();
    if (!FOutFileName.empty()) FOutFile = std::make_unique<TOutputFile>(FOutFileName, !FClearOutFile);
    if (FOutFile && !FClearOutFile) CutPartialRecord();
    FInFile.reset();
    if (!FFixedParams) FInFile = std::make_unique<TInputFile>(FInFileName);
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

void TBatchRun::CutPartialRecord() {
  const std::int64_t start = PartialRecordStart(FOutFileName);
  if (start < 0) return;
  const std::int64_t size = FOutFile->Size();
  FOutFile->Truncate(start);
  FOutFile->Seek(start, TSeekOrigin::soBeginning);
  if (OnLog)
    OnLog(this, fmt::format("Partial record removed from the end of {} ({} bytes): a batch was stopped while writing it",
                            FOutFileName, size - start));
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

std::string TBatchRun::ParamsOfRun(std::int32_t run) const {
  if (FFixedParams) return *FFixedParams;
  TInputFile file(FInFileName);
  std::string line;
  for (std::int32_t i = 1; i <= run; ++i) line = file.ReadLine();
  return line;
}

void TBatchRun::ReadParams() {
  FParams.clear();
  if (FFixedParams) {
    FParams = *FFixedParams;
    return;
  }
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
  // A process killed while it writes must not leave half a record that looks whole. The system
  // writes one page of a file whole, kill or not: a record within one page goes in one write.
  // A longer one goes from its second byte on, then its first byte ("["): a record cut short
  // starts with a zero byte, which the next batch appending to the file finds and cuts off. A
  // record that cannot be written whole (a full disk) is taken back before the error goes on.
  const std::int64_t size = FOutFile->Size();
  const std::string record = fmt::format("[{}]\r\nparams={}\r\n{}\r\n", runIndex, params, resultText);
  try {
    if (size % PageSize + static_cast<std::int64_t>(record.size()) <= PageSize) {
      FOutFile->WriteAt(size, record.data(), record.size());
    } else {
      FOutFile->WriteAt(size + 1, record.data() + 1, record.size() - 1);
      FOutFile->WriteAt(size, record.data(), 1);
    }
  } catch (const std::exception&) {
    try {
      FOutFile->Truncate(size);
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TBatchRun::Stop() {
  if (!FActive) return;
  FInFile.reset();
  FOutFile.reset();
  FRunIndex = FRunCount;
  FActive = false;
}

} // namespace zelka
