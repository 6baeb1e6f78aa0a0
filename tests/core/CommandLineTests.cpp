/*
 * Pins down how TCommandLine turns text or an argument array into a program name, plain parameters
 * and switches. The table cases and the quoting test go through Parse, which has to split one
 * string itself; ParseArguments gets words that are already split, so spaces and "=" inside them
 * need no quotes. The refusal tests compare exact messages, so rewording an error breaks them.
 */
#include "zelka/core/CommandLine.h"
#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelka;

namespace {

struct ParseCase {
  const char* text;
  std::vector<std::string> params;
  std::vector<std::string> switches;
};

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, SplitsWordsAndSwitches) {
  const ParseCase& c = GetParam();
  TCommandLine cl;
  cl.Parse(c.text, true);
  EXPECT_EQ(cl.ProgramName(), "prog");
  std::vector<std::string> params;
  for (int i = 0; i < cl.ParamCount(); ++i) params.push_back(cl.Params(i));
  EXPECT_EQ(params, c.params);
  EXPECT_EQ(cl.Switches(), c.switches);
}

// Switches are compared as "name=value", and one given without a value holds 1. A hyphen inside a
// switch name is dropped: -no-3D is stored as no3D=1. An empty value followed by another word
// removes the earlier entry, so "--a=5 --a= more" leaves no switch, while the same empty value at
// the end of the text leaves a=5 in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    testing::Values(
        ParseCase{"prog --log=\"a b\" x", {"x"}, {"log=a b"}},
        ParseCase{"prog -no-3D", {}, {"no3D=1"}},
        ParseCase{"prog --a=5 --a= more", {"more"}, {}},
        ParseCase{"prog --a=5 --a=", {}, {"a=5"}},
        ParseCase{"prog \"\"", {}, {}},
        ParseCase{"prog   one    two  ", {"one", "two"}, {}},
        ParseCase{"prog -A -a", {}, {"a=1"}}, // the later spelling replaces the entry
        // Hyphens inside plain words and switch values are kept (everyday file names).
        ParseCase{"prog run-1.sdf", {"run-1.sdf"}, {}},
        ParseCase{"prog run-1.sdf -no3D", {"run-1.sdf"}, {"no3D=1"}},
        ParseCase{"prog --out=run-1.txt x", {"x"}, {"out=run-1.txt"}},
        // A switch value keeps an "=" of its own.
        ParseCase{"prog --track=runs/run=1.xml x", {"x"}, {"track=runs/run=1.xml"}},
        ParseCase{"prog --track=a==b", {}, {"track=a==b"}},
        ParseCase{"prog \"a=b c\"", {"a=b c"}, {}}));

TEST(CommandLine, QuotedProgramPathAndSwitchLookupIgnoringCase) {
  TCommandLine cl;
  cl.Parse("\"C:\\Sim\\prog.exe\" trial.sdf -no3D", true);
  EXPECT_EQ(cl.ProgramName(), "C:\\Sim\\prog.exe");
  ASSERT_EQ(cl.ParamCount(), 1);
  EXPECT_EQ(cl.Params(0), "trial.sdf");
  for (const char* name : {"no3D", "no3d", "NO3D"}) EXPECT_TRUE(cl.HasSwitch(name)) << name;
  EXPECT_FALSE(cl.HasSwitch("quiet"));
  EXPECT_EQ(cl.SwitchValue("NO3D"), "1");
  EXPECT_THROW(cl.Params(1), std::out_of_range);
}

TEST(CommandLine, EqualsSignOutsideItsPlaceIsRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  // After a single hyphen "=" makes the switch invalid, whereas the double-hyphen form takes a
  // value; in an unquoted plain word it is an unexpected character.
  for (const Case& c : {Case{"prog -a=1", "Invalid switch : ="}, Case{"prog x=1", "Unexpected char : ="}}) {
    TCommandLine cl;
    try {
      cl.Parse(c.text, true);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ECommandLine& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(CommandLine, ErrorKeepsWhatWasStoredBefore) {
  TCommandLine cl;
  // Words are stored as they are read and not rolled back: "first" and -q are in place when x=1
  // throws.
  EXPECT_THROW(cl.Parse("prog first -q x=1", true), ECommandLine);
  ASSERT_EQ(cl.ParamCount(), 1);
  EXPECT_EQ(cl.Params(0), "first");
  EXPECT_TRUE(cl.HasSwitch("q"));
}

TEST(CommandLine, ArgumentVectorRoundTrips) {
  const char* argv[] = {"/opt/zelka build/bin/zelka-run", "my track.sdf", "--seed=42", "--track=out dir/t.xml",
                        "-quiet", "a=b"};
  // Unlike in Parse, the unquoted a=b is accepted here as a parameter.
  TCommandLine cl;
  cl.ParseArguments(6, argv);
  EXPECT_EQ(cl.ProgramName(), argv[0]);
  ASSERT_EQ(cl.ParamCount(), 2);
  EXPECT_EQ(cl.Params(0), "my track.sdf");
  EXPECT_EQ(cl.Params(1), "a=b");
  EXPECT_EQ(cl.SwitchValue("seed"), "42");
  EXPECT_EQ(cl.SwitchValue("track"), "out dir/t.xml");
  EXPECT_TRUE(cl.HasSwitch("quiet"));
}

TEST(CommandLine, EmptyOrBlankArgumentIsRefused) {
  for (const char* blank : {"", " ", " \t "}) {
    const char* argv[] = {"zelka-run", blank, "-quiet"};
    TCommandLine cl;
    try {
      cl.ParseArguments(3, argv);
      ADD_FAILURE() << "\"" << blank << "\" was accepted";
    } catch (const ECommandLine& e) {
      // The position counts from the program name as 0, so the blank second element is argument 1.
      EXPECT_STREQ(e.what(), "Empty argument : argument 1 is empty or blank");
    }
  }
}

} // namespace
