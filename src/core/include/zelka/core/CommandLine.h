// Splits a command line into the program's path, plain parameters and switches.
//
// Words are separated by blanks; double quotes group a word that holds blanks, "-" or "=" and are
// not part of it. A word of one "-" and a name is a switch with value "1"; "--name=value" is a
// switch with that value (the value may be quoted, and may hold "="). "=" is allowed only in a
// switch value and inside quotes.
// Switch names ignore letter case; a "-" inside a switch name is dropped (-no-3D is no3D).
#pragma once

#include "ProgramOptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TCommandLine {
public:
  // Parses Text; with firstIsProgram the first plain word is the program's path. Raises
  // ECommandLine at the first malformed character; what was stored before stays.
  void Parse(std::string_view text, bool firstIsProgram);
  // Parses a process's argument vector: argv[0] is the program, every argument one word. An
  // empty or blank argument raises ECommandLine.
  void ParseArguments(int argc, const char* const* argv);

  int ParamCount() const { return static_cast<int>(FParams.size()); }
  // The parameter at a 0-based index; std::out_of_range outside the list.
  const std::string& Params(int index) const { return FParams.at(static_cast<std::size_t>(index)); }
  bool HasSwitch(std::string_view name) const;
  // The value of a switch ("1" for a switch given without value); empty when absent.
  std::string SwitchValue(std::string_view name) const;

  const std::string& ProgramName() const { return FProgramName; }
  const std::vector<std::string>& Switches() const { return FSwitches; }
  char SwitchChar() const { return FSwitchChar; }

private:
  void StoreSwitch(const std::string& name, const std::string& value);
  int FindSwitch(std::string_view name) const;

  std::vector<std::string> FParams;
  std::string FProgramName;
  char FSwitchChar = '-';
  std::vector<std::string> FSwitches; // "name=value"
};

// Quotes one process argument so that Parse reads it back as the same single word.
std::string QuoteArgument(std::string_view arg);

} // namespace zelka
