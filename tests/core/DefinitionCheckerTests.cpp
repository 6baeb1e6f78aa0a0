#include "zelka/core/DefinitionChecker.h"

#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelka;
using namespace zelka::testing_support;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// A robot that checks clean: the lines of each case are added after it (from line 9 on).
constexpr char CleanHead[] = R"([simulation]
timetolive = 30
[robot]
width = 20
height = 20
[robot.sensors]
count = 0
[obstacles]
)";
constexpr int FirstCaseLine = 9;

// Shared by two tables that use it differently. In the table of single mistakes, Lines continues
// CleanHead and Findings are shifted before the comparison. In the table of robot set-ups, Lines
// is the whole file, so the numbers in Findings are already those of the file.
struct TCheckCase {
  const char* Name;
  // The head ends inside [obstacles], so a case that starts with a bare key such as "count = 3"
  // sets that key in [obstacles]. A case for another section has to open with its own header.
  std::string Lines;                  // appended to CleanHead
  // The order counts, because the lists are compared element by element. Where a case expects
  // several findings they stand in ascending line order, and two on the same line keep the order
  // written here. An empty list means the text must check clean.
  std::vector<std::string> Findings; // "<line>: <text>", lines counted from the first case line as 1
};

// Findings are flattened to strings so that a failed comparison prints the line and the message
// together, and so that a case can be written as plain text. The folder and the helpers for
// writing into it come from the base class.
class DefinitionCheck : public FolderTest {
protected:
  // Every call writes the same name, def.sdf, so a test can check many texts one after another and
  // each result belongs to the text just passed. Other files a test needs, such as parameter
  // files, have to be written before the call, since the checker looks for them while it runs.
  // Without overrides the definition file's own batch keys apply.
  std::vector<std::string> Check(const std::string& text, const TBatchOverrides& overrides = {}) {
    const std::string path = WriteBytes("def.sdf", text);
    std::vector<std::string> lines;
    for (const TDefinitionFinding& f : CheckDefinition(path, overrides))
      lines.push_back(fmt::format("{}: {}", f.Line, f.Text));
    return lines;
  }
};

// Lines of a case are numbered from 1; the finding's line shifts by the clean head.
std::vector<std::string> Shifted(const std::vector<std::string>& findings) {
  std::vector<std::string> result;
  for (const std::string& f : findings) {
    const auto colon = f.find(':');
    // The tail is taken from the colon on, so the separator and the text are carried over
    // unchanged. An expected string must therefore start with a number followed by a colon;
    // std::stoi throws on anything else.
    result.push_back(fmt::format("{}{}", std::stoi(f.substr(0, colon)) + FirstCaseLine - 1, f.substr(colon)));
  }
  return result;
}

TEST_F(DefinitionCheck, EachMistakeIsToldOnItsLineWithWhatToDo) {
  // Several cases work in pairs to pin a limit. Two swapped letters, [simulatoin], still bring a
  // suggestion, while one more changed letter, [simxlatoin], brings the general advice. A missing
  // plugin in a profile that no sensor uses is not told, as the sensor count is 0 here; the robot
  // set-ups below hold the opposite case. An obstacle section needs a count that covers it, so
  // [obstacle.0] without one draws a finding of its own besides the one for its bad value.
  const std::vector<TCheckCase> cases = {
      {"clean", "", {}},
      {"unknown section",
       "[scoring]\n",
       {"1: unknown section [scoring]: it is never read; remove it or fix its name"}},
      {"section near a known one",
       "[simulations]\nx = 1\n",
       {"1: unknown section [simulations]: it is never read; did you mean [simulation]?"}},
      {"section as far from a known one as a suggestion goes",
       "[simulatoin]\nx = 1\n",
       {"1: unknown section [simulatoin]: it is never read; did you mean [simulation]?"}},
      {"section one edit further",
       "[simxlatoin]\nx = 1\n",
       {"1: unknown section [simxlatoin]: it is never read; remove it or fix its name"}},
      {"key near a known one",
       "[terrain]\nwallheight = 8\n",
       {"2: unknown key \"wallheight\" in [terrain]: it is never read; did you mean \"wallsheight\"?"}},
      {"dotless sensor key",
       "[sensor-profile.default]\nsweepsteps = 4\n",
       {"2: unknown key \"sweepsteps\" in [sensor-profile.default]: it is never read; did you mean \"sweep.steps\"?"}},
      {"sensor section without its number",
       "[robot.sensor]\npos.y = -6\n",
       {"1: unknown section [robot.sensor]: it is never read; did you mean [robot.sensors]?"}},
      {"leading zero",
       "[robot.sensor.01]\npos.y = -6\n",
       {"1: unknown section [robot.sensor.01]: it is never read; did you mean [robot.sensor.1]?"}},
      {"value with a unit",
       "[obstacle.0]\ntype = box\nheight = 8cm\n",
       {"1: [obstacle.0] is never read: [obstacles] count is 0; raise the count or remove the section",
        "3: [obstacle.0] height = 8cm is not a number: 8 is used instead; write the number alone, without unit or "
        "other text"}},
      {"boolean word",
       "[batchrun]\nclearoutfile = yes\n",
       {"2: [batchrun] clearoutfile = yes is not 0 or 1: 1 is used instead; write 1 or 0"}},
      {"decimal comma",
       "[robot.camera]\nfocal = 3,5\n",
       {"2: [robot.camera] focal = 3,5 is not a number: 50 is used instead; write \".\" as decimal separator"}},
      {"real for an integer",
       "[sensor-profile.default]\nfarclip = 30.5\n",
       {"2: [sensor-profile.default] farclip = 30.5 is not a whole number: 40 is used instead; write a whole number"}},
      {"empty value",
       "[sensor-profile.default]\naperture =\n",
       {"2: [sensor-profile.default] aperture is empty: 10 is used; write a whole number or remove the line"}},
      {"key written twice",
       "[terrain]\nwallsheight = 8\nWallsHeight = 20\n",
       {"3: \"WallsHeight\" is written twice in [terrain]: the first one (line 10) is read, this one is ignored"}},
      {"section written twice",
       "[Robot]\nwidth = 0\n",
       {"1: [Robot] is written again: only its first occurrence (line 3) is read and the keys below are ignored; "
        "merge the two"}},
      {"line that is nothing",
       "[terrain]\nwallsheight 8\n",
       {"2: \"wallsheight 8\" is neither a [section], a key = value nor a comment: it is ignored"}},
      {"obstacle count beyond the sections",
       "count = 3\n[obstacle.0]\ntype = tree\n",
       {"1: [obstacles] count = 3 but [obstacle.1], [obstacle.2] are missing: nothing stands there; lower the count "
        "or add the sections"}},
      {"obstacle key of another type, unknown type",
       "count = 2\n[obstacle.0]\ntype = wall\ndiameter = 4\n[obstacle.1]\ntype = tre\n",
       {"4: \"diameter\" is not read for a box obstacle: remove it",
        "6: [obstacle.1] type = \"tre\" is none of cylinder, tree, box, wall, sphere, ball: the obstacle is skipped"}},
      {"finding on a key written in other letter case",
       "Count = 1\n[OBSTACLE.0]\nType = rock\n",
       {"3: [obstacle.0] type = \"rock\" is none of cylinder, tree, box, wall, sphere, ball: the obstacle is "
        "skipped"}},
      {"random obstacles never placed",
       "[obstacles.random]\ngridstep.x = 30\n[obstacles.random.box]\ncount = 2\n",
       {"4: [obstacles.random.box] count = 2 with [simulation] randomterrain = 0: random obstacles are never "
        "placed and all stand at (0, 0); set randomterrain = 1 or describe fixed obstacles"}},
      {"random obstacle size of another shape",
       "[obstacles.random.box]\ndiameter = 4\n",
       {"2: unknown key \"diameter\" in [obstacles.random.box]: it is never read; remove it or fix its name"}},
      {"section written twice, unused profile",
       "[sensor-profile.default]\nplugin = /nowhere/wallfolow.so\n[robot.sensors]\n",
       {"3: [robot.sensors] is written again: only its first occurrence (line 6) is read and the keys below are "
        "ignored; merge the two"}},
      {"controller library that names no file",
       "[robot.controller]\ntype = DLL\ndllpath = /nowhere/ctl.so\n",
       {"3: dllpath /nowhere/ctl.so names no file: no match can start"}},
      {"controller without library",
       "[robot.controller]\ntype = dll\n",
       {"2: [robot.controller] type = dll without dllpath: no match can start; name the controller library"}},
      {"enabled batch without infile",
       "[batchrun]\nenabled = 1\n",
       {"2: the batch run is enabled without infile: it cannot start; name the file of parameter lines"}},
      // Refused when loaded, not read as "off".
      {"paired layouts not a number",
       "[batchrun]\nlayouts = eight\n",
       {"2: [batchrun] layouts = eight is not a number of paired layouts (a whole number from 0 to 1000000): the "
        "load stops with \"Invalid value\""}},
      {"negative paired layouts",
       "[batchrun]\nlayouts = -2\n",
       {"2: [batchrun] layouts = -2 is not a number of paired layouts (a whole number from 0 to 1000000): the "
        "load stops with \"Invalid value\""}},
  };
  for (const TCheckCase& c : cases) {
    // Names the case in the output of a failure, since all cases share the one assertion below.
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(Check(CleanHead + c.Lines), ElementsAreArray(Shifted(c.Findings)));
  }
}

TEST_F(DefinitionCheck, SolidObstaclesTakesZeroOneOrTwo) {
  // Other numbers are read as 1.
  for (const char* value : {"0", "1", "2"})
    EXPECT_THAT(Check(fmt::format("[simulation]\nsolidobstacles = {}\n{}", value, CleanHead + 13)), ElementsAre()) << value;
  // The expected text states both what the value is read as and what that means in a match, so the
  // number 3 is reported although the file still loads with a usable setting.
  EXPECT_THAT(Check(fmt::format("[simulation]\nsolidobstacles = 3\n{}", CleanHead + 13)),
              ElementsAre("2: [simulation] solidobstacles = 3 is not 0, 1 or 2: it is read as 1 (a move into an "
                          "obstacle is refused); write 1, or 2 for sliding contacts"));
}

TEST_F(DefinitionCheck, PairedLayoutsOverruleMatchesPerRun) {
  const std::string head = "[simulation]\ntimetolive = 30\nrandomterrain = 1\nmatchesperrun = 3\n[robot]\nwidth = 20\n";
  EXPECT_THAT(Check(head + "[batchrun]\nlayouts = 8\n"),
              ElementsAre("4: [simulation] matchesperrun = 3 is not used: [batchrun] layouts = 8 plays 8 matches in "
                          "every run"));
  // The three values that must stay silent: a layout count equal to matchesperrun changes nothing,
  // 0 leaves matchesperrun in force, and a missing key does the same.
  for (const char* same : {"layouts = 3\n", "layouts = 0\n", ""})
    EXPECT_THAT(Check(head + "[batchrun]\n" + same), ElementsAre()) << same;
}

TEST_F(DefinitionCheck, RobotSetUpsThatCannotWork) {
  // The heights in the case of sensors over and under the walls follow from the body's centre
  // being 0. A robot 40 high has its centre 20 above the table, so pos.y = 0 casts at 20, above a
  // wall of 8, and pos.y = -25 casts at -5, below the table. The range offered, -20 to -12, is the
  // table up to the top of the wall. Sensor 2 is also at 20 but tilted by rot.z = -30, so its rays
  // come down to the walls and nothing is told.
  const std::vector<TCheckCase> cases = {
      {"zero-second match, malformed",
       "[simulation]\ntimetolive = 60s\n[robot]\nwidth = 20\n",
       {"2: [simulation] timetolive = 60s is not a whole number: 0 is used instead; write the number alone, "
        "without unit or other text",
        "2: a match lasts 0 seconds: every match ends after its first step; set [simulation] timetolive to the "
        "match length in whole seconds"}},
      {"zero-second match, real",
       "[simulation]\ntimetolive = 30.5\n[robot]\nwidth = 20\n",
       {"2: [simulation] timetolive = 30.5 is not a whole number: 0 is used instead; write a whole number",
        "2: a match lasts 0 seconds: every match ends after its first step; set [simulation] timetolive to the "
        "match length in whole seconds"}},
      {"misspelt match length",
       "[simulation]\ntimetoliv = 60\n[robot]\nwidth = 20\n",
       {"1: a match lasts 0 seconds: every match ends after its first step; set [simulation] timetolive to the "
        "match length in whole seconds",
        "2: unknown key \"timetoliv\" in [simulation]: it is never read; did you mean \"timetolive\"?"}},
      {"no robot",
       "[simulation]\ntimetolive = 5\n",
       {"0: no [robot] section with keys: the file is refused (\"Invalid simulation definition file\"); describe "
        "the robot under [robot]"}},
      {"no wheel distance, also for the opponent",
       "[simulation]\ntimetolive = 5\n[robot]\nwidth = 0\n[opponent]\npresent = 1\nwidth = -3\n",
       {"4: [robot] width = 0: the width is the distance between the wheels and must be above 0, or the robot "
        "cannot move",
        "7: [opponent] width = -3: the width is the distance between the wheels and must be above 0, or the robot "
        "cannot move"}},
      {"wheels and encoders the robot cannot use as written",
       "[simulation]\ntimetolive = 5\n[robot]\nwidth = 20\nwheelbase = 0\nmotor.deadband = 1.5\n"
       "encoder.resolution = -100\nodometry.noise = 0.02\nodometry.slip = -1\n[opponent]\npresent = 1\n"
       "motor.deadband = -0.1\nwheelbase = 12mm\n",
       {"5: [robot] wheelbase = 0 is not above 0: the width is used as the distance between the wheels; write that "
        "distance",
        "6: [robot] motor.deadband = 1.5 is above 1: no order can turn the wheels; write a fraction of full speed "
        "from 0 to 1",
        "7: [robot] encoder.resolution = -100 is not a number from 0 up: it is read as 0",
        "9: [robot] odometry.slip = -1 is not a number from 0 up: it is read as 0",
        "12: [opponent] motor.deadband = -0.1 is below 0: it is read as 0 (no dead band); write a fraction of full "
        "speed from 0 to 1",
        "13: [opponent] wheelbase = 12mm is not a number: the width is used instead; write the number alone, "
        "without unit or other text"}},
      {"a wheel base of its own lets a robot without width move",
       "[simulation]\ntimetolive = 5\n[robot]\nwidth = 0\nwheelbase = 30\naxle.x = -5\n", {}},
      {"sensor count without its sections",
       "[simulation]\ntimetolive = 5\n[robot]\nheight = 20\n[robot.sensors]\ncount = 3\n[robot.sensor.0]\n"
       "pos.y = -6\n",
       {"6: [robot.sensors] count = 3 but [robot.sensor.1], [robot.sensor.2] are missing: those sensors take "
        "every default, at the body's centre; add the sections or lower the count"}},
      {"sensor beyond the count",
       "[simulation]\ntimetolive = 5\n[robot]\nheight = 20\n[robot.sensors]\ncount = 1\n[robot.sensor.0]\n"
       "pos.y = -6\n[robot.sensor.1]\npos.y = -6\n",
       {"9: [robot.sensor.1] is never read: [robot.sensors] count is 1; raise the count or remove the section"}},
      {"sensors over and under the walls; a tilted one reaches them",
       "[simulation]\ntimetolive = 5\n[terrain]\nwallsheight = 8\n[robot]\nheight = 40\n[robot.sensors]\ncount = 3\n"
       "[robot.sensor.0]\npos.x = 20\n[robot.sensor.1]\npos.y = -25\n[robot.sensor.2]\nrot.z = -30\nfarclip = 40\n",
       {"9: sensor 0 of the robot casts its rays 20 above the table, over the walls (height 8): they never meet "
        "them; set pos.y between -20 and -12 (the body's centre is 0)",
        "12: sensor 1 of the robot casts its rays 5 below the table, under the walls (height 8): they never meet "
        "them; set pos.y between -20 and -12 (the body's centre is 0)"}},
      {"sensor plugin that names no file, told once for the profile",
       "[simulation]\ntimetolive = 5\n[robot]\nheight = 20\n[robot.sensors]\ncount = 2\n[sensor-profile.ir]\n"
       "plugin = ./wallfolow.so\n[robot.sensor.0]\nprofile = ir\npos.y = -6\n[robot.sensor.1]\nprofile = ir\n"
       "pos.y = -6\n",
       {"8: plugin ./wallfolow.so names no file (searched in {cwd}, {dir}): the load stops with \"File not found\""}},
      {"opponent sharing the robot's sections",
       "[simulation]\ntimetolive = 5\n[robot]\nheight = 20\n[opponent]\npresent = 1\nheight = 20\n"
       "[opponent.sensors]\nsameas = robot\n[robot.sensors]\ncount = 1\n[robot.sensor.0]\npos.y = -6\n"
       "[robot.controller]\ntype = dll\n",
       {"15: [robot.controller] type = dll without dllpath: no match can start; name the controller library"}},
      {"periods below 0",
       "[simulation]\ntimetolive = 5\n[robot]\nheight = 20\n[robot.sensors]\ncount = 1\n[sensor-profile.ir]\n"
       "period = -38\n[robot.sensor.0]\nprofile = ir\npos.y = -6\n[robot.controller]\nperiod = -20\n",
       {"8: [sensor-profile.ir] period = -38 is no length of time: it reads as 0 (the reading refreshes at every "
        "step); write the period in milliseconds, or 0",
        "13: [robot.controller] period = -20 is no length of time: it reads as 0 (the controller decides at every "
        "step); write the period in milliseconds, or 0"}},
  };
  for (const TCheckCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> expected;
    // Taken by value because the placeholders are replaced in it. {cwd} and {dir} stand for
    // folders known only at run time: the working folder and the test's own folder, in the order
    // in which the checker names them as searched. One occurrence of each is replaced per finding.
    for (std::string f : c.Findings) {
      for (const auto& [field, value] : {std::pair<std::string, std::string>{"{cwd}", fs::current_path().string()},
                                         {"{dir}", FDir.string()}})
        if (const auto at = f.find(field); at != std::string::npos) f.replace(at, field.size(), value);
      expected.push_back(f);
    }
    EXPECT_THAT(Check(c.Lines), ElementsAreArray(expected));
  }
}

TEST_F(DefinitionCheck, BatchInputShorterThanTheRunCount) {
  // Two files with different line ends, since a carriage return left on a line or counted as a
  // line would change the totals. The last line end does not open another line: three entries give
  // 3 and two give 2.
  WriteBytes("lf.params", "speed=1\nspeed=2\nspeed=3\n");
  WriteBytes("crlf.params", "a\r\nb\r\n");
  const std::string head = std::string(CleanHead) + "[batchrun]\nenabled = 1\n";
  EXPECT_THAT(Check(head + "runcount = 20\ninfile = lf.params\n"),
              ElementsAre("11: [batchrun] runcount = 20 but lf.params holds 3 parameter lines: runs 4 to 20 get an "
                          "empty parameter text"));
  EXPECT_THAT(Check(head + "runcount = 3\ninfile = crlf.params\n"),
              ElementsAre("11: [batchrun] runcount = 3 but crlf.params holds 2 parameter lines: run 3 gets an empty "
                          "parameter text"));
  EXPECT_THAT(Check(head + "runcount = 2\ninfile = crlf.params\n"), ElementsAre());
  EXPECT_THAT(Check(head + "runcount = 2\ninfile = /nowhere/in.txt\n"),
              ElementsAre("12: infile /nowhere/in.txt names no file: the load stops with \"File not found\""));
}

// A parameter line whose values cannot reach the table's param.* columns, with its number as the
// batch counts lines (an empty line is a run); words without "=" are the controller's own.
TEST_F(DefinitionCheck, ParameterLinesWithoutKeyValueWordsAreTold) {
  WriteBytes("p.params", "speed=0.5 turn=1\r\nspeed = 0.5, dist=30\r\n\r\ncrash\r\nspeed= 0.5\n  \rturn =1");
  const std::string head = std::string(CleanHead) + "[batchrun]\nenabled = 1\ninfile = p.params\n";
  EXPECT_THAT(Check(head + "runcount = 6\n"),
              ElementsAre("11: p.params line 2: \"speed\", \"=\", \"0.5,\" are no key=value words: write each pair "
                          "without blanks around \"=\" (speed=0.5)",
                          "11: p.params line 3: an empty parameter line: its run gets no parameters",
                          "11: p.params line 5: \"speed=\", \"0.5\" are no key=value words: write each pair without "
                          "blanks around \"=\" (speed=0.5)",
                          "11: p.params line 6: an empty parameter line: its run gets no parameters"));
  // Lines beyond the runs are never read; --params without --runcount reads every one.
  EXPECT_THAT(Check(head + "runcount = 1\n"), ElementsAre());
  const std::vector<std::string> all = Check(std::string(CleanHead), {PathOf("p.params"), {}, {}});
  // ASSERT stops the test here if the size differs, so the index below cannot reach past the end.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4], "0: " + PathOf("p.params") + " line 7: \"turn\", \"=1\" are no key=value words: write each pair "
                    "without blanks around \"=\" (speed=0.5)");
  // A file of broken lines is told by its first lines and a count.
  std::string broken;
  for (int i = 0; i < 25; ++i) broken += "\r\n";
  WriteBytes("p.params", broken);
  // 25 empty lines would give 25 findings. The first 10 are told one by one and the other 15 in
  // one closing line, so the list has 11 entries and the last index is 10.
  const std::vector<std::string> many = Check(head + "runcount = 25\n");
  ASSERT_EQ(many.size(), 11u);
  EXPECT_EQ(many[9], "11: p.params line 10: an empty parameter line: its run gets no parameters");
  EXPECT_EQ(many[10], "11: p.params: 15 more parameter lines like these");
  // An empty file has no lines at all, unlike one that holds an empty line, which would be a run
  // without parameters. The batch then has nothing to play.
  WriteBytes("p.params", "");
  EXPECT_THAT(Check(std::string(CleanHead), {PathOf("p.params"), {}, {}}),
              ElementsAre("0: --params " + PathOf("p.params") + " holds no parameter line: the batch cannot start"));
}

TEST_F(DefinitionCheck, BatchSwitchesReplaceTheFilesKeys) {
  // --params is taken from the working folder only; the file's own infile is not used.
  WriteBytes("crlf.params", "a\r\nb\r\n");
  const std::string params = PathOf("crlf.params");
  // The batch is switched off and its keys hold values that would cause findings if they were
  // used: 9 runs against a file of 2 lines, and an infile that does not exist. A clean result for
  // --params alone therefore shows that neither runcount nor infile of the file took part.
  const std::string off = std::string(CleanHead) + "[batchrun]\nenabled = 0\nruncount = 9\ninfile = other.txt\n";
  const struct {
    const char* Name;
    TBatchOverrides Overrides;
    std::vector<std::string> Findings;
  } cases[] = {
      {"--params alone turns the batch on and plays every line", {params, {}, {}}, {}},
      {"--runcount too", {params, 3, {}}, {"0: --runcount = 3 but " + params + " holds 2 parameter lines: run 3 gets an empty parameter text"}},
      {"enough lines", {params, 2, {}}, {}},
      {"--params naming no file", {"/nowhere/in.txt", 2, {}},
       {"0: --params /nowhere/in.txt names no file: the load stops with \"File not found\""}},
      {"--runcount alone: the file's infile", {{}, 2, {}},
       {"12: infile other.txt names no file (searched in " + fs::current_path().string() + ", " + FDir.string() +
        "): the load stops with \"File not found\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(Check(off, c.Overrides), ElementsAreArray(c.Findings));
  }
}

TEST_F(DefinitionCheck, FindingsAsLinesNameTheFile) {
  const std::string path = WriteBytes("def.sdf", std::string(CleanHead) + "[terrain]\nwalls = 3\n");
  EXPECT_THAT(CheckDefinitionLines(path),
              ElementsAre(path + ":10: unknown key \"walls\" in [terrain]: it is never read; remove it or fix its name"));
  // A missing file gives one line with the path and no line number, rather than an exception or an
  // empty list that would look like a clean check.
  EXPECT_THAT(CheckDefinitionLines(PathOf("none.sdf")), ElementsAre(PathOf("none.sdf") + ": the file does not exist"));
}

TEST(DefinitionCheckExamples, EveryBundledExampleChecksClean) {
  for (const char* name : {"default.sdf", "batch.sdf", "opponent.sdf", "bench.sdf", "step.sdf"}) {
    const std::string path = std::string(ZELKA_SOURCE_DIR) + "/examples/" + name;
    // Checked before the working folder is changed, so leaving the test here does not carry a
    // changed folder into later tests.
    ASSERT_TRUE(fs::exists(path)) << path;
    // The examples name their plugins relative to the programs' folder.
    const fs::path saved = fs::current_path();
    // The working folder belongs to the whole process, so it is set for the one check and put back
    // before the next example. The expectation in between does not leave the test when it fails,
    // so the line that restores the folder still runs.
    fs::current_path(ZELKA_BIN_DIR);
    EXPECT_THAT(CheckDefinitionLines(path), ElementsAre()) << name;
    fs::current_path(saved);
  }
}

} // namespace
