// Batch sweeps: parameter grids, the sweep table, and zelka-run's slices, overrides and worker
// processes, which must give the sequential batch's output byte for byte.
#include "RunnerProcess.h"

#include "zelka/core/FileClasses.h"
#include "zelka/core/ParameterGrid.h"
#include "zelka/core/SweepTable.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include <fcntl.h>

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

// The table written run by run is, after every run, the table of the rows so far: keys that come
// late (a parameter key, a result key, keys quoted for their commas) rewrite the earlier rows.
class SweepTableFile : public FolderTest {};

TEST_F(SweepTableFile, IsAfterEveryRunTheTableOfTheRowsSoFar) {
  const std::vector<std::vector<TSweepRow>> runs = {
      {},
      {{1, 1, 9, "speed=0.5", "time expired", 30.0, 12, 2, "distance=3.5"},
       {1, 2, 9, "speed=0.5", "fatal collision", 2.125, 3, 1, "distance=1"}},
      {{2, 1, 9, "speed=0.6", "time expired", 30.0, 5, 0, "distance=4"}},
      {{3, 1, 9, "speed=0.7 \"a,b\"=x", "time expired", 30.0, 5, 0, "note=\"1,\r\n2\"\r\ndistance=2"}},
      {{4, 0, 9, "turn=1", "run failed", 0.0, 0, 0, "Segmentation fault (signal 11)"}},
      {{5, 1, 9, "speed=0.8 turn=2 wait=1", "time expired", 30.0, 7, 0, "distance=5 extra=,"}},
  };
  const std::string path = PathOf("t.csv");
  TSweepTableFile file(path);
  std::vector<TSweepRow> rows;
  for (const std::vector<TSweepRow>& run : runs) {
    SCOPED_TRACE(rows.size());
    file.Add(run);
    rows.insert(rows.end(), run.begin(), run.end());
    EXPECT_EQ(ReadAll(path), FormatSweepTable(rows));
  }
  file.Close();
  EXPECT_EQ(ReadAll(path), FormatSweepTable(rows));
  EXPECT_THAT(ReadAll(path), HasSubstr("param.speed,\"param.\"\"a,b\"\"\",param.turn,param.wait,result.distance"));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1) << "no temporary file left";
  // A file named by a path beside which nothing can be created: an open descriptor.
  const int fd = ::open(PathOf("fd.csv").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    TSweepTableFile byDescriptor(fmt::format("/dev/fd/{}", fd));
    for (const std::vector<TSweepRow>& run : runs) byDescriptor.Add(run);
  }
  ::close(fd);
  EXPECT_EQ(ReadAll(FDir / "fd.csv"), FormatSweepTable(rows));
  EXPECT_THROW(TSweepTableFile(PathOf("missing/t.csv")), EFileError);
}

// A batch of `runs` short runs with a sensor plugin, random obstacles drawn anew per match,
// delays, and the sample controller; the parameter lines vary its speed.
std::string SweepDefinition(int runs) { return FixtureDefinition("sweep.sdf", {{"@RUNS@", std::to_string(runs)}}); }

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
  Write("broken.txt", "left = 0.1\r\n\r\n");
  Write("empty.txt", "");
  const std::string runs23 = "[2]\r\nparams=left=0.2 right=0.2\r\nsteps=128\r\n[3]\r\nparams=left=0.3 right=0.3\r\nsteps=128\r\n";
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Err;     // a part of standard error
    std::string Results; // out.txt afterwards
  };
  const TCase cases[] = {
      {{"--params=lines.txt", "--out=r.txt", "--runcount=3", "--runs=2-3"}, 0, "", runs23},
      // A parameter file without a run count: every line is a run.
      {{"--params=lines.txt", "--out=r.txt", "--runs=2-3"}, 0, "", runs23},
      {{"--params=lines.txt", "--out=r.txt"}, 0, "", "[1]\r\nparams=left=0.1 right=0.1\r\nsteps=128\r\n" + runs23},
      {{"--runs=2"}, 2, "--runs needs a batch run", ""},
      // A slice that reaches beyond the batch, at either end.
      {{"--params=lines.txt", "--runcount=3", "--runs=4-5"}, 2, "--runs=4-5 : the batch has 3 runs", ""},
      {{"--params=lines.txt", "--runs=2-9"}, 2, "--runs=2-9 : the batch has 3 runs", ""},
      {{"--params=missing.txt"}, 1, "File not found : missing.txt", ""},
      {{"--params=empty.txt"}, 1, "empty.txt holds no parameter line: the batch cannot start", ""},
      {{"--jobs=x"}, 2, "Invalid value for --jobs : x", ""},
      // Lines whose values cannot reach the table are told before playing; they are played.
      {{"--params=broken.txt", "--out=r.txt"}, 0, "broken.txt line 2: an empty parameter line: its run gets no parameters",
       "[1]\r\nparams=left = 0.1\r\nsteps=128\r\n[2]\r\nparams=\r\nsteps=128\r\n"},
      // Files that cannot be created stop the program before the first match, quiet or not.
      {{"--params=lines.txt", "--track=nodir/t.xml", "-quiet"}, 1, "Cannot create file nodir/t-001-001.xml: No such file", ""},
      {{"--params=lines.txt", "--csv=nodir/t.csv", "-quiet"}, 1, "Cannot create file nodir/t.csv: No such file", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.Args, " ")));
    fs::remove(FDir / "r.txt");
    std::vector<std::string> args{"single.sdf"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(Run(args), c.Status) << Err();
    EXPECT_THAT(Err(), HasSubstr(c.Err));
    EXPECT_EQ(fs::exists(FDir / "r.txt") ? ReadAll(FDir / "r.txt") : "", c.Results);
    if (c.Status != 0) {
      EXPECT_THAT(Out(), ::testing::Not(HasSubstr("Starting match")));
    }
  }
  EXPECT_FALSE(fs::exists(FDir / "nodir"));
}

TEST_F(Sweep, MergedSlicesAreTheSequentialBatchAndWrongSlicesAreRefused) {
  Write("sweep.sdf", SweepDefinition(6));
  // The fifth line brings a key of its own: its column follows the other parameters', empty in the
  // other slices' rows.
  Write("params.txt", "speed=0.4 turn=0.7\r\nspeed=0.5 turn=0.7\r\nspeed=0.6 turn=0.7\r\nspeed=0.7 turn=0.7\r\n"
                      "speed=0.8 turn=0.7 extra=1\r\nspeed=0.9 turn=0.7\r\n");
  ASSERT_EQ(Run({"sweep.sdf", "--seed=3", "--csv=seq.csv", "-quiet"}), 0) << Err();
  const std::string results = ReadAll(FDir / "results.txt"), table = ReadAll(FDir / "seq.csv");
  ASSERT_THAT(table.substr(0, table.find('\n')), HasSubstr(",param.turn,param.extra,result."));
  for (const int first : {1, 3, 5}) {
    ASSERT_EQ(Run({"sweep.sdf", "--seed=3", fmt::format("--runs={}-{}", first, first + 1),
                   fmt::format("--out=s-{}.txt", first), fmt::format("--csv=s-{}.csv", first), "-quiet"}),
              0)
        << Err();
  }
  const std::string txt3 = ReadAll(FDir / "s-3.txt"), csv3 = ReadAll(FDir / "s-3.csv");
  for (const char* name : {"again", "junk", "cut", "open", "mixed"}) Write(std::string(name) + ".txt", txt3);
  Write("again.csv", csv3);
  Write("junk.txt", "no record\r\n" + txt3);
  Write("junk.csv", csv3);
  Write("cut.csv", csv3.substr(0, csv3.size() - 12));
  Write("open.csv", csv3 + "\"4,1");
  Write("mixed.csv", ReadAll(FDir / "s-5.csv"));

  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Err; // a part of standard error; none when the merge is done
  };
  const TCase cases[] = {
      {{"s-1", "s-3", "s-5"}, 0, ""},
      {{"--runcount=6", "s-1", "s-3", "s-5"}, 0, ""},
      {{"s-1", "s-5"}, 1, "zelka-run: run(s) 3-4 missing\n"},
      {{"--runcount=8", "s-1", "s-3", "s-5"}, 1, "run(s) 7-8 missing"},
      {{"--runcount=4", "s-1", "s-3", "s-5"}, 1, "run(s) 5-6 beyond the batch's 4 runs"},
      {{"s-1", "s-2", "s-3", "s-5"}, 1, "slice file(s) not found: s-2.txt, s-2.csv"},
      {{"s-1", "s-3", "again", "s-5"}, 1, "run(s) 3-4 repeated (in again, s-3)"},
      {{"s-3", "s-1", "s-5"}, 1, "s-1 (runs 1-2) comes after s-3 (runs 3-4): give the slices in run order"},
      {{"s-1", "junk", "s-5"}, 1, "junk.txt: not a batch result file"},
      {{"s-1", "cut", "s-5"}, 1, "cut.csv: row 4 has"},
      {{"s-1", "open", "s-5"}, 1, "open.csv: line 6: a quoted field is not closed"},
      {{"s-1", "mixed", "s-5"}, 1, "mixed: the result file holds runs 3-4, the table runs 5-6"},
      {{"--seed=3", "s-1", "s-3", "s-5"}, 2, "--merge joins files and plays nothing: --seed is not for it"},
      {{}, 2, "--merge needs the slices to join"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.Args, " ")));
    fs::remove(FDir / "m.txt");
    fs::remove(FDir / "m.csv");
    std::vector<std::string> args{"--merge", "--out=m.txt", "--csv=m.csv"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ASSERT_EQ(Run(args), c.Status) << Err();
    if (c.Status == 0) {
      EXPECT_EQ(Err(), "");
      EXPECT_EQ(ReadAll(FDir / "m.txt"), results);
      EXPECT_EQ(ReadAll(FDir / "m.csv"), table);
    } else {
      EXPECT_THAT(Err(), HasSubstr(c.Err));
      EXPECT_FALSE(fs::exists(FDir / "m.txt"));
      EXPECT_FALSE(fs::exists(FDir / "m.csv"));
    }
  }
  // Without --csv only the result files are read and merged; nothing but the merged files is left.
  fs::remove(FDir / "s-3.csv");
  ASSERT_EQ(Run({"--merge", "--out=m.txt", "s-1", "s-3", "s-5"}), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "m.txt"), results);
  ASSERT_EQ(Run({"--merge", "s-1"}), 2);
  EXPECT_THAT(Err(), HasSubstr("--merge needs --out=FILE"));
  for (const auto& entry : fs::directory_iterator(FDir))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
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
  Write("fault.sdf", FaultDefinition(6));
  Write("params.txt", "a\r\nb\r\ncrash\r\nd\r\nhang\r\nf\r\n");
  // The limit is the program's own rule, a time: the hanging run waits it out. The good runs
  // take milliseconds of it, their clocks started once their worker is ready.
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

// A controller that crashes (here: aborts, which the sanitizers leave to the program's handler) in
// a batch played in this process ends the program as the crash does; the runs before it stay in the result file and the table, and standard error names the
// crashed run and the command that plays the runs after it.
TEST_F(Sweep, ACrashInASequentialBatchKeepsTheRunsBeforeItAndTellsHowToGoOn) {
  Write("fault.sdf", fmt::format("[simulation]\ntimetolive=1\n[robot]\nlength=20\nwidth=20\nheight=20\n"
                                 "[robot.controller]\ntype=dll\ndllpath={}\n"
                                 "[batchrun]\nenabled=1\nruncount=4\ninfile=params.txt\noutfile=results.txt\n",
                                 TestPlugin("ctl_fault")));
  Write("params.txt", "a=1\r\na=2\r\nabort\r\na=4\r\n");
  // The whole batch in a worker, where the crash fails only its run: what each run writes.
  ASSERT_EQ(Run({"fault.sdf", "--seed=5", "--jobs=1", "--out=all.txt", "--csv=all.csv", "-quiet"}), 3) << Err();
  const std::string all = ReadAll(FDir / "all.txt"), allTable = ReadAll(FDir / "all.csv");
  const auto records = [&all](int first, int last) {
    const std::size_t from = all.find(fmt::format("[{}]\r\n", first)), to = all.find(fmt::format("[{}]\r\n", last + 1));
    return all.substr(from, to - from);
  };
  const auto table = [&allTable](int first, int last) {
    if (first > last) return std::string("run,match,seed,params,stop_reason,elapsed,coverage,collisions,result\r\n");
    const std::size_t header = allTable.find("\r\n") + 2;
    const std::size_t from = allTable.find(fmt::format("\r\n{},", first)) + 2;
    const std::size_t to = allTable.find(fmt::format("\r\n{},", last + 1)) + 2;
    return allTable.substr(0, header) + allTable.substr(from, to - from);
  };
  struct TCase {
    std::vector<std::string> Args;
    int First; // the first run played; the crash comes in run 3
    std::string Told;
  };
  const std::string program = Program + " fault.sdf -quiet";
  const TCase cases[] = {
      {{}, 1,
       "zelka-run: run 3 crashed; runs 1-2 are in results.txt and t.csv\n"
       "zelka-run: to play the runs after it: " + program + " --seed=5 --runs=4-4 --out=results-4-4.txt --csv=t-4-4.csv\n"},
      {{"--runs=3-4"}, 3,
       "zelka-run: run 3 crashed\n"
       "zelka-run: to play the runs after it: " + program + " --seed=5 --runs=4-4 --out=results-4-4.txt --csv=t-4-4.csv\n"},
      {{"--runs=2-3"}, 2, "zelka-run: run 3 crashed; runs 2-2 are in results.txt and t.csv\nzelka-run: run 3 was the last run to play\n"},
  };
  std::string err; // of the whole batch
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.Args, " ")));
    std::vector<std::string> args{"fault.sdf", "-quiet", "--seed=5", "--csv=t.csv"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const int status = Run(args);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(status, 0); // the sanitizers end the process their own way
#else
    EXPECT_EQ(status, 128 + SIGABRT);
#endif
    EXPECT_THAT(Err(), HasSubstr(" in Progress (SIGABRT)\n" + c.Told +
                                 "zelka-run: --jobs=1 plays the runs in a worker process: a crash then fails only its "
                                 "run and the batch goes on\n"));
    EXPECT_EQ(ReadAll(FDir / "results.txt"), c.First < 3 ? records(c.First, 2) : "");
    EXPECT_EQ(ReadAll(FDir / "t.csv"), table(c.First, 2));
    if (c.Args.empty()) err = Err();
  }
  // The command told plays the rest as the whole batch plays it.
  const std::string told = "zelka-run: to play the runs after it: " + Program + " ";
  ASSERT_THAT(err, HasSubstr(told));
  std::vector<std::string> resume;
  std::istringstream words(err.substr(err.find(told) + told.size(), err.find('\n', err.find(told)) - err.find(told) - told.size()));
  for (std::string word; words >> word;) resume.push_back(word);
  ASSERT_EQ(Run(resume), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "results-4-4.txt"), records(4, 4));
}

// Stopped by Ctrl-C, a batch tells how to play the runs it has not written.
class SweepStopped : public RunnerProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(SweepStopped, TellsTheCommandThatPlaysTheRunsLeft) {
  Write("params.txt", "left=0.5 right=0.5\r\n");
  Write("batch.sdf", DriveDefinition(fmt::format("timetolive=1\n{}", ExactStep),
                                     "[batchrun]\nenabled=1\nruncount=100000\ninfile=params.txt\noutfile=results.txt\n"));
  Spawn({"batch.sdf", "-quiet", "--seed=4", GetParam()});
  ASSERT_TRUE(WaitFor(FDir / "results.txt", "[3]\r\n"));
  ::kill(FPid, SIGINT);
  EXPECT_EQ(Wait(), 130);
  const std::string results = ReadAll(FDir / "results.txt");
  int written = 0;
  for (std::size_t at = results.find("]\r\nparams="); at != std::string::npos; at = results.find("]\r\nparams=", at + 1))
    ++written;
  EXPECT_THAT(results, HasSubstr(fmt::format("[{}]\r\nparams=", written)));
  EXPECT_TRUE(results.ends_with("\r\nsteps=128\r\n")) << "whole records only";
  EXPECT_THAT(Err(), HasSubstr(fmt::format("zelka-run: stopped in run {}; runs 1-{} are in results.txt\n"
                                           "zelka-run: to play the runs left: {} batch.sdf -quiet {} --seed=4 --runs={}-100000 "
                                           "--out=results-{}-100000.txt\n",
                                           written + 1, written, Program, GetParam(), written + 1, written + 1)));
}

INSTANTIATE_TEST_SUITE_P(Modes, SweepStopped, ::testing::Values("--runcount=100000", "--jobs=2"));

// A run's time limit counts from when its worker is ready to play it, not from when the worker
// process was started: workers that take longer to start than the limit (every new process
// stalls here) fail no run.
TEST_F(Sweep, ARunsTimeLimitStartsWhenItsWorkerIsReady) {
  Write("fault.sdf", FaultDefinition(2));
  Write("params.txt", "a\r\nb\r\n");
  ::setenv("LD_PRELOAD", TestPlugin("fork_stall").c_str(), 1);
  ::setenv("ZELKA_FORK_STALL_MS", "2500", 1);
#if defined(__SANITIZE_ADDRESS__)
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string oldAsan = asan ? asan : "";
  // The preloaded library comes before the sanitizer's runtime.
  ::setenv("ASAN_OPTIONS", (oldAsan + (oldAsan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
#endif
  Spawn({"fault.sdf", "--jobs=1", "--run-timeout=1", "-quiet"});
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("ZELKA_FORK_STALL_MS");
#if defined(__SANITIZE_ADDRESS__)
  if (asan)
    ::setenv("ASAN_OPTIONS", oldAsan.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
#endif
  EXPECT_EQ(Wait(), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "results.txt"), "[1]\r\nparams=a\r\nmode=a\r\n[2]\r\nparams=b\r\nmode=b\r\n");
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
