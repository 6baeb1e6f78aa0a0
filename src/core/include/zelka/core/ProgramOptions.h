// The program option table: every switch of every program (zelka-run, the desktop program,
// zelka-render, zelka-plot, zelka-keyref) declared once with its name, kind and help text, one
// parser that reads a process's arguments into a program's options, the help lines printed from
// the table, and RunTool, the one place where usage errors and exit codes are answered.
//
// The grammar, alike in every program: a word starting with "-" (and more than "-") is a switch;
// its name ignores letter case, leading dashes and dashes inside it (--run-timeout, -runtimeout and
// --RunTimeout are one switch). A switch that takes a value has it after "--name=" or as the next
// word (--seed=7, --seed 7, -o out.png); a flag takes none. Later switches replace earlier ones. Every
// other word is a parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

// A malformed command line or switch value, or one the loaded definition's batch cannot take: the
// programs answer it on standard error with their usage and end with ExitUsage.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Exit statuses shared by every program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// The programs, as bits: a switch row names every program that takes it.
enum TProgram : unsigned {
  pgRun = 1,      // zelka-run
  pgDesktop = 2,  // zelka, the window
  pgRender = 4,   // zelka-render
  pgPlot = 8,     // zelka-plot
  pgKeyRef = 16,  // zelka-keyref
};

enum class TSwitchKind { skFlag, skValue };

struct TSwitch {
  std::string_view Name;  // as the help spells it: "--seed", "-quiet", "--run-timeout"
  TSwitchKind Kind;
  unsigned Programs;      // TProgram bits
  std::string_view Value; // the value's name in the help ("N", "FILE"); empty for a flag
  std::string_view Help;  // its lines; an empty text keeps the switch out of the help
  std::string_view Alias = {}; // a short second name, as the help spells it ("-o", "-h")
  std::string_view Group = {}; // zelka-plot: the command it belongs to; empty: every command
};

// Every switch of every program. A name can have several rows when programs explain it
// differently; a program takes at most one row of a name.
std::span<const TSwitch> ProgramSwitches();

// A switch's name as the parser compares it: lower case, without dashes.
std::string SwitchKey(std::string_view name);

// A program's command line once read: its parameters and the switches given, by key.
class TProgramOptions {
public:
  // Where a switch was given: its key and the argument indices it took (its word, and its value
  // when that was the next word).
  struct TGiven {
    std::string Key;
    int First = 0, Count = 1;
  };

  std::vector<std::string> Params;
  std::vector<TGiven> Given; // in command-line order

  bool Has(std::string_view name) const { return FValues.contains(SwitchKey(name)); }
  // The switch's value ("1" for a flag); empty when it was not given.
  std::string Value(std::string_view name) const;
  void Set(const std::string& key, std::string value) { FValues[key] = std::move(value); }

private:
  std::map<std::string, std::string, std::less<>> FValues;
};

// Reads a process's arguments (argv[0] the program) as `program` takes them. EUsage on an empty
// or blank argument, an unknown switch ("Unknown switch : NAME"), a flag given a value or a value
// switch given none.
TProgramOptions ParseProgramOptions(TProgram program, int argc, const char* const* argv);
TProgramOptions ParseProgramOptions(TProgram program, const std::vector<std::string>& arguments);

// The help lines of a program's switches (of one zelka-plot command group): each starts `indent`
// blanks in, its text at `column`, or on the next line when the name reaches that far.
std::string SwitchHelp(TProgram program, int indent, int column, std::string_view group = {});

// The programs' version, "major.minor.patch".
std::string_view ZelkaVersion();

// What every program's main does around its own work: reads the command line; answers --help
// (`help` on standard output) and --version ("NAME VERSION"); runs `body`. A usage error goes to
// standard error as "NAME: TEXT" followed by `usage` and ends with ExitUsage; any other error as
// "NAME: TEXT" with ExitFailed; otherwise body's status.
int RunTool(TProgram program, std::string_view name, std::string_view usage, std::string_view help, int argc,
            const char* const* argv, const std::function<int(const TProgramOptions&)>& body);

} // namespace zelka
