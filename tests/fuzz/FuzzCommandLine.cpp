// The command-line parser: words separated by zero bytes are a process's arguments. Oracle:
// every argument stays one word, so quoting each and parsing the joined text gives the same
// program, parameters and switches as the argument vector.
#include "zelka/core/CommandLine.h"
#include "FuzzSupport.h"

#include <stdexcept>
#include <vector>

using namespace zelka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  std::vector<std::string> words{"zelka-run"};
  for (std::size_t start = 0; start <= bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    words.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  std::string text;
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
    text += (text.empty() ? "" : " ") + QuoteArgument(word);
  }
  TCommandLine fromArguments;
  try {
    fromArguments.ParseArguments(static_cast<int>(argv.size()), argv.data());
  } catch (const std::runtime_error&) {
    return 0; // refused (an empty argument): nothing to compare
  }
  TCommandLine fromText;
  try {
    fromText.Parse(text, true);
  } catch (const std::runtime_error& e) {
    fuzz::Fail(std::string("the quoted arguments are refused: ") + e.what() + " in " + text);
  }
  if (fromText.ProgramName() != fromArguments.ProgramName()) fuzz::Fail("program name of " + text);
  if (fromText.ParamCount() != fromArguments.ParamCount()) fuzz::Fail("parameter count of " + text);
  for (int i = 0; i < fromText.ParamCount(); ++i)
    if (fromText.Params(i) != fromArguments.Params(i)) fuzz::Fail("parameter of " + text);
  if (fromText.Switches() != fromArguments.Switches()) fuzz::Fail("switches of " + text);
  return 0;
}
