/*
 * Splits a command line into the program name, plain parameters and switches. ParseArguments joins
 * the arguments into one text, quoting what the scan would otherwise split, and hands it to Parse.
 * Parse walks the text character by character and files each finished token as a word or through
 * StoreSwitch. Switches are kept as "name=value" texts in one list, and storing and lookup both go
 * through FindSwitch, which ignores letter case.
 */
#include "CommandLine.h"
#include "Text.h"

#include "SimErrors.h"

#include <algorithm>

namespace zelka {
namespace {

using text::SameTextIgnoringCase;

} // namespace

int TCommandLine::FindSwitch(std::string_view name) const {
  for (std::size_t i = 0; i < FSwitches.size(); ++i) {
    const std::string_view entry = FSwitches[i];
    if (SameTextIgnoringCase(entry.substr(0, entry.find('=')), name)) return static_cast<int>(i);
  }
  return -1;
}

// An empty value removes the switch, so a stored entry has a value and SwitchValue gives an empty
// text just for an absent switch. A repeated switch replaces the earlier entry at its old place.
void TCommandLine::StoreSwitch(const std::string& name, const std::string& value) {
  const int index = FindSwitch(name);
  if (value.empty()) {
    if (index >= 0) FSwitches.erase(FSwitches.begin() + index);
    return;
  }
  std::string entry = name + "=" + value;
  if (index >= 0)
    FSwitches[static_cast<std::size_t>(index)] = std::move(entry);
  else
    FSwitches.push_back(std::move(entry));
}

bool TCommandLine::HasSwitch(std::string_view name) const { return FindSwitch(name) >= 0; }

std::string TCommandLine::SwitchValue(std::string_view name) const {
  const int index = FindSwitch(name);
  if (index < 0) return {};
  const std::string& entry = FSwitches[static_cast<std::size_t>(index)];
  // Cut at the first "=", since the value may hold more: "track=runs/run=1.xml" gives
  // "runs/run=1.xml".
  return entry.substr(entry.find('=') + 1);
}

void TCommandLine::Parse(std::string_view text, bool firstIsProgram) {
  FParams.clear();
  FSwitches.clear();
  std::string token, switchName;
  // At most one of inWord, inSwitchName and inSwitchValue is set at a time; inQuotes is
  // independent of them.
  bool inQuotes = false, inWord = false, inSwitchName = false, inSwitchValue = false, doublePrefix = false;

  auto deliverWord = [&] {
    if (firstIsProgram) {
      FProgramName = token;
      firstIsProgram = false;
    } else {
      FParams.push_back(token);
    }
  };

  for (const char c : text) {
    if (c == ' ') {
      if (inQuotes) {
        token += c;
      } else if (inSwitchValue) {
        StoreSwitch(switchName, token);
        token.clear();
        switchName.clear();
        inSwitchValue = false;
      } else if (inSwitchName) {
        switchName = token;
        // A switch without "=" counts as set, with the value 1.
        StoreSwitch(switchName, "1");
        inSwitchName = false;
        token.clear();
        switchName.clear();
      } else if (inWord) {
        deliverWord();
        inWord = false;
        token.clear();
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
      if (!inQuotes) {
        if (inWord) {
          if (!token.empty()) deliverWord();
          inWord = false;
        } else if (inSwitchValue) {
          // The closing quote finishes the value without waiting for a blank: --log="a b" stores
          // "a b" under log.
          StoreSwitch(switchName, token);
          switchName.clear();
          inSwitchValue = false;
        }
      }
      // Without this the text just filed would become the start of the next token.
      token.clear();
    } else if (c == FSwitchChar) {
      if (inQuotes || inWord || inSwitchValue) {
        // A hyphen inside a plain word or a switch value is part of it: run-1.sdf stays run-1.sdf.
        token += c;
      } else if (inSwitchName) {
        doublePrefix = true;
      } else {
        inSwitchName = true;
        doublePrefix = false;
        switchName.clear();
      }
    } else if (c == '=') {
      // Just the double prefix takes a value: --log=x is split here, while -log=x is refused
      // below.
      if (inSwitchName && doublePrefix) {
        switchName = token;
        inSwitchName = false;
        inSwitchValue = true;
        token.clear();
      } else if (inSwitchName) {
        throw Error<ECommandLine>(msg::InvalidSwitch, "=");
      } else if (inQuotes || inSwitchValue) {
        // A value keeps its own "=": --track=runs/run=1.xml.
        token += c;
      } else {
        throw Error<ECommandLine>(msg::UnexpectedChar, '=');
      }
    } else {
      token += c;
      if (!inWord && !inSwitchName && !inSwitchValue) inWord = true;
    }
  }

  // The end of the text closes the last token as a blank would.
  if (!token.empty()) {
    if (inWord)
      deliverWord();
    else if (inSwitchValue)
      StoreSwitch(switchName, token);
    else if (inSwitchName)
      StoreSwitch(token, "1");
  }
}

// Writes an argument so that Parse reads it back as one token. A plain a=b needs the quotes as
// well, because Parse refuses "=" in an unquoted word.
std::string QuoteArgument(std::string_view arg) {
  const bool needsQuotes = arg.empty() || arg.find_first_of(" =\"") != std::string_view::npos;
  if (!arg.starts_with('-')) {
    if (!needsQuotes) return std::string(arg);
    std::string quoted = "\"";
    for (const char c : arg)
      if (c != '"') quoted += c; // a quote cannot be escaped on this command line
    return quoted + "\"";
  }
  // A switch: quote only its value, so "--log=a b" keeps its blank.
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos || arg.substr(eq + 1).find_first_of(" \"") == std::string_view::npos)
    return std::string(arg);
  std::string quoted(arg.substr(0, eq + 1));
  quoted += '"';
  for (const char c : arg.substr(eq + 1))
    if (c != '"') quoted += c;
  return quoted + "\"";
}

void TCommandLine::ParseArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    // An empty or blank argument (a script's unset variable) would vanish from the parse and
    // leave the program running on its defaults.
    const std::string_view arg = argv[i];
    // The program name at index 0 is exempt; the error carries the argument's index.
    if (i > 0 && arg.find_first_not_of(" \t\r\n") == std::string_view::npos)
      throw Error<ECommandLine>(msg::EmptyArgument, i);
    if (i > 0) text += ' ';
    text += QuoteArgument(argv[i]);
  }
  Parse(text, true);
}

} // namespace zelka
