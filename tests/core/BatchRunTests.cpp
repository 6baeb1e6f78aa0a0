#include "zelka/core/BatchRun.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/SimErrors.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace zelka;
namespace fs = std::filesystem;
using testing_support::ReadAll;

namespace {

class BatchRun : public testing_support::FolderTest {
protected:

  // Loads a "batchrun" section; infile and outfile are named in the test folder.
  void Load(const std::string& keys) {
    FBatch.LoadFromDefinition(TDefinitionFile(TIniFile::FromText("[batchrun]\n" + keys)));
  }
  void LoadBatch(int runCount, const std::string& inBytes, const std::string& more = "") {
    WriteBytes("params.txt", inBytes);
    Load("enabled=1\nruncount=" + std::to_string(runCount) + "\ninfile=" + PathOf("params.txt") +
         "\noutfile=" + PathOf("results.txt") + "\n" + more);
  }

  // Drives the batch as the front end does, each run ending with the result "result <n>".
  // stopInRun > 0: the user stops during that run. Returns the parameter texts of the runs.
  std::vector<std::string> Play(int stopInRun = 0) {
    std::vector<std::string> params;
    FBatch.Enabled() ? FBatch.Start() : FBatch.Reset();
    for (;;) {
      params.push_back(FBatch.Params());
      if (FBatch.RunIndex() == stopInRun) {
        FBatch.Stop();
        break;
      }
      FBatch.WriteResult("result " + std::to_string(FBatch.RunIndex()));
      if (FBatch.IsLastRun()) {
        FBatch.Stop();
        break;
      }
      if (!FBatch.NextRun()) break;
    }
    return params;
  }

  static std::string Record(int run, const std::string& params) {
    return "[" + std::to_string(run) + "]\r\nparams=" + params + "\r\nresult " + std::to_string(run) + "\r\n";
  }

  TBatchRun FBatch;
};

TEST_F(BatchRun, FreshObjectIsOff) {
  EXPECT_FALSE(FBatch.Enabled());
  EXPECT_FALSE(FBatch.Active());
  EXPECT_EQ(FBatch.RunIndex(), 0);
  EXPECT_EQ(FBatch.RunCount(), 0);
  EXPECT_TRUE(FBatch.IsLastRun());
}

// Three runs: one parameter line each, whatever ends the lines; lines beyond the run count are
// not read, runs beyond the last line get empty parameters.
TEST_F(BatchRun, EachRunTakesOneParameterLine) {
  const struct {
    const char* In;
    std::vector<std::string> Params;
  } cases[] = {
      {"p1\r\np2\r\np3\r\np4\r\np5\r\n", {"p1", "p2", "p3"}},
      {"only\r\n", {"only", "", ""}},
      {"a=1\nb=2\nc=3\n", {"a=1", "b=2", "c=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    std::filesystem::remove(PathOf("results.txt"));
    LoadBatch(3, c.In);
    EXPECT_EQ(Play(), c.Params);
    EXPECT_EQ(ReadAll(PathOf("results.txt")), Record(1, c.Params[0]) + Record(2, c.Params[1]) + Record(3, c.Params[2]));
    EXPECT_FALSE(FBatch.Active());
    EXPECT_EQ(FBatch.RunIndex(), 3);
  }
}

TEST_F(BatchRun, ResultTextIsWrittenAsGivenEvenEmpty) {
  LoadBatch(2, "x\r\ny\r\n");
  FBatch.Start();
  FBatch.WriteResult("");
  FBatch.NextRun();
  FBatch.WriteResult("score=3\r\ntime=12");
  FBatch.Stop();
  EXPECT_EQ(ReadAll(PathOf("results.txt")), "[1]\r\nparams=x\r\n\r\n[2]\r\nparams=y\r\nscore=3\r\ntime=12\r\n");
}

TEST_F(BatchRun, EachRecordIsInTheFileAsSoonAsItIsWritten) {
  LoadBatch(2, "x\r\ny\r\n");
  FBatch.Start();
  FBatch.WriteResult("r1");
  EXPECT_EQ(ReadAll(PathOf("results.txt")), "[1]\r\nparams=x\r\nr1\r\n") << "read while the batch is under way";
  FBatch.NextRun();
  FBatch.WriteResult("r2");
  EXPECT_EQ(ReadAll(PathOf("results.txt")), "[1]\r\nparams=x\r\nr1\r\n[2]\r\nparams=y\r\nr2\r\n");
  EXPECT_TRUE(FBatch.Active());
}

TEST_F(BatchRun, ClearOutFileDecidesWhetherEarlierRecordsStay) {
  struct TCase {
    const char* Clear;
    std::string Expected;
  };
  const std::string earlier = "earlier\r\n";
  const TCase cases[] = {
      {"clearoutfile=1", Record(1, "p1") + Record(2, "p2")},
      {"", Record(1, "p1") + Record(2, "p2")}, // the default empties it
      {"clearoutfile=0", earlier + Record(1, "p1") + Record(2, "p2") + Record(1, "p1") + Record(2, "p2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clear);
    WriteBytes("results.txt", earlier);
    LoadBatch(2, "p1\r\np2\r\n", c.Clear);
    Play();
    Play(); // a second batch from the same settings
    EXPECT_EQ(ReadAll(PathOf("results.txt")), c.Expected);
  }
}

TEST_F(BatchRun, StopDuringRunTwoOfThreeKeepsOnlyTheFirstRecordAndRestartsFromRunOne) {
  LoadBatch(3, "p1\r\np2\r\np3\r\n");
  EXPECT_EQ(Play(2), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(ReadAll(PathOf("results.txt")), Record(1, "p1"));
  EXPECT_FALSE(FBatch.Active());
  EXPECT_EQ(FBatch.RunIndex(), 3);
  FBatch.WriteResult("late");
  EXPECT_EQ(ReadAll(PathOf("results.txt")), Record(1, "p1")) << "nothing is written after the stop";

  FBatch.Start();
  EXPECT_EQ(FBatch.RunIndex(), 1);
  EXPECT_EQ(FBatch.Params(), "p1");
  EXPECT_EQ(ReadAll(PathOf("results.txt")), "") << "the new batch empties the file again";
}

TEST_F(BatchRun, StartWhileActiveDoesNothing) {
  LoadBatch(3, "p1\r\np2\r\np3\r\n");
  FBatch.Start();
  FBatch.NextRun();
  FBatch.Start();
  EXPECT_EQ(FBatch.RunIndex(), 2);
  EXPECT_EQ(FBatch.Params(), "p2");
}

TEST_F(BatchRun, RunCountBelowOneTurnsTheBatchOff) {
  for (const int count : {0, -2}) {
    SCOPED_TRACE(count);
    LoadBatch(count, "p1\r\n");
    EXPECT_FALSE(FBatch.Enabled());
    EXPECT_TRUE(FBatch.IsLastRun());
    EXPECT_EQ(Play(), (std::vector<std::string>{""})) << "a single run";
    EXPECT_EQ(FBatch.RunIndex(), 1);
    EXPECT_FALSE(fs::exists(PathOf("results.txt")));
  }
}

TEST_F(BatchRun, WithoutOutFileRunsArePlayedAndNothingIsWritten) {
  WriteBytes("params.txt", "p1\r\np2\r\n");
  Load("enabled=1\nruncount=2\ninfile=" + PathOf("params.txt"));
  EXPECT_EQ(Play(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(fs::directory_iterator(FDir)->path().filename(), "params.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
}

TEST_F(BatchRun, MissingInFileIsRefusedAtLoadAndLaterSettingsKeepTheirValues) {
  LoadBatch(2, "p1\r\n", "exitatend=1");
  const std::string missing = PathOf("missing.txt");
  try {
    Load("enabled=1\nruncount=5\ninfile=" + missing + "\noutfile=other.txt\nexitatend=0\n");
    FAIL();
  } catch (const EBatchRun& e) {
    EXPECT_EQ(std::string(e.what()), "File not found : " + missing);
  }
  EXPECT_EQ(FBatch.RunCount(), 5) << "read before the input file";
  EXPECT_EQ(FBatch.InFileName(), PathOf("params.txt"));
  EXPECT_EQ(FBatch.OutFileName(), PathOf("results.txt"));
  EXPECT_TRUE(FBatch.ExitAtEnd());
  // An empty name keeps the input file of the earlier load.
  Load("enabled=0\n");
  EXPECT_EQ(FBatch.InFileName(), PathOf("params.txt"));
  EXPECT_FALSE(FBatch.ExitAtEnd());
  EXPECT_TRUE(FBatch.ClearOutFile());
}

TEST_F(BatchRun, MissingDefinitionFileIsARobotError) {
  const std::string missing = PathOf("nothing.sdf");
  try {
    FBatch.LoadFromFile(missing);
    FAIL();
  } catch (const ERobot& e) {
    EXPECT_EQ(std::string(e.what()), "File not found : " + missing);
  }
  const std::string sdf = WriteBytes("def.sdf", "[BatchRun]\r\nEnabled=1\r\nRunCount=4\r\nExitAtEnd=1\r\n");
  FBatch.LoadFromFile(sdf);
  EXPECT_TRUE(FBatch.Enabled());
  EXPECT_EQ(FBatch.RunCount(), 4);
  EXPECT_TRUE(FBatch.ExitAtEnd());
}

TEST_F(BatchRun, InputFileThatCannotBeOpenedFailsTheStartWithNothingLeftOpen) {
  Load("enabled=1\nruncount=2\noutfile=" + PathOf("results.txt")); // no infile
  EXPECT_THROW(FBatch.Start(), EFileError);
  EXPECT_FALSE(FBatch.Active());
  // Once the input file exists the same batch starts from a clean state.
  WriteBytes("params.txt", "p1\r\n");
  FBatch.SetInFileName(PathOf("params.txt"));
  EXPECT_EQ(Play(), (std::vector<std::string>{"p1", ""}));
  EXPECT_EQ(ReadAll(PathOf("results.txt")), Record(1, "p1") + Record(2, ""));
}

TEST_F(BatchRun, ReadFailureStopsTheBatch) {
  // Reading the start of this file fails with an I/O error on Linux.
  Load("enabled=1\nruncount=3\ninfile=/proc/self/mem\noutfile=" + PathOf("results.txt"));
  FBatch.Start();
  EXPECT_FALSE(FBatch.Active());
  EXPECT_EQ(FBatch.Params(), "");
  EXPECT_TRUE(FBatch.IsLastRun()) << "the front end plays no further run";
  EXPECT_FALSE(FBatch.NextRun());
}

} // namespace

namespace {

// A record cut short by a kill starts with a zero byte where its "[" belongs (the first byte of
// a long record is written last): a batch that appends cuts it off first, and only it.
TEST_F(BatchRun, AppendingCutsOffARecordCutShortByAKill) {
  using namespace std::string_literals;
  struct TCase {
    const char* Name;
    std::string Before;
    std::string Kept;  // what stays of Before
    const char* Log;   // empty: nothing cut
  };
  const std::string whole = "[1]\r\nparams=a\r\nline 1\r\nline 2\r\n";
  const TCase cases[] = {
      {"whole records", whole + whole, whole + whole, ""},
      {"after whole records", whole + "\0"s + "2]\r\nparams=b\r\nline", whole, "(19 bytes)"},
      {"the first record", "\0"s + "1]\r\npar"s, "", "(8 bytes)"},
      {"a hole only", whole + "\0"s, whole, "(1 bytes)"},
      // A parameter line may end with a zero byte; it never follows a line end.
      {"zero byte in parameters", "[1]\r\nparams=a\0\r\nr\r\n"s, "[1]\r\nparams=a\0\r\nr\r\n"s, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> log;
    FBatch.OnLog = [&log](TBatchRun*, const std::string& text) { log.push_back(text); };
    WriteBytes("results.txt", c.Before);
    LoadBatch(1, "p1\r\n", "clearoutfile=0");
    Play();
    EXPECT_EQ(ReadAll(PathOf("results.txt")), c.Kept + Record(1, "p1"));
    if (*c.Log == '\0') {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], "Partial record removed from the end of " + PathOf("results.txt") + " " + c.Log +
                            ": a batch was stopped while writing it");
    }
  }
}

// Records of every length, across page boundaries too, are written as they read.
TEST_F(BatchRun, LongRecordsAreWrittenWhole) {
  LoadBatch(3, "p1\r\np2\r\np3\r\n");
  FBatch.Start();
  std::string expected;
  for (const std::size_t length : {4000u, 100u, 3u * 1024u * 1024u}) {
    const std::string result(length, 'x');
    FBatch.WriteResult(result);
    expected += "[" + std::to_string(FBatch.RunIndex()) + "]\r\nparams=p" + std::to_string(FBatch.RunIndex()) + "\r\n" +
                result + "\r\n";
    FBatch.NextRun();
  }
  EXPECT_EQ(ReadAll(PathOf("results.txt")), expected);
}

} // namespace
