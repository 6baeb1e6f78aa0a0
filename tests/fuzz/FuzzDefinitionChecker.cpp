// The definition checker on any file: it reports, never fails, and every finding is a line of
// the file (or the file as a whole).
#include "zelka/core/DefinitionChecker.h"
#include "zelka/core/DefinitionFiles.h"
#include "FuzzSupport.h"

using namespace zelka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  static const std::string path = fuzz::ScratchFile(".sdf");
  fuzz::WriteFile(path, bytes);
  const TIniFile file(path);
  const int lastLine = file.Items().empty() ? 0 : file.Items().back().Line;
  for (const TDefinitionFinding& finding : CheckDefinition(path)) {
    if (finding.Line < 0 || finding.Line > lastLine) fuzz::Fail("finding on line " + std::to_string(finding.Line));
    if (finding.Text.empty()) fuzz::Fail("empty finding");
  }
  return 0;
}
