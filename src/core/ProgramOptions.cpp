/*
 * One table of switches drives both the parsing of command lines and the help text of several
 * programs. ParseProgramOptions looks up each switch in the rows of the calling program and stores
 * its value under a normalised key, while plain words go to Params in the order given. SwitchHelp
 * formats the same rows, so a switch is added or changed in one place. RunTool wraps a console
 * tool: it parses, answers help and version itself, hands the options to the tool's body and turns
 * exceptions into exit codes. A command line that cannot be accepted is reported by throwing
 * EUsage.
 */
#include "ProgramOptions.h"
#include "Text.h"

#include "SimErrors.h"

#include <fmt/format.h>

#include <cstdio>

namespace zelka {
namespace {

using enum TSwitchKind;

constexpr unsigned pgRuns = pgRun | pgDesktop | pgRender;   // the programs that play a batch's run
// Each program is a bit, so that one row can serve several programs and a lookup tests its
// Programs field with a bitwise and.
constexpr unsigned pgWindows = pgDesktop | pgRender | pgPlot; // the programs built on Qt's application
constexpr unsigned pgAll = pgRun | pgDesktop | pgRender | pgPlot | pgKeyRef;

// clang-format off
constexpr TSwitch Switches[] = {
  // The headless runner's switches, in the order of its help; the desktop program and
  // zelka-render read --seed and the batch's switches alike.
  {"--seed", skValue, pgRun | pgDesktop, "N", "seed of the random layouts and start poses (0 .. 18446744073709551615)"},
  {"--seed", skValue, pgRender, "N", ""},
  {"--track", skValue, pgRun, "FILE", "record the robot's track to FILE (XML)"},
  {"-quiet", skFlag, pgRun, "", "no console log, no progress line and no definition findings on standard error"},
  {"--params", skValue, pgRun, "FILE", "batch parameter lines from FILE (turns the batch run on; without --runcount\n"
                                       "every line is a run)"},
  {"--params", skValue, pgDesktop, "FILE", "as for zelka-run: the batch's parameter file"},
  {"--params", skValue, pgRender, "FILE", ""},
  {"--out", skValue, pgRun, "FILE", "batch results to FILE (turns the batch run on); with --grid: the grid's lines;\n"
                                     "with --merge: the merged result file"},
  {"--runcount", skValue, pgRun, "N", "number of batch runs (turns the batch run on)"},
  {"--runcount", skValue, pgDesktop, "N", "as for zelka-run: the batch's number of runs"},
  {"--runcount", skValue, pgRender, "N", ""},
  {"--runs", skValue, pgRun, "A-B", "play only runs A to B of the batch, with the whole batch's seeds"},
  {"--runs", skValue, pgDesktop, "K", "replay run K of the batch in the 3D view exactly as \"zelka-run --runs=K\" plays it\n"
                                      "(the same --seed, --params, --runcount and --layouts), with the timeline under the view"},
  {"--runs", skValue, pgRender, "K", ""},
  {"--jobs", skValue, pgRun, "N", "play the batch runs in N worker processes (0: one per processor)"},
  {"--run-timeout", skValue, pgRun, "S", "with --jobs: a run taking longer than S seconds fails"},
  {"--csv", skValue, pgRun, "FILE", "a table of every run and match to FILE"},
  {"--layouts", skValue, pgRun, "K", "paired layouts: every run plays the same K matches (start poses, random\n"
                                     "obstacles and noise of layout k drawn from the seed and k alone); 0: off"},
  {"--layouts", skValue, pgDesktop, "K", "paired layouts: every run plays the same K matches (as [batchrun] layouts)"},
  {"--layouts", skValue, pgRender, "K", ""},
  {"--grid", skValue, pgRun, "\"...\"", "write the parameter lines of a grid (KEY=START:STOP:STEP, KEY=A,B,C) and play nothing"},
  {"--random", skValue, pgRun, "N", "with --grid: N lines drawn at random from the grid"},
  {"--check", skFlag, pgRun, "", "check the definition and print what the loader would take silently (unknown\n"
                                 "names, malformed values, missing sections or files...), one line each; play nothing"},
  {"--new-controller", skValue, pgRun, "DIR", "write a controller plugin project to start from into DIR, named after the\n"
                                              "folder: NAME.c, CMakeLists.txt (find_package(Zelka)) and NAME.sdf, a definition\n"
                                              "that plays it; play nothing"},
  {"--merge", skFlag, pgRun, "", "join the slices of a batch played with --runs (SLICE.txt, with --csv also SLICE.csv,\n"
                                 "given in run order) into the result file --out and the table --csv that one\n"
                                 "sequential batch writes; refused, naming the slice, when runs are missing,\n"
                                 "repeated or out of order or a file is garbled; play nothing"},
  {"-no3D", skFlag, pgRun, "", "accepted for the desktop program's command lines; nothing is drawn here anyway"},
  {"-no3D", skFlag, pgDesktop, "", "start in fast simulation mode, with the 3D view and the displays off"},
  // The desktop program takes a headless runner's command line: what only writes files there
  // means nothing here.
  {"--out", skValue, pgDesktop, "FILE", ""},
  {"--csv", skValue, pgDesktop, "FILE", ""},
  {"--track", skValue, pgDesktop, "FILE", ""},
  {"--jobs", skValue, pgDesktop, "N", ""},
  {"--run-timeout", skValue, pgDesktop, "S", ""},
  {"-quiet", skFlag, pgDesktop, "", ""},
  {"--match", skValue, pgDesktop, "M", "with --runs: replay match M of the run (default 1; with --layouts, layout M)"},
  {"--match", skValue, pgRender, "M", ""},
  {"--results", skValue, pgDesktop, "FILE", "show a sweep table (zelka-run --csv) or a batch result file beside the view"},

  // zelka-render.
  {"-o", skValue, pgRender, "OUT", "OUT.mp4 (or any other video name ffmpeg knows): a video encoded by ffmpeg;\n"
                                   "OUT.png: numbered frames OUT-000000.png, OUT-000001.png ..."},
  {"--out", skValue, pgRender, "OUT", ""},
  {"--path", skFlag, pgRender, "", "draw the robot's path so far"},
  {"--fps", skValue, pgRender, "R", ""},
  {"--camera", skValue, pgRender, "NAME", ""},
  {"--size", skValue, pgRender, "WxH", ""},

  // zelka-plot, by command.
  {"--wheels", skFlag, pgPlot, "", "also the paths of the two wheels (left red, right green)", {}, "track"},
  {"--tick", skValue, pgPlot, "SECONDS", "seconds between ticks (default 10), by the points' time stamps,\n"
                                         "which count simulated time from the match start", {}, "track"},
  {"--cell", skValue, pgPlot, "UNITS", "side of a fine cell in table units (default 2)", {}, "coverage"},
  {"--length", skValue, pgPlot, "UNITS", "body length for the footprint (default: the wheel distance of the file)", {}, "coverage"},
  {"--x", skValue, pgPlot, "KEY", "parameter column along x", {}, "sweep"},
  {"--y", skValue, pgPlot, "KEY", "second parameter column (makes a heat map)", {}, "sweep"},
  {"--value", skValue, pgPlot, "KEY", "result column to plot", {}, "sweep"},
  {"--lowest", skFlag, pgPlot, "", "the best point is the lowest mean (default: the highest)", {}, "sweep"},
  {"--output", skValue, pgPlot, "FILE", "the picture to write: .png or .svg", "-o"},
  {"--size", skValue, pgPlot, "WxH", "picture size in pixels"},

  // zelka-keyref.
  {"--compare", skValue, pgKeyRef, "FILE", "compare FILE with the reference; 1 when it differs"},

  // Every program.
  {"--help", skFlag, pgRun | pgDesktop | pgRender | pgKeyRef, "", "this text"},
  {"--help", skFlag, pgPlot, "", "this text", "-h"},
  {"--version", skFlag, pgAll, "", "the program's version"},

  // Qt's own switches, taken by the toolkit from the programs that open its application.
  {"-platform", skValue, pgWindows, "NAME", ""},
  {"-platformpluginpath", skValue, pgWindows, "PATH", ""},
  {"-platformtheme", skValue, pgWindows, "NAME", ""},
  {"-plugin", skValue, pgWindows, "NAME", ""},
  {"-qwindowgeometry", skValue, pgWindows, "GEOMETRY", ""},
  {"-qwindowicon", skValue, pgWindows, "ICON", ""},
  {"-qwindowtitle", skValue, pgWindows, "TITLE", ""},
  {"-style", skValue, pgWindows, "STYLE", ""},
  {"-stylesheet", skValue, pgWindows, "FILE", ""},
  {"-display", skValue, pgWindows, "DISPLAY", ""},
  {"-geometry", skValue, pgWindows, "GEOMETRY", ""},
  {"-reverse", skFlag, pgWindows, "", ""},
};
// clang-format on

const TSwitch* FindSwitch(TProgram program, const std::string& key) {
  // The first row that fits both the program and the key wins. A name such as --runs may therefore
  // have several rows with different help, as long as no program appears in two of them. Group is
  // not looked at: a zelka-plot switch is found whichever command it is listed under.
  for (const TSwitch& s : Switches)
    if ((s.Programs & program) != 0 && (SwitchKey(s.Name) == key || (!s.Alias.empty() && SwitchKey(s.Alias) == key)))
      return &s;
  // Also the result for a switch that only other programs know, such as --fps asked for by the
  // headless runner.
  return nullptr;
}

} // namespace

std::string_view ZelkaVersion() { return ZELKA_VERSION; }

// The view refers to the constant table, so it stays valid for the whole run of the program.
std::span<const TSwitch> ProgramSwitches() { return Switches; }

// Drops every dash, inner ones too, and lowers ASCII letters: "--Run-Timeout" and "-runtimeout"
// both become "runtimeout". Within one program, names must differ in more than dashes and case, or
// the earlier row of the table hides the later one.
std::string SwitchKey(std::string_view name) {
  std::string key;
  for (const char c : name)
    if (c != '-') key += text::LowerAscii(c);
  return key;
}

// The name may be written with or without dashes, since it is normalised like the stored keys. An
// empty result does not prove that the switch is absent: "--out=" is accepted and gives an empty
// value.
std::string TProgramOptions::Value(std::string_view name) const {
  const auto it = FValues.find(SwitchKey(name));
  return it == FValues.end() ? std::string() : it->second;
}

// Throws at the first word it cannot accept, so a caller never gets half-read options. For the
// headless runner, "zelka-run --seed 7 -quiet a.sdf" gives the value "7" under "seed" and "1"
// under "quiet", and a.sdf in Params. Given then holds seed at index 1 with count 2, and quiet at
// index 3 with count 1.
TProgramOptions ParseProgramOptions(TProgram program, int argc, const char* const* argv) {
  TProgramOptions options;
  // Index 0 is the program's own name and is skipped.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // An empty or blank argument (a script's unset variable) would leave the program running on
    // its defaults.
    if (word.find_first_not_of(" \t\r\n") == std::string_view::npos) throw EUsage(FormatText(msg::EmptyArgument, i));
    // A lone "-" is too short to be a switch and counts as a parameter. Words without a leading
    // dash leave here, before the test for "=", so a parameter may contain that sign.
    if (word.size() < 2 || word[0] != '-') {
      options.Params.emplace_back(word);
      continue;
    }
    const std::size_t eq = word.find('=');
    // A value goes after "--name=": "-name=value" is most likely a mistyped switch.
    if (eq != std::string_view::npos && word[1] != '-') throw EUsage(FormatText(msg::InvalidSwitch, "="));
    // Without "=", eq is npos and substr keeps the whole word.
    std::string_view name = word.substr(0, eq);
    while (name.starts_with('-')) name.remove_prefix(1);
    const std::string key = SwitchKey(name);
    // A word of dashes alone, such as "--", has an empty key and is refused without a lookup.
    const TSwitch* row = key.empty() ? nullptr : FindSwitch(program, key);
    // The message shows the name without its dashes, or the whole word when nothing else is left
    // of it.
    if (!row) throw EUsage(fmt::format("Unknown switch : {}", name.empty() ? word : name));
    // The key comes from the row's main name, not from what was typed: zelka-plot's -o is stored
    // as "output" and its -h as "help", so callers need not know the aliases. The index is taken
    // here, before a separate value moves i on.
    TProgramOptions::TGiven given{SwitchKey(row->Name), i, 1};
    std::string value = "1";
    if (row->Kind == skFlag) {
      // Even "--merge=" is refused, because the test is for the sign and not for a text after it.
      if (eq != std::string_view::npos) throw EUsage(fmt::format("{} takes no value", row->Name));
    } else if (eq != std::string_view::npos) {
      // Only the first "=" separates, so for "--grid=KEY=1:5:1" the value is "KEY=1:5:1".
      value = word.substr(eq + 1);
    } else {
      if (i + 1 >= argc) throw EUsage(fmt::format("{} needs a value", row->Name));
      // The next argument is taken as it stands, even when it starts with a dash. Moving i past it
      // keeps the loop from reading it again as a switch or parameter.
      value = argv[++i];
      given.Count = 2;
    }
    // Set has to come before the push_back, which moves given away and its key with it.
    options.Set(given.Key, std::move(value));
    options.Given.push_back(std::move(given));
  }
  return options;
}

// The first string stands for the program's name and is skipped, as in argv. The pointers refer to
// the caller's strings and are used only during this call.
TProgramOptions ParseProgramOptions(TProgram program, const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back("");
  return ParseProgramOptions(program, static_cast<int>(argv.size()), argv.data());
}

// Lists the program's rows of one group in table order; an empty group selects the rows that have
// none. Rows with an empty help text are accepted by the parser but left out here. Indent and
// column must not be negative, as both become string lengths.
std::string SwitchHelp(TProgram program, int indent, int column, std::string_view group) {
  // Single-dash switches take their value after a blank (-o OUT); the others after "=", except in
  // zelka-plot, whose values all follow a blank.
  const char separator = program == pgPlot ? ' ' : '=';
  std::string text;
  for (const TSwitch& s : Switches) {
    if ((s.Programs & program) == 0 || s.Help.empty() || s.Group != group) continue;
    std::string head(static_cast<std::size_t>(indent), ' ');
    if (!s.Alias.empty()) head += fmt::format("{}, ", s.Alias);
    head += s.Name;
    if (!s.Value.empty()) head += fmt::format("{}{}", s.Name.starts_with("--") ? separator : ' ', s.Value);
    const std::string margin(static_cast<std::size_t>(column), ' ');
    text += head;
    // At least two blanks separate head and text, otherwise the text starts on the next line. With
    // column 20, a head of 18 characters is padded by 2, while one of 19 moves its text down to
    // the margin.
    if (static_cast<int>(head.size()) + 2 > column)
      text += "\n" + margin;
    else
      text += std::string(static_cast<std::size_t>(column) - head.size(), ' ');
    for (std::size_t start = 0;;) {
      const std::size_t end = s.Help.find('\n', start);
      // On the last line end is npos, and substr cuts the oversized length to what remains.
      text += s.Help.substr(start, end - start);
      text += '\n';
      if (end == std::string_view::npos) break;
      text += margin;
      start = end + 1;
    }
  }
  return text;
}

// Parsing comes first, so a wrong switch beside --help ends in the usage error and not in the
// help. The body may throw EUsage too, for what it finds wrong in the options, and gets the same
// message and exit code.
int RunTool(TProgram program, std::string_view name, std::string_view usage, std::string_view help, int argc,
            const char* const* argv, const std::function<int(const TProgramOptions&)>& body) {
  try {
    const TProgramOptions options = ParseProgramOptions(program, argc, argv);
    if (options.Has("help")) {
      // Printed through "{}" so that braces in the help are not read as format fields.
      fmt::print("{}", help);
      return ExitDone;
    }
    if (options.Has("version")) {
      fmt::print("{} {}\n", name, ZelkaVersion());
      return ExitDone;
    }
    return body(options);
  } catch (const EUsage& e) {
    // Flushed first so that output already written appears ahead of the error when both streams go
    // to one place.
    std::fflush(stdout);
    fmt::print(stderr, "{}: {}\n{}", name, e.what(), usage);
    return ExitUsage;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "{}: {}\n", name, e.what());
    return ExitFailed;
  }
}

} // namespace zelka
