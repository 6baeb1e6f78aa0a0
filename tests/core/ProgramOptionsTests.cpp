/*
 * Checks how a command line turns into options, or into a usage error. Most tests call
 * ParseProgramOptions inside the test process; Read folds its result into one comparable value, so
 * that a single table of expectations can serve both the headless runner and the desktop program.
 * Other tests walk the switch table itself and the help text made from it. The last test starts
 * the built programs and compares their exit status and output, which covers the way from the
 * parser to the user.
 */
#include "zelka/core/BatchSwitches.h"
#include "zelka/core/ProgramOptions.h"

#include "RunnerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelka {
namespace {

using ::testing::HasSubstr;

// What a program makes of a command line: the seed and the switches it reads, or the usage error.
struct TReading {
  // Empty when no seed was given and also when reading failed; Error tells the two apart.
  std::optional<std::uint64_t> Seed;
  bool No3D = false, Version = false;
  std::string Error;
  // Compares all members, so a row that expects an error also demands that no seed or flag was
  // set.
  bool operator==(const TReading&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both readings
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TReading& r) {
  return out << "seed " << (r.Seed ? std::to_string(*r.Seed) : "none") << ", no3D " << r.No3D << ", version "
             << r.Version << ", error \"" << r.Error << "\"";
}

// Puts a program name in front, as argument 0, so the first of the words is argument 1. An EUsage
// from either call ends the reading, and fields not yet assigned keep their defaults.
TReading Read(TProgram program, const std::vector<std::string>& words) {
  std::vector<std::string> arguments{"program"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  TReading reading;
  try {
    const TProgramOptions options = ParseProgramOptions(program, arguments);
    reading.Seed = ReadRunSwitches(options).Seed;
    reading.No3D = options.Has("no3D");
    reading.Version = options.Has("version");
  } catch (const EUsage& e) {
    reading.Error = e.what();
  }
  return reading;
}

// The headless runner and the desktop program read a shared switch alike.
TEST(ProgramOptions, SharedSwitchesReadAlikeInEveryProgram) {
  // The rows fix the spelling rules: letter case and inner dashes of a name don't count, the last
  // of two seeds wins, and "=" is accepted only after a double dash. 18446744073709551615 is the
  // largest 64-bit unsigned value, so the upper end of the seed range must get through.
  const struct {
    std::vector<std::string> Words;
    TReading Expected;
  } cases[] = {
      {{"a.sdf", "--seed=7"}, {7, false, false, ""}},
      {{"--seed", "7", "a.sdf"}, {7, false, false, ""}},
      {{"--SEED=18446744073709551615"}, {18446744073709551615ULL, false, false, ""}},
      {{"-No-3D", "--Seed=3", "--seed=4"}, {4, true, false, ""}},
      {{"--version"}, {std::nullopt, false, true, ""}},
      {{"--seed=12a"}, {std::nullopt, false, false, "Invalid seed : 12a"}},
      {{"--seed=-1"}, {std::nullopt, false, false, "Invalid seed : -1"}},
      {{"a.sdf", "-fast"}, {std::nullopt, false, false, "Unknown switch : fast"}},
      {{"-seed=5"}, {std::nullopt, false, false, "Invalid switch : ="}},
      {{"--seed"}, {std::nullopt, false, false, "--seed needs a value"}},
      {{"-no3D=1"}, {std::nullopt, false, false, "Invalid switch : ="}},
      {{"--no3D=1"}, {std::nullopt, false, false, "-no3D takes no value"}},
      {{"a.sdf", " "}, {std::nullopt, false, false, "Empty argument : argument 2 is empty or blank"}},
      {{"--runs=0"}, {std::nullopt, false, false, "Invalid value for --runs : 0"}},
  };
  for (const auto& c : cases) {
    const std::string line = ::testing::PrintToString(c.Words);
    EXPECT_EQ(Read(pgRun, c.Words), c.Expected) << "zelka-run " << line;
    EXPECT_EQ(Read(pgDesktop, c.Words), c.Expected) << "zelka " << line;
  }
}

TEST(ProgramOptions, ValuesParametersAndWhereEachSwitchWasGiven) {
  // A switch that needs a value takes the next word even if it starts with a dash, only the first
  // "=" splits name from value, and a lone "-" is a parameter.
  const TProgramOptions options =
      ParseProgramOptions(pgRun, std::vector<std::string>{"zelka-run", "--out", "-dash-.txt", "a-1.sdf", "--track=r=1.xml",
                                                           "--Run-Timeout=2", "-"});
  EXPECT_EQ(options.Value("out"), "-dash-.txt");
  EXPECT_EQ(options.Value("track"), "r=1.xml");
  EXPECT_EQ(options.Value("runtimeout"), "2");
  EXPECT_EQ(options.Value("seed"), "");
  EXPECT_FALSE(options.Has("seed"));
  EXPECT_EQ(options.Params, (std::vector<std::string>{"a-1.sdf", "-"}));
  // First is an index into the arguments with the program name at 0. "--out" stands at 1 and uses
  // the word after it, so Count is 2; "--Run-Timeout=2" stands at 5 and carries its value, so
  // Count is 1.
  ASSERT_EQ(options.Given.size(), 3U);
  EXPECT_EQ(options.Given[0].Key, "out");
  EXPECT_EQ(options.Given[0].First, 1);
  EXPECT_EQ(options.Given[0].Count, 2);
  EXPECT_EQ(options.Given[2].Key, "runtimeout");
  EXPECT_EQ(options.Given[2].First, 5);
  EXPECT_EQ(options.Given[2].Count, 1);
}

// A program takes only its own switches, and at most one row of a name.
TEST(ProgramOptions, EachProgramHasItsOwnSwitchesOnce) {
  EXPECT_THROW(ParseProgramOptions(pgPlot, std::vector<std::string>{"zelka-plot", "--seed=1"}), EUsage);
  EXPECT_THROW(ParseProgramOptions(pgRun, std::vector<std::string>{"zelka-run", "--wheels"}), EUsage);
  EXPECT_EQ(ParseProgramOptions(pgPlot, std::vector<std::string>{"zelka-plot", "-o", "x.png"}).Value("output"), "x.png");
  for (const TProgram program : {pgRun, pgDesktop, pgRender, pgPlot, pgKeyRef}) {
    std::vector<std::string> keys;
    for (const TSwitch& s : ProgramSwitches()) {
      // Programs is a bit mask. Rows for different programs may share a name; only a clash within
      // one program is an error.
      if ((s.Programs & program) == 0) continue;
      keys.push_back(SwitchKey(s.Name));
      if (!s.Alias.empty()) keys.push_back(SwitchKey(s.Alias));
    }
    // adjacent_find compares neighbours only, so equal keys must be sorted next to each other
    // first.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "program " << program;
  }
}

TEST(ProgramOptions, HelpLinesFromTheTable) {
  // Indent 2, text column 19: "--seed=N" ends at column 10 and is padded with nine spaces, while
  // "--new-controller=DIR" ends at 22, past the column.
  const std::string help = SwitchHelp(pgRun, 2, 19);
  EXPECT_THAT(help, HasSubstr("  --seed=N         seed of the random layouts"));
  EXPECT_THAT(help, HasSubstr("  -quiet           no console log"));
  // A name that reaches the text's column puts the text on the next line; further lines align.
  EXPECT_THAT(help, HasSubstr("  --new-controller=DIR\n                   write a controller plugin project"));
  EXPECT_THAT(help, HasSubstr("obstacles and noise of layout k drawn from the seed and k alone); 0: off\n"));
  EXPECT_THAT(help, ::testing::Not(HasSubstr("--wheels")));
  EXPECT_THAT(SwitchHelp(pgPlot, 2, 26), HasSubstr("  -o, --output FILE       the picture to write"));
  EXPECT_THAT(SwitchHelp(pgPlot, 6, 26, "track"), HasSubstr("      --tick SECONDS      seconds between ticks"));
}

// The programs themselves: the same command line ends alike, before any window opens.
class ProgramsAgree : public testing_support::RunnerProcess {};

TEST_F(ProgramsAgree, OnAMalformedCommandLineAndTheVersion) {
  const std::string desktop = std::string(ZELKA_BIN_DIR) + "/zelka";
  // A build without the desktop program skips the test instead of failing it.
  if (!std::filesystem::exists(desktop)) GTEST_SKIP() << "the desktop program is not built";
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Says; // after "PROGRAM: " on standard error; for 0 after "PROGRAM " on standard output
  } cases[] = {
      {{"a.sdf", "--seed=12a"}, 2, "Invalid seed : 12a\nusage: "},
      {{"a.sdf", "--SEED", "x"}, 2, "Invalid seed : x\nusage: "},
      {{"a.sdf", "-fast"}, 2, "Unknown switch : fast\nusage: "},
      {{"a.sdf", "--layouts=-1"}, 2, "Invalid value for --layouts : -1"},
      {{"--Version"}, 0, ZELKA_VERSION "\n"},
  };
  for (const auto& c : cases) {
    for (const std::string& program : {testing_support::Program, desktop}) {
      // Messages start with the bare file name of the program, not with the path it was started
      // by.
      const std::string name = std::filesystem::path(program).filename().string();
      const std::string line = name + " " + ::testing::PrintToString(c.Args);
      EXPECT_EQ(Run(c.Args, program), c.Status) << line << ": " << Err();
      // The version must be the whole output, while an error is only searched for, since the usage
      // text follows it.
      if (c.Status == 0)
        EXPECT_EQ(Out(), name + " " + c.Says) << line;
      else
        EXPECT_THAT(Err(), HasSubstr(name + ": " + c.Says)) << line;
    }
  }
}

} // namespace
} // namespace zelka
