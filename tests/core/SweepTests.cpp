// Batch sweeps: parameter grids, the sweep table, and zelka-run's slices, overrides and worker
// processes, which must give the sequential batch's output byte for byte.
#include "RunnerProcess.h"

#include "zelka/core/ParameterGrid.h"
#include "zelka/core/SweepTable.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include <regex>
#include <sstream>

namespace zelka::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParameterGrid, RangesListsAndValuesCombineLastKeyFastest) {
  struct TCase {
    const char* Grid;
    std::vector<std::string> Lines;
  };
  const TCase cases[] = {
      {"speed=0.4:0.6:0.1 turn=0.5,1", {"speed=0.4 turn=0.5", "speed=0.4 turn=1", "speed=0.5 turn=0.5",
                                        "speed=0.5 turn=1", "speed=0.6 turn=0.5", "speed=0.6 turn=1"}},
      // The end is kept although binary fractions miss it by a hair; decimals as written.
      {"a=0:1:0.25", {"a=0.00", "a=0.25", "a=0.50", "a=0.75", "a=1.00"}},
      {"n=1:10:4 mode=fast", {"n=1 mode=fast", "n=5 mode=fast", "n=9 mode=fast"}},
      {"  x=-1:-0.5:0.5  ", {"x=-1.0", "x=-0.5"}},
  };
  for (const TCase& c : cases) {
    const TParameterGrid grid(c.Grid);
    EXPECT_EQ(grid.Lines(), c.Lines) << c.Grid;
    EXPECT_EQ(grid.Size(), c.Lines.size());
  }
}

TEST(ParameterGrid, MalformedGridsSayWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "no key=values token"},
      {"speed", "'speed': expected key=values"},
      {"speed=1:0:0.1", "ends before it starts"},
      {"speed=0:1:0", "the step must be above 0"},
      {"speed=0:1", "a range is start:stop:step"},
      {"speed=a:1:0.1", "'a' is not a number"},
      {"speed=1,,2", "an empty value"},
      {"a=0:1e9:1 b=0:1e9:1", "too many values"},
      {"a=0:9999:1 b=0:9999:1 c=0:9:1", "more than 100000000 combinations"},
      // Two ranges of 45 million values each: refused without writing their values out first.
      {"sped=5.3:9.e7:2 t=5.4:9.e7:2", "more than 100000000 combinations"},
  };
  for (const auto& [grid, message] : cases) {
    try {
      TParameterGrid{grid};
      ADD_FAILURE() << grid << " was accepted";
    } catch (const EParameterGrid& e) {
      EXPECT_THAT(e.what(), HasSubstr(message)) << grid;
    }
  }
}

TEST(ParameterGrid, AHugeRangeCostsNothingUntilItsLinesAreAskedFor) {
  const TParameterGrid grid("a=0:89999999:1 b=0.5");
  EXPECT_EQ(grid.Size(), 90'000'000u);
  EXPECT_EQ(grid.Line(89'999'999), "a=89999999 b=0.5");
  EXPECT_THAT(grid.Sample(3, 1), ::testing::SizeIs(3));
}

TEST(ParameterGrid, RandomSamplesAreDistinctReproducibleAndInGridOrder) {
  const TParameterGrid grid("a=0:99:1 b=0:99:1");
  const std::vector<std::string> sample = grid.Sample(50, 7);
  ASSERT_EQ(sample.size(), 50u);
  EXPECT_EQ(grid.Sample(50, 7), sample);
  EXPECT_NE(grid.Sample(50, 8), sample);
  std::vector<std::string> all = grid.Lines();
  std::vector<std::size_t> positions;
  for (const std::string& line : sample)
    positions.push_back(static_cast<std::size_t>(std::find(all.begin(), all.end(), line) - all.begin()));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "no line twice";
  EXPECT_EQ(grid.Sample(20000, 7).size(), 10000u) << "at most the whole grid";
}

TEST(SweepTable, TokensBecomeColumnsInOrderOfFirstAppearance) {
  std::vector<TSweepRow> rows(3);
  rows[0] = {1, 1, 9, "speed=0.5 turn=1", "time expired", 30.0, 12, 2, "coverage=12 distance=3.5"};
  rows[1] = {1, 2, 9, "speed=0.5 turn=1", "fatal collision", 2.125, 3, 1, "coverage=3\r\nnote=\"a,b\""};
  rows[2] = {2, 0, 9, "speed=0.7 extra=x", "run failed", 0.0, 0, 0, "Segmentation fault (signal 11)"};
  EXPECT_EQ(FormatSweepTable(rows),
            "run,match,seed,params,stop_reason,elapsed,coverage,collisions,result,param.speed,param.turn,param.extra,"
            "result.coverage,result.distance,result.note\r\n"
            "1,1,9,speed=0.5 turn=1,time expired,30.000,12,2,coverage=12 distance=3.5,0.5,1,,12,3.5,\r\n"
            "1,2,9,speed=0.5 turn=1,fatal collision,2.125,3,1,\"coverage=3\r\nnote=\"\"a,b\"\"\",0.5,1,,3,,\"\"\"a,b\"\"\"\r\n"
            "2,,9,speed=0.7 extra=x,run failed,,,,Segmentation fault (signal 11),0.7,,x,,,\r\n");
  for (const TSweepRow& row : rows) EXPECT_EQ(DecodeSweepRow(EncodeSweepRow(row)), row);
  // Paired layouts: a column after the match, empty for a failed run.
  rows[0].Layout = 1;
  rows[1].Layout = 2;
  const std::string paired = FormatSweepTable(rows, true);
  EXPECT_THAT(paired, ::testing::StartsWith("run,match,layout,seed,params,stop_reason,elapsed,"));
  EXPECT_THAT(paired, HasSubstr("\r\n1,1,1,9,speed=0.5 turn=1,time expired,30.000,"));
  EXPECT_THAT(paired, HasSubstr("\r\n1,2,2,9,speed=0.5 turn=1,fatal collision,2.125,"));
  EXPECT_THAT(paired, HasSubstr("\r\n2,,,9,speed=0.7 extra=x,run failed,,,,Segmentation"));
  for (const TSweepRow& row : rows) EXPECT_EQ(DecodeSweepRow(EncodeSweepRow(row)), row);
  EXPECT_THAT(KeyValueTokens("a=1 b a=2 =3 c="), ElementsAre(std::pair<std::string, std::string>{"a", "1"},
                                                            std::pair<std::string, std::string>{"c", ""}));
}

// A batch of `runs` short runs with a sensor plugin, random obstacles drawn anew per match,
// delays, and the sample controller; the parameter lines vary its speed.
std::string SweepDefinition(int runs) {
  return fmt::format("[simulation]\ntimetolive=2\nrandomterrain=1\nmatchesperrun=2\n"
                     "start.x.min=-60\nstart.x.max=60\nstart.y=-100\nstart.heading.min=30\nstart.heading.max=150\n"
                     "[obstacles.random]\n[obstacles.random.cylinder]\ncount=6\n[obstacles.random.sphere]\ncount=2\n"
                     "[robot]\nlength=30\nwidth=30\nheight=20\nspeedbase=60\ninputdelay=20\noutputdelay=40\n"
                     "[robot.sensors]\ncount=2\n[sensor-profile.default]\nplugin={}\n"
                     "[robot.sensor.0]\npos.x=15\npos.y=-6\npos.z=-8\nrot.y=20\n"
                     "[robot.sensor.1]\npos.x=15\npos.y=-6\npos.z=8\nrot.y=-20\n"
                     "[robot.controller]\ntype=dll\ndllpath={}\n"
                     "[batchrun]\nenabled=1\nruncount={}\ninfile=params.txt\noutfile=results.txt\n",
                     SamplePlugin("ir_sensor"), SamplePlugin("avoider"), runs);
}

class Sweep : public RunnerProcess {
protected:
  // The grid "speed=0.30:0.69:0.01": 40 lines.
  void WriteParams() { ASSERT_EQ(Run({"--grid=speed=0.30:0.69:0.01 turn=0.7", "--out=params.txt"}), 0) << Err(); }
};

TEST_F(Sweep, WorkersWriteTheSequentialResultsAndTableByteForByte) {
  Write("sweep.sdf", SweepDefinition(40));
  WriteParams();
  ASSERT_EQ(ReadLines(FDir / "params.txt").size(), 40u);
  ASSERT_EQ(Run({"sweep.sdf", "--seed=3", "--csv=seq.csv", "-quiet"}), 0) << Err();
  const std::string results = ReadAll(FDir / "results.txt");
  const std::string table = ReadAll(FDir / "seq.csv");
  EXPECT_THAT(results, HasSubstr("[40]\r\nparams=speed=0.69 turn=0.7\r\ncoverage="));
  EXPECT_THAT(table, HasSubstr("\r\n40,2,3,speed=0.69 turn=0.7,time expired,2.000,"));
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 81) << "a header and a row per match";
  for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    ASSERT_EQ(Run({"sweep.sdf", "--seed=3", "--csv=par.csv", "--out=par.txt", jobs, "-quiet"}), 0) << Err();
    EXPECT_EQ(ReadAll(FDir / "par.txt"), results);
    EXPECT_EQ(ReadAll(FDir / "par.csv"), table);
  }
  // A slice plays its runs with the seeds and the state they get in the whole batch, alone or
  // in workers.
  for (const char* jobs : {"--jobs=2", "--runcount=40"}) {
    SCOPED_TRACE(jobs);
    ASSERT_EQ(Run({"sweep.sdf", "--seed=3", "--runs=2-21", "--out=slice.txt", jobs, "-quiet"}), 0) << Err();
    const std::size_t from = results.find("[2]\r\n"), to = results.find("[22]\r\n");
    EXPECT_EQ(ReadAll(FDir / "slice.txt"), results.substr(from, to - from));
  }
}

TEST_F(Sweep, TheConsoleOfWorkersIsTheSequentialConsole) {
  Write("sweep.sdf", SweepDefinition(4));
  WriteParams();
  const auto withoutTimes = [this] {
    static const std::regex prefix(R"(^\d\d:\d\d:\d\d : )", std::regex::multiline);
    return std::regex_replace(Out(), prefix, "");
  };
  ASSERT_EQ(Run({"sweep.sdf", "--seed=3"}), 0) << Err();
  const std::string sequential = withoutTimes();
  EXPECT_THAT(sequential, HasSubstr("--- Starting batch run 4"));
  ASSERT_EQ(Run({"sweep.sdf", "--seed=3", "--jobs=2"}), 0) << Err();
  EXPECT_EQ(withoutTimes(), sequential);
}

TEST_F(Sweep, OverridesTurnTheBatchOnAndSlicesAreChecked) {
  Write("single.sdf", DriveDefinition("timetolive=1\nmaxdeltatime=0.0078125"));
  Write("lines.txt", "left=0.1 right=0.1\r\nleft=0.2 right=0.2\r\nleft=0.3 right=0.3\r\n");
  ASSERT_EQ(Run({"single.sdf", "--params=lines.txt", "--out=out.txt", "--runcount=3", "--runs=2-9", "-quiet"}), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "out.txt"), "[2]\r\nparams=left=0.2 right=0.2\r\nsteps=128\r\n"
                                       "[3]\r\nparams=left=0.3 right=0.3\r\nsteps=128\r\n");
  EXPECT_EQ(Run({"single.sdf", "--runs=2"}), 2);
  EXPECT_THAT(Err(), HasSubstr("--runs needs a batch run"));
  EXPECT_EQ(Run({"single.sdf", "--params=lines.txt", "--runcount=3", "--runs=4-5"}), 2);
  EXPECT_THAT(Err(), HasSubstr("the batch has 3 runs"));
  EXPECT_EQ(Run({"single.sdf", "--params=missing.txt"}), 1);
  EXPECT_THAT(Err(), HasSubstr("File not found : missing.txt"));
  EXPECT_EQ(Run({"single.sdf", "--jobs=x"}), 2);
  EXPECT_THAT(Err(), HasSubstr("Invalid value for --jobs : x"));
}

// The sweep batch with sensor and motor noise, so that a layout also fixes the noise drawn.
std::string NoisySweepDefinition(int runs, const std::string& batchKeys = {}) {
  std::string text = SweepDefinition(runs) + batchKeys;
  text.insert(text.find("[robot]\n") + 8, "motor.noise=0.05\n");
  // The random section is read only when it holds a key.
  text.insert(text.find("[obstacles.random]\n") + 19, "gridstep.x=30\n");
  text.insert(text.find("[sensor-profile.default]\n") + 25, "noise.gauss=6\n");
  return text;
}

// Lines 1 and 3 are the same.
constexpr char PairedParams[] = "speed=0.5 turn=0.7\r\nspeed=0.9 turn=0.7\r\nspeed=0.5 turn=0.7\r\nspeed=0.7 turn=0.4\r\n";

// The rows of a sweep table without its header, each split into its fields (no field here holds a comma).
std::vector<std::vector<std::string>> TableRows(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string>& row = rows.emplace_back();
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
  }
  return rows;
}

// What a match's track file tells of its layout: the obstacles and the start pose (the first point).
std::string LayoutOf(const fs::path& track) {
  const std::string text = ReadAll(track);
  std::string layout;
  static const std::regex element(R"(<obstacle [^>]*>|<trackpoint [^>]*>)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
    static const std::regex stamp(R"(timestamp="[^"]*")");
    layout += std::regex_replace(it->str(), stamp, "") + "\n";
    if (it->str().starts_with("<trackpoint")) break;
  }
  return layout;
}

TEST_F(Sweep, PairedLayoutsGiveEveryRunTheSameMatches) {
  Write("sweep.sdf", NoisySweepDefinition(4));
  Write("params.txt", PairedParams);
  ASSERT_EQ(Run({"sweep.sdf", "--seed=5", "--layouts=3", "--csv=paired.csv", "--track=t.xml", "-quiet"}), 0) << Err();
  const std::string table = ReadAll(FDir / "paired.csv");
  EXPECT_THAT(table, ::testing::StartsWith("run,match,layout,seed,params,"));
  const auto rows = TableRows(table);
  ASSERT_EQ(rows.size(), 12u) << "three matches per run, whatever matchesperrun says";
  // Runs 1 and 3 have the same parameters: the same matches, noise included.
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(rows[k][1], std::to_string(k + 1));
    EXPECT_EQ(rows[k][2], std::to_string(k + 1)) << "match k plays layout k";
    EXPECT_EQ(std::vector(rows[k].begin() + 1, rows[k].end()), std::vector(rows[6 + k].begin() + 1, rows[6 + k].end()));
    // Every run, whatever its parameters, starts layout k from the same pose among the same obstacles.
    const std::string layout = LayoutOf(FDir / fmt::format("t-001-00{}.xml", k + 1));
    EXPECT_THAT(layout, HasSubstr("<obstacle type=\"cylinder\""));
    for (int run = 2; run <= 4; ++run) EXPECT_EQ(LayoutOf(FDir / fmt::format("t-00{}-00{}.xml", run, k + 1)), layout);
    if (k > 0) EXPECT_NE(LayoutOf(FDir / fmt::format("t-001-00{}.xml", k)), layout) << "layouts differ";
  }
  // Without pairing the same parameters meet other tables: the rows differ.
  ASSERT_EQ(Run({"sweep.sdf", "--seed=5", "--csv=plain.csv", "-quiet"}), 0) << Err();
  const auto plain = TableRows(ReadAll(FDir / "plain.csv"));
  ASSERT_EQ(plain.size(), 8u);
  EXPECT_NE(std::vector(plain[0].begin() + 1, plain[0].end()), std::vector(plain[4].begin() + 1, plain[4].end()));
}

TEST_F(Sweep, PairedLayoutsInWorkersSlicesAndTheDefinitionKeyGiveTheSameTable) {
  Write("sweep.sdf", NoisySweepDefinition(4));
  Write("params.txt", PairedParams);
  ASSERT_EQ(Run({"sweep.sdf", "--seed=5", "--layouts=3", "--csv=seq.csv", "-quiet"}), 0) << Err();
  const std::string results = ReadAll(FDir / "results.txt");
  const std::string table = ReadAll(FDir / "seq.csv");
  ASSERT_EQ(TableRows(table).size(), 12u);
  Write("keyed.sdf", NoisySweepDefinition(4, "layouts=3\n"));
  struct TCase {
    std::vector<std::string> Args;
    int First, Last; // the runs the outputs hold
  };
  const TCase cases[] = {
      {{"sweep.sdf", "--layouts=3", "--jobs=2"}, 1, 4},
      {{"sweep.sdf", "--layouts=3", "--jobs=3"}, 1, 4},
      {{"sweep.sdf", "--layouts=3", "--runs=2-3"}, 2, 3},
      {{"sweep.sdf", "--layouts=3", "--runs=3-4", "--jobs=2"}, 3, 4},
      {{"keyed.sdf"}, 1, 4},
      {{"keyed.sdf", "--runs=4", "--jobs=2"}, 4, 4},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.Args;
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    for (const char* more : {"--seed=5", "--out=o.txt", "--csv=o.csv", "-quiet"}) args.emplace_back(more);
    ASSERT_EQ(Run(args), 0) << Err();
    const std::size_t from = results.find(fmt::format("[{}]\r\n", c.First));
    const std::size_t to = c.Last == 4 ? std::string::npos : results.find(fmt::format("[{}]\r\n", c.Last + 1));
    EXPECT_EQ(ReadAll(FDir / "o.txt"), results.substr(from, to - from));
    const std::string slice = ReadAll(FDir / "o.csv");
    const std::size_t header = table.find("\r\n") + 2;
    EXPECT_EQ(slice.substr(0, header), table.substr(0, header));
    const std::size_t rowsFrom = table.find(fmt::format("\r\n{},1,1,", c.First)) + 2;
    const std::size_t rowsTo = c.Last == 4 ? table.size() : table.find(fmt::format("\r\n{},1,1,", c.Last + 1)) + 2;
    EXPECT_EQ(slice.substr(header), table.substr(rowsFrom, rowsTo - rowsFrom));
  }
  // --layouts=0 turns the definition's pairing off: the table of the plain batch, without the column.
  ASSERT_EQ(Run({"sweep.sdf", "--seed=5", "--out=plain.txt", "--csv=plain.csv", "-quiet"}), 0) << Err();
  ASSERT_EQ(Run({"keyed.sdf", "--seed=5", "--layouts=0", "--out=o.txt", "--csv=o.csv", "-quiet"}), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "o.csv"), ReadAll(FDir / "plain.csv"));
  EXPECT_EQ(ReadAll(FDir / "o.txt"), ReadAll(FDir / "plain.txt"));
  EXPECT_THAT(ReadAll(FDir / "plain.csv"), ::testing::StartsWith("run,match,seed,params,"));
}

TEST_F(Sweep, ABadNumberOfLayoutsIsRefused) {
  struct TCase {
    std::string BatchKey; // added to [batchrun]
    std::string Switch;
    int Status;
    std::string Error;
  };
  const std::string range = "(the number of paired layouts is a whole number from 0 to 1000000; 0: off)";
  const TCase cases[] = {
      {"", "--layouts=-1", 2, "Invalid value for --layouts : -1 " + range},
      {"", "--layouts=two", 2, "Invalid value for --layouts : two " + range},
      {"", "--layouts=1000001", 2, "Invalid value for --layouts : 1000001 " + range},
      {"", "--layouts=2.5", 2, "Invalid value for --layouts : 2.5 " + range},
      {"layouts=x\n", "", 1, "Invalid value for [batchrun] layouts : x " + range},
      {"layouts=-3\n", "", 1, "Invalid value for [batchrun] layouts : -3 " + range},
      // The command line's value is checked before the definition is read.
      {"layouts=x\n", "--layouts=-1", 2, "Invalid value for --layouts : -1 "},
  };
  Write("params.txt", PairedParams);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BatchKey + c.Switch);
    Write("bad.sdf", NoisySweepDefinition(4, c.BatchKey));
    std::vector<std::string> args{"bad.sdf", "-quiet"};
    if (!c.Switch.empty()) args.push_back(c.Switch);
    EXPECT_EQ(Run(args), c.Status);
    EXPECT_THAT(Err(), HasSubstr(c.Error));
    EXPECT_FALSE(fs::exists(FDir / "results.txt")) << "nothing was played";
  }
}

// A controller that crashes or hangs fails its run alone.
TEST_F(Sweep, AFaultyPluginFailsOnlyItsRun) {
  Write("fault.sdf", fmt::format("[simulation]\ntimetolive=1\n[robot]\nlength=20\nwidth=20\nheight=20\n"
                                 "[robot.controller]\ntype=dll\ndllpath={}\n"
                                 "[batchrun]\nenabled=1\nruncount=6\ninfile=params.txt\noutfile=results.txt\n",
                                 TestPlugin("ctl_fault")));
  Write("params.txt", "a\r\nb\r\ncrash\r\nd\r\nhang\r\nf\r\n");
  const int status = Run({"fault.sdf", "--jobs=2", "--run-timeout=2", "--csv=t.csv"});
  EXPECT_EQ(status, 3) << Err();
  const std::string results = ReadAll(FDir / "results.txt");
  for (const char* run : {"[1]\r\nparams=a\r\nmode=a\r\n", "[2]\r\nparams=b\r\nmode=b\r\n", "[4]\r\nparams=d\r\nmode=d\r\n",
                          "[6]\r\nparams=f\r\nmode=f\r\n"})
    EXPECT_THAT(results, HasSubstr(run));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own handler reports the crash and ends the worker with a status instead.
  const std::string crash = "*** run failed : ";
#else
  const std::string crash = "*** run failed : Segmentation fault (signal 11)\r\n";
#endif
  EXPECT_THAT(results, HasSubstr("[3]\r\nparams=crash\r\n" + crash));
  EXPECT_THAT(results, HasSubstr("[5]\r\nparams=hang\r\n*** run failed : time limit of 2 s exceeded\r\n[6]"));
  EXPECT_THAT(Out(), HasSubstr(" : *** run failed : "));
  EXPECT_THAT(Err(), HasSubstr("2 run(s) failed"));
  EXPECT_THAT(ReadAll(FDir / "t.csv"), HasSubstr("\r\n3,,"));
}

TEST_F(Sweep, AMatchEndedByAnErrorGivesExitStatusThree) {
  Write("bad.sdf", DriveDefinition("timetolive=1"));
  Write("params.txt", "left=1.5 right=0\r\n");
  EXPECT_EQ(Run({"bad.sdf", "--params=params.txt", "--runcount=1", "-quiet"}), 3) << Err();
  EXPECT_THAT(Err(), HasSubstr("1 match(es) ended with an unexpected error"));
}

// A batch whose output file is its input or its definition would destroy what it reads.
TEST_F(Sweep, AnOutputFileThatWouldDestroyTheInputIsRefused) {
  struct TCase {
    std::string Definition;
    std::vector<std::string> Args;
    const char* Error;
  };
  const std::string params = "left=0.1 right=0.1\r\nleft=0.2 right=0.2\r\n";
  const auto batch = [](const std::string& out) {
    return DriveDefinition("timetolive=1", "[batchrun]\nenabled=1\nruncount=2\ninfile=params.txt\noutfile=" + out + "\n");
  };
  const TCase cases[] = {
      {batch("params.txt"), {}, "The batch output file is its input file : params.txt"},
      {batch("./params.txt"), {}, "The batch output file is its input file : ./params.txt"},
      {batch("results.txt"), {"--out=params.txt"}, "The batch output file is its input file : params.txt"},
      {batch("results.txt"), {"--out=test.sdf"}, "The batch output file is the definition file : test.sdf"},
      {DriveDefinition("timetolive=1"), {"--params=params.txt", "--out=test.sdf"}, "is the definition file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    const std::string definition = Write("test.sdf", c.Definition);
    Write("params.txt", params);
    std::vector<std::string> args{"test.sdf"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(Run(args), 1);
    EXPECT_THAT(Err(), HasSubstr(c.Error));
    EXPECT_EQ(ReadAll(FDir / "params.txt"), params);
    EXPECT_EQ(ReadAll(FDir / "test.sdf"), c.Definition);
  }
}

// A result file that cannot be written: the real cause on standard error and in the log.
TEST_F(Sweep, AFullDiskIsReportedWithItsRealCause) {
  for (const char* runs : {"--runcount=1", "--runcount=3"}) {
    for (const char* mode : {"-quiet", "--jobs=2"}) {
      SCOPED_TRACE(std::string(runs) + " " + mode);
      Write("params.txt", "left=0.1 right=0.1\r\nleft=0.2 right=0.2\r\nleft=0.3 right=0.3\r\n");
      Write("full.sdf", DriveDefinition("timetolive=1"));
      EXPECT_EQ(Run({"full.sdf", "--params=params.txt", "--out=/dev/full", runs, mode}), 1);
      EXPECT_THAT(Err(), HasSubstr("Cannot write file /dev/full: No space left on device"));
      EXPECT_THAT(Err(), ::testing::Not(HasSubstr("next match could not start")));
    }
  }
}

} // namespace
} // namespace zelka::testing_support
