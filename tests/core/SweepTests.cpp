// Batch sweeps: parameter grids, the sweep table, and zelka-run's slices, overrides and worker
// processes, which must give the sequential batch's output byte for byte.
#include "RunnerProcess.h"

#include "zelka/core/ParameterGrid.h"
#include "zelka/core/SweepTable.h"

#include <gmock/gmock.h>

#include <regex>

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
  EXPECT_THAT(KeyValueTokens("a=1 b a=2 =3 c="), ElementsAre(std::pair<std::string, std::string>{"a", "1"},
                                                            std::pair<std::string, std::string>{"c", ""}));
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
  ASSERT_EQ(Run({"single.sdf", "--params=lines.txt", "--out=out.txt", "--runcount=3", "--runs=2-9", "-quiet"}), 0) << Err();
  EXPECT_EQ(ReadAll(FDir / "out.txt"), "[2]\r\nparams=left=0.2 right=0.2\r\nsteps=128\r\n"
                                       "[3]\r\nparams=left=0.3 right=0.3\r\nsteps=128\r\n");
  // The slices that are refused: in the exit status table of the runner's tests.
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
