/*
 * Drives a track recorder with a hand-set clock and a timer fired by polling, then compares the
 * file left on disk with the expected text. The fixture supplies terrain, wheel distance and poses
 * through callbacks that read its own members, so a test sets those members before it starts a
 * recording. Most recordings run through one helper that starts, advances the clock, polls, stops
 * and returns the file's bytes. Settings have to be made while the recorder is inactive, as an
 * active one refuses them. The failure tests also check that a failed start leaves the recorder
 * inactive.
 */
#include "zelka/core/TrackRecorder.h"

#include "zelka/core/SimErrors.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelka;
namespace fs = std::filesystem;
using testing_support::ReadAll;

namespace {

using Kind = TTrackObstacleKind;

// Has the same kind and type name as a Box, so IsWall is the field that tells the two apart; the
// tests expect walls to be left out of the obstacle list.
TTrackObstacle Wall(float x, float y) {
  TTrackObstacle o;
  o.Kind = Kind::okBox;
  o.TypeName = "box";
  o.IsWall = true;
  o.PosX = x;
  o.PosY = y;
  o.Length = 2.8f;
  o.Width = 300;
  return o;
}

// At turn 0 the length lies along x and the width along y.
TTrackObstacle Box(float x, float y, float length, float width, float turn) {
  TTrackObstacle o;
  o.Kind = Kind::okBox;
  o.TypeName = "box";
  o.PosX = x;
  o.PosY = y;
  o.Length = length;
  o.Width = width;
  o.TurnAngle = turn;
  return o;
}

// At turn 0 the first diameter lies along x and the second along y.
TTrackObstacle Sphere(float x, float y, float d1, float d2, float turn) {
  TTrackObstacle o;
  o.Kind = Kind::okSphere;
  o.TypeName = "sphere";
  o.PosX = x;
  o.PosY = y;
  o.Diameter1 = d1;
  o.Diameter2 = d2;
  o.TurnAngle = turn;
  return o;
}

// The single diameter is written as both xdim and ydim, and the turn angle keeps its default.
TTrackObstacle Cylinder(float x, float y, float d) {
  TTrackObstacle o;
  o.Kind = Kind::okCylinder;
  o.TypeName = "cylinder";
  o.PosX = x;
  o.PosY = y;
  o.Diameter = d;
  return o;
}

// 12 June 2007, 15:30:04.250 local time.
TDateTime SampleStart() { return EncodeDateTime({2007, 6, 12, 15, 30, 4, 250}); }

// Member order matters here: the clock is built before the scope that refers to it, and the
// recorder comes last, so it is destroyed first, while the poller and the members its callbacks
// read still exist.
class TrackRecorder : public testing_support::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // With this factory a tick can happen only inside Poll, so the tests never wait for real time.
    FRecorder.SetTimerFactory(FPoller.Factory());
    FTerrain.DimX = 210;
    FTerrain.DimY = 300;
    FRecorder.OnGetTrackPoint = [this](TTrackRecorder& sender, TTrackPoint& point) {
      EXPECT_EQ(&sender, &FRecorder);
      // Counts the sample and picks its pose in one step: samples 0, 1 and 2 take the three poses
      // and sample 3 starts again at the first.
      const TTrackPoint& pose = FPoses.at(FSamples++ % FPoses.size());
      // The stamp comes from the manual clock, and the time stored in the pose is ignored.
      point = TTrackPoint(Now(), pose.X, pose.Y, pose.Heading);
    };
  }
  void TearDown() override {
    // Ends a recording the test left running before the base class tears down. After Record this
    // is a second Stop, so stopping an inactive recorder has to be harmless.
    FRecorder.Stop();
    FolderTest::TearDown();
  }

  // Records one match: Start, then the given clock steps each followed by a poll, then Stop.
  std::string Record(const std::vector<double>& stepsMs) {
    // The name is given without an extension and the recorder adds one, which is why the file is
    // read back through FileName().
    FRecorder.SetFileName(PathOf("track"));
    FRecorder.Start();
    for (const double ms : stepsMs) {
      FClock.AdvanceMs(ms);
      FPoller.Poll();
    }
    FRecorder.Stop();
    // Read after Stop, so the closing lines are included.
    return ReadAll(FRecorder.FileName());
  }

  ManualClock FClock{SampleStart()};
  ScopedClock FClockScope{FClock};
  TTimerPoller FPoller;
  TTrackTerrainInfo FTerrain;
  float FWheelDistance = 9.5f;
  std::vector<TTrackPoint> FPoses{{0, -100, 2.8f, 90}, {0, 12.3f, -0.5f, 359.99f}, {0, 0, 0, 0}};
  std::size_t FSamples = 0;
  int FTerrainCalls = 0;
  // The callbacks look up the fixture's members when called, not when built, so a change to
  // FTerrain shows in the next recording.
  TTrackRecorder FRecorder{[this](TTrackTerrainInfo& info) {
                             ++FTerrainCalls;
                             info = FTerrain;
                           },
                           [this] { return FWheelDistance; }, TTrackFileFormat::tfXml};
};

TEST_F(TrackRecorder, WritesTheTrackFileByteForByte) {
  FTerrain.Obstacles = {Wall(0, 150),
                        Wall(105, 0),
                        Box(2.5f, -3.5f, 100, 2.8f, 0),
                        Box(40, 60, 30, 2.8f, 90),
                        Cylinder(-50, 3.5f, 2.8f),
                        Sphere(10, 20, 6, 12, 0)};
  // Start samples at once; then ticks at +100 ms and at a late poll (+350 ms).
  const std::string file = Record({99, 1, 50, 200});
  // Neither wall is listed. Positions are rounded to whole numbers with halves going to even: 2.5
  // gives 2, -3.5 gives -4 and 3.5 gives 4. The poll at 350 ms writes one point; the ticks missed
  // at 200 and 300 ms are not made up.
  EXPECT_EQ(file, "<trackrecord>\r\n"
                  "<terrain>\r\n"
                  "<terrain-dimensions xdim=\"210.00\" ydim=\"300.00\"/>\r\n"
                  "<obstacle-list>\r\n"
                  "<obstacle type=\"box\" x=\"2\" y=\"-4\" xdim=\"100.00\" ydim=\"2.80\"/>\r\n"
                  "<obstacle type=\"box\" x=\"40\" y=\"60\" xdim=\"2.80\" ydim=\"30.00\"/>\r\n"
                  "<obstacle type=\"cylinder\" x=\"-50\" y=\"4\" xdim=\"2.80\" ydim=\"2.80\"/>\r\n"
                  "<obstacle type=\"sphere\" x=\"10\" y=\"20\" xdim=\"6.00\" ydim=\"12.00\"/>\r\n"
                  "</obstacle-list>\r\n"
                  "</terrain>\r\n"
                  "<track wheelsdist=\"9.50\">\r\n"
                  "<trackpoint timestamp=\"070612-153004250\" x=\"-100.00\" y=\"2.80\" hd=\"90.00\"/>\r\n"
                  "<trackpoint timestamp=\"070612-153004350\" x=\"12.30\" y=\"-0.50\" hd=\"359.99\"/>\r\n"
                  "<trackpoint timestamp=\"070612-153004600\" x=\"0.00\" y=\"0.00\" hd=\"0.00\"/>\r\n"
                  "</track>\r\n"
                  "</trackrecord>\r\n");
  EXPECT_FALSE(FRecorder.IsActive());
  EXPECT_EQ(FPoller.TimerCount(), 0u) << "Stop destroys the timer";
}

TEST_F(TrackRecorder, APointWithOdometryIsFollowedByTheOdometryPose) {
  FRecorder.OnGetTrackPoint = [this](TTrackRecorder&, TTrackPoint& point) {
    point = TTrackPoint(Now(), 1.5f, -2, 45);
    // False for the first sample and true for the second. Both points carry odometry values, so
    // the flag alone decides whether the odometry line is written.
    point.HasOdometry = FSamples++ > 0;
    point.OdometryX = 1.75f;
    point.OdometryY = -2.5f;
    point.OdometryHeading = 47.25f;
  };
  const std::string file = Record({100});
  // The space after the word keeps the search from stopping at "<trackrecord>" at the top of the
  // file.
  const std::string track = file.substr(file.find("<track "));
  EXPECT_EQ(track, "<track wheelsdist=\"9.50\">\r\n"
                   "<trackpoint timestamp=\"070612-153004250\" x=\"1.50\" y=\"-2.00\" hd=\"45.00\"/>\r\n"
                   "<trackpoint timestamp=\"070612-153004350\" x=\"1.50\" y=\"-2.00\" hd=\"45.00\"/>\r\n"
                   "<odometry x=\"1.75\" y=\"-2.50\" hd=\"47.25\"/>\r\n"
                   "</track>\r\n"
                   "</trackrecord>\r\n");
}

TEST_F(TrackRecorder, FirstPointIsWrittenByStartItself) {
  FRecorder.SetFileName(PathOf("first"));
  FRecorder.Start();
  EXPECT_EQ(FSamples, 1u);
  // Reads the file while the recording is still running, so the first point must already have
  // reached the file and not wait in a buffer for Stop.
  const std::string sofar = ReadAll(FRecorder.FileName());
  EXPECT_NE(sofar.find("<trackpoint timestamp=\"070612-153004250\""), std::string::npos) << sofar;
  EXPECT_EQ(sofar.find("</track>"), std::string::npos);
}

TEST_F(TrackRecorder, WithoutTimerOnlyHeaderTerrainAndAnEmptyTrackAreWritten) {
  FRecorder.SetUseTimer(false);
  // The clock passes two default periods, yet no sample is taken, not even the one Start otherwise
  // takes.
  const std::string file = Record({100, 100});
  EXPECT_EQ(FSamples, 0u);
  EXPECT_EQ(file, "<trackrecord>\r\n<terrain>\r\n<terrain-dimensions xdim=\"210.00\" ydim=\"300.00\"/>\r\n"
                  "<obstacle-list>\r\n</obstacle-list>\r\n</terrain>\r\n"
                  "<track wheelsdist=\"9.50\">\r\n</track>\r\n</trackrecord>\r\n");
}

TEST_F(TrackRecorder, IntervalSetsTheSamplingPeriod) {
  FRecorder.SetInterval(250);
  // Polls fall at 249, 250, 499 and 500 ms. Those at 250 and 500 are due, which with the sample
  // from Start makes three.
  Record({249, 1, 249, 1});
  EXPECT_EQ(FSamples, 3u);
}

// Line is a fragment that must occur in the written obstacle line, so a case can check just the
// extents or just the position.
struct TObstacleCase {
  const char* Name;
  TTrackObstacle Obstacle;
  const char* Line; // nullptr: not written
};

TEST_F(TrackRecorder, ObstaclesAreWrittenWithTheirExtentsAlongXAndY) {
  // Keeps the default kind, to show that an obstacle which is no box, sphere or cylinder is
  // skipped whatever its type name.
  TTrackObstacle other;
  other.TypeName = "robot";
  // A turn of 45 swaps the two extents just as 90 does; no rotated bounding box is computed.
  // Negative zero compares equal to zero and so counts as unturned.
  const std::vector<TObstacleCase> cases = {
      {"box unturned", Box(0, 0, 100, 2.8f, 0), "type=\"box\" x=\"0\" y=\"0\" xdim=\"100.00\" ydim=\"2.80\""},
      {"box at -0 is unturned", Box(0, 0, 100, 2.8f, -0.0f), "xdim=\"100.00\" ydim=\"2.80\""},
      {"box turned 90", Box(0, 0, 100, 2.8f, 90), "xdim=\"2.80\" ydim=\"100.00\""},
      {"box turned 45", Box(0, 0, 100, 2.8f, 45), "xdim=\"2.80\" ydim=\"100.00\""},
      {"sphere unturned", Sphere(0, 0, 6, 12, 0), "type=\"sphere\" x=\"0\" y=\"0\" xdim=\"6.00\" ydim=\"12.00\""},
      {"sphere turned 90", Sphere(0, 0, 6, 12, 90), "xdim=\"12.00\" ydim=\"6.00\""},
      {"cylinder", Cylinder(0, 0, 2.8f), "type=\"cylinder\" x=\"0\" y=\"0\" xdim=\"2.80\" ydim=\"2.80\""},
      {"halves round to even", Cylinder(2.5f, 3.5f, 1), "x=\"2\" y=\"4\""},
      {"negative halves round to even", Cylinder(-2.5f, -3.5f, 1), "x=\"-2\" y=\"-4\""},
      {"wall", Wall(105, 0), nullptr},
      {"other kinds", other, nullptr},
  };
  FRecorder.SetUseTimer(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FTerrain.Obstacles = {c.Obstacle};
    const std::string file = Record({});
    // 17 is the length of the opening tag with its CR LF, so the cut begins at the first obstacle
    // line, or is empty when none was written.
    const auto list = file.find("<obstacle-list>\r\n") + 17;
    const auto end = file.find("</obstacle-list>\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string lines = file.substr(list, end - list);
    if (!c.Line) {
      EXPECT_EQ(lines, "");
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(lines.rfind("<obstacle ", 0), 0u) << lines;
      EXPECT_NE(lines.find(c.Line), std::string::npos) << lines;
      EXPECT_EQ(lines.size() - lines.rfind("\"/>\r\n"), 5u) << "one line: " << lines;
    }
  }
}

TEST_F(TrackRecorder, EveryTimeStampPartIsZeroPadded) {
  EXPECT_EQ(FormatTrackTimeStamp(SampleStart()), "070612-153004250");
  // One-digit parts show the padding: month 1 becomes 01 and millisecond 6 becomes 006. The year
  // keeps its last two digits, so 2009 gives 09 and 2000 gives 00.
  EXPECT_EQ(FormatTrackTimeStamp(EncodeDateTime({2009, 1, 2, 3, 4, 5, 6})), "090102-030405006");
  EXPECT_EQ(FormatTrackTimeStamp(EncodeDateTime({2000, 12, 31, 23, 59, 59, 999})), "001231-235959999");
}

TEST_F(TrackRecorder, SettersAndStartAreRefusedWhileActive) {
  // Kept as closures so that the same calls can be tried during the recording and again after it.
  // SetFormat passes the format already in use, so even a call that would change nothing is
  // refused.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"SetFileName", [&] { FRecorder.SetFileName(PathOf("other")); }},
      {"SetFormat", [&] { FRecorder.SetFormat(TTrackFileFormat::tfXml); }},
      {"SetUseTimer", [&] { FRecorder.SetUseTimer(false); }},
      {"SetInterval", [&] { FRecorder.SetInterval(50); }},
      {"Start", [&] { FRecorder.Start(); }},
  };
  FRecorder.SetFileName(PathOf("active"));
  FRecorder.Start();
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "accepted while active";
    } catch (const ETrackRecorder& e) {
      EXPECT_STREQ(e.what(), "Recorder already active");
    }
  }
  // A refused call must leave no trace: the name is not "other", the interval is not 50 and the
  // timer is still on.
  EXPECT_EQ(FRecorder.FileName(), PathOf("active.xml"));
  EXPECT_EQ(FRecorder.Interval(), 100);
  EXPECT_TRUE(FRecorder.UseTimer());
  FRecorder.Stop();
  for (const auto& [name, call] : calls) {
    // Start is skipped because it would begin a new recording.
    if (std::string(name) != "Start") EXPECT_NO_THROW(call()) << name;
  }
}

TEST_F(TrackRecorder, FileNameTakesTheExtensionOfTheFormat) {
  struct TCase {
    const char* Given;
    const char* Xml;
    const char* Binary;
  };
  // The extension begins at the last dot after the last slash of either kind. "runs.v2/track" has
  // no dot in its last part, so the extension is appended, while "a.b.c" loses only ".c".
  const TCase cases[] = {
      {"runs\\track.dat", "runs\\track.xml", "runs\\track.trk"},
      {"runs/track.dat", "runs/track.xml", "runs/track.trk"},
      {"track", "track.xml", "track.trk"},
      {"runs.v2/track", "runs.v2/track.xml", "runs.v2/track.trk"},
      {"tracks/test-002-011", "tracks/test-002-011.xml", "tracks/test-002-011.trk"},
      {"a.b.c", "a.b.xml", "a.b.trk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Given);
    FRecorder.SetFormat(TTrackFileFormat::tfXml);
    FRecorder.SetFileName(c.Given);
    EXPECT_EQ(FRecorder.FileName(), c.Xml);
    // Changing the format alone must rename the file already set.
    FRecorder.SetFormat(TTrackFileFormat::tfBinary);
    EXPECT_EQ(FRecorder.FileName(), c.Binary);
    FRecorder.SetFileName(std::string(c.Given) + "x"); // a fresh name, so the next round sets one
  }
}

TEST_F(TrackRecorder, StartReportsMissingSettingsWithoutCreatingAFile) {
  FRecorder.SetFormat(TTrackFileFormat::tfBinary);
  EXPECT_EQ(FRecorder.FileName(), "") << "an empty name gets no extension";
  try {
    FRecorder.Start();
    // FAIL records the failure and returns from the test, so a Start that wrongly succeeds is not
    // mistaken for the expected exception.
    FAIL();
  } catch (const ETrackRecorder& e) {
    EXPECT_STREQ(e.what(), "File path not set");
  }
  // With the name set, Start gets as far as the handler check. The format is still binary, so this
  // also shows that the handler is checked before the format is refused.
  FRecorder.SetFileName(PathOf("nohandler"));
  FRecorder.OnGetTrackPoint = nullptr;
  try {
    FRecorder.Start();
    FAIL();
  } catch (const ETrackRecorder& e) {
    EXPECT_STREQ(e.what(), "GetTrackPoint event handler not set");
  }
  EXPECT_FALSE(fs::exists(FRecorder.FileName()));
  EXPECT_FALSE(FRecorder.IsActive());
}

TEST_F(TrackRecorder, BinaryFormatIsRefusedAfterCreatingTheFileAndLeavesTheRecorderInactive) {
  FRecorder.SetFormat(TTrackFileFormat::tfBinary);
  FRecorder.SetFileName(PathOf("binary"));
  try {
    FRecorder.Start();
    FAIL();
  } catch (const ETrackRecorder& e) {
    EXPECT_STREQ(e.what(), "Not yet implemented");
  }
  EXPECT_FALSE(FRecorder.IsActive());
  EXPECT_TRUE(fs::exists(PathOf("binary.trk")));
  // The refusal comes after the file is created but before the header is written, so an empty file
  // remains.
  EXPECT_EQ(fs::file_size(PathOf("binary.trk")), 0u);
  // Still usable: the setters are accepted and the XML form records.
  FRecorder.SetFormat(TTrackFileFormat::tfXml);
  FRecorder.Start();
  EXPECT_TRUE(FRecorder.IsActive());
}

TEST_F(TrackRecorder, UncreatableFileRaisesANamedErrorAndLeavesTheRecorderInactive) {
  // The parent folders do not exist and the recorder does not create them.
  FRecorder.SetFileName(PathOf("missing/folder/track"));
  try {
    FRecorder.Start();
    FAIL();
  } catch (const EFileError& e) {
    // The message must hold the full path with the added extension, not the name as given.
    EXPECT_NE(std::string(e.what()).find(PathOf("missing/folder/track.xml")), std::string::npos) << e.what();
  }
  EXPECT_FALSE(FRecorder.IsActive());
  // The file is opened before the timer is made or a point is asked for, so a failed open leaves
  // neither behind.
  EXPECT_EQ(FPoller.TimerCount(), 0u);
  EXPECT_EQ(FSamples, 0u);
  FRecorder.SetFileName(PathOf("track"));
  FRecorder.Start();
  EXPECT_TRUE(FRecorder.IsActive());
}

TEST_F(TrackRecorder, FailingTerrainStillClosesTheTerrainAndLeavesTheRecorderInactive) {
  TTrackRecorder recorder([](TTrackTerrainInfo&) { throw std::runtime_error("no terrain"); }, [] { return 1.0f; },
                          TTrackFileFormat::tfXml);
  // Start refuses to run without a handler, so an empty one is needed to reach the terrain
  // callback.
  recorder.OnGetTrackPoint = [](TTrackRecorder&, TTrackPoint&) {};
  recorder.SetFileName(PathOf("broken"));
  EXPECT_THROW(recorder.Start(), std::runtime_error);
  EXPECT_FALSE(recorder.IsActive());
  // The terrain element is closed although its callback threw, but no track follows and the outer
  // element stays open. The exception itself reaches the caller with its type unchanged.
  EXPECT_EQ(ReadAll(PathOf("broken.xml")), "<trackrecord>\r\n<terrain>\r\n</terrain>\r\n");
}

TEST_F(TrackRecorder, EachStartReplacesTheFileAndReadsTheTerrainAnew) {
  FRecorder.SetUseTimer(false);
  Record({});
  FTerrain.DimX = 180;
  const std::string second = Record({});
  EXPECT_EQ(FTerrainCalls, 2);
  EXPECT_EQ(second.rfind("<trackrecord>\r\n<terrain>\r\n<terrain-dimensions xdim=\"180.00\"", 0), 0u) << second;
  // Searching from position 1 skips the header at the very start, so a hit would mean the second
  // recording had been appended.
  EXPECT_EQ(second.find("<trackrecord>", 1), std::string::npos) << "the second recording replaced the first";
}

// The inner block ends without a Stop, so the closing lines can come only from the destructor; the
// file is read after that.
TEST_F(TrackRecorder, DestroyingAnActiveRecorderWritesTheClosingLines) {
  {
    TTrackRecorder recorder([](TTrackTerrainInfo&) {}, [] { return 1.0f; }, TTrackFileFormat::tfXml);
    recorder.OnGetTrackPoint = [](TTrackRecorder&, TTrackPoint&) {};
    recorder.SetFileName(PathOf("destroyed"));
    recorder.Start();
  }
  const std::string file = ReadAll(PathOf("destroyed.xml"));
  EXPECT_TRUE(file.ends_with("</track>\r\n</trackrecord>\r\n")) << file;
}

TEST_F(TrackRecorder, RequiresTerrainAndRobot) {
  // A missing callback is refused on construction, before any setting or Start.
  EXPECT_THROW(TTrackRecorder(nullptr, [] { return 1.0f; }, TTrackFileFormat::tfXml), std::invalid_argument);
  EXPECT_THROW(TTrackRecorder([](TTrackTerrainInfo&) {}, nullptr, TTrackFileFormat::tfXml), std::invalid_argument);
}

} // namespace
