// The batch parameter reader: the lines of a parameter file, read back, are the file's bytes cut
// at its line ends (CR LF, LF, CR; a zero byte ends a line and stays in it). Also the grid
// parser of parameter files written from ranges, on the same text.
#include "zelka/core/FileClasses.h"
#include "FuzzSupport.h"
#include "zelka/core/ParameterGrid.h"

using namespace zelka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  static const std::string path = fuzz::ScratchFile(".params");
  fuzz::WriteFile(path, bytes);
  TInputFile file(path);
  std::size_t at = 0;
  while (!file.AtEnd()) {
    const std::string line = file.ReadLine();
    if (bytes.substr(at, line.size()) != line) fuzz::Fail("line at " + std::to_string(at));
    at += line.size();
    if (!line.empty() && line.back() == '\0') continue; // a zero byte ends the line and stays in it
    if (at < bytes.size() && bytes[at] == '\n') {
      ++at;
    } else if (at < bytes.size() && bytes[at] == '\r') {
      ++at;
      if (at < bytes.size() && bytes[at] == '\n') ++at;
    } else if (at < bytes.size()) {
      fuzz::Fail("line not ended at " + std::to_string(at));
    }
  }
  if (at != bytes.size()) fuzz::Fail("bytes left unread: " + std::to_string(bytes.size() - at));

  try {
    const TParameterGrid grid(bytes);
    if (grid.Size() <= 1000) {
      const std::vector<std::string> lines = grid.Lines();
      if (lines.size() != grid.Size()) fuzz::Fail("grid size");
      for (std::uint64_t i = 0; i < grid.Size(); ++i)
        if (grid.Line(i) != lines[i]) fuzz::Fail("grid line");
      if (grid.Sample(grid.Size() / 2 + 1, 7).size() != grid.Size() / 2 + 1) fuzz::Fail("grid sample");
    }
  } catch (const EParameterGrid&) {
  }
  return 0;
}
