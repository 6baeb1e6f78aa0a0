// zelka-plot: the pictures checked on their pixels (markers, ray ends and heat cells where the
// table's scale puts them), the SVG read back as XML, and bad input refused with exit status 1
// and a message naming the file. The program is run as a user runs it, without a display.
#include "AppTestSupport.h" // the sanitizer's list of what system libraries keep until exit
#include "zelka/core/DefinitionChecker.h"
#include "zelka/core/InitialScene.h"
#include "Picture.h"
#include "SensorPicture.h"
#include "zelka/core/Simulation.h"
#include "SweepPlot.h"
#include "TestFolder.h"
#include "TrackPicture.h"

#include <QGuiApplication>
#include <QImage>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace zelka;
using zelka::testing_support::FolderTest;
namespace fs = std::filesystem;

namespace {

const QColor Blue(0, 0, 255), White(255, 255, 255);

QColor At(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
QColor At(const QImage& image, QPointF p) {
  return At(image, static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

// A 210 x 300 table without obstacles, and the points (x, y, heading), stamped `step` ms apart
// from 15:30:00.
// An odometry pose follows each point when `odometry` holds one for it.
std::string TrackText(const std::vector<std::array<float, 3>>& points, int step = 0,
                      const std::vector<std::array<float, 3>>& odometry = {}) {
  std::string text = "<trackrecord>\r\n<terrain>\r\n<terrain-dimensions xdim=\"210.00\" ydim=\"300.00\"/>\r\n"
                     "<obstacle-list>\r\n</obstacle-list>\r\n</terrain>\r\n<track wheelsdist=\"40.00\">\r\n";
  int ms = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    text += fmt::format("<trackpoint timestamp=\"070612-1530{:02d}{:03d}\" x=\"{:.2f}\" y=\"{:.2f}\" hd=\"{:.2f}\"/>\r\n",
                        ms / 1000, ms % 1000, p[0], p[1], p[2]);
    if (i < odometry.size())
      text += fmt::format("<odometry x=\"{:.2f}\" y=\"{:.2f}\" hd=\"{:.2f}\"/>\r\n", odometry[i][0], odometry[i][1],
                          odometry[i][2]);
    ms += step;
  }
  return text + "</track>\r\n</trackrecord>\r\n";
}

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

// The same list of what is not our leak for the program under test, in a file beside the tests.
std::string LeakSuppressionsFile() {
  static const std::string path = [] {
    const fs::path file = fs::temp_directory_path() / fmt::format("zelka-plot-lsan-{}.supp", ::getpid());
    zelka::testing_support::WriteAll(file, __lsan_default_suppressions());
    return file.string();
  }();
  return path;
}

// zelka-plot with the arguments, in an environment with no display at all.
TRun Plot(const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + LeakSuppressionsFile()));
  process.setProcessEnvironment(env);
  process.start(ZELKA_BIN_DIR "/zelka-plot", arguments);
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

QStringList Args(std::initializer_list<std::string> words) {
  QStringList list;
  for (const std::string& w : words) list << QString::fromStdString(w);
  return list;
}

class PlotTest : public FolderTest {};

// 800 x 600: the plan area is 528 x 528 at (16, 16) (the legend column and the bar strip taken
// off), so the 210 x 300 table is drawn at 528 / 300 x 0.8 = 1.408 pixels per unit around (280, 280).
TEST_F(PlotTest, TrackStartAndEndMarkersWhereTheTableScalePutsThem) {
  const std::string track = WriteBytes("t.xml", TrackText({{50, -100, 90}, {25, -50, 90}, {0, 0, 90}}));
  const std::string out = PathOf("t.png");
  const TRun run = Plot(Args({"track", track, "-o", out, "--size", "800x600"}));
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(800, 600));
  // Start (50, -100) at (280 + 70.4, 280 + 140.8); end (0, 0) at the centre; both in the
  // first track's colour.
  EXPECT_EQ(At(image, 350, 420), Blue);
  EXPECT_EQ(At(image, 280, 280), Blue);
  // Table y points up: nothing where a flipped y would put the start.
  EXPECT_EQ(At(image, 350, 139), White);
  // The table's outline at x = 280 - 105 x 1.408 (rounded half to even: 148).
  EXPECT_EQ(At(image, 132, 280), QColor(0, 0, 0));
}

// A tick across the path every 10 s of the time stamps: along y = 0 at one unit per 100 ms from
// x = -100, the tick at 10 s is at x = 0 (pixel 280), none at 5 s (x = -50).
TEST_F(PlotTest, TrackTicksEveryTenSecondsOfTheTimeStamps) {
  std::vector<std::array<float, 3>> points;
  for (int k = 0; k <= 200; ++k) points.push_back({-100.0f + k, 0, 0});
  const std::string out = PathOf("ticks.png");
  const TRun run = Plot(Args({"track", WriteBytes("ticks.xml", TrackText(points, 100)), "-o", out, "--size", "800x600"}));
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  EXPECT_LT(At(image, 280, 276).lightness(), 128);
  EXPECT_EQ(At(image, 210, 276), White);
  EXPECT_EQ(At(image, 350, 276), White); // 15 s: no tick either
}

TEST_F(PlotTest, ThePictureAndTheCheckerAgreeWhetherASensorMeetsTheWalls) {
  // A 40-high body: the sensor sits 20 + pos.y above the table; the walls are 8 high.
  struct {
    const char* Keys;
    bool Meets;
  } cases[] = {
      {"pos.y = 0", false},                     // level at 20, over the walls
      {"pos.y = -16", true},                    // level at 4
      {"pos.y = -25", false},                   // level below the table
      {"pos.y = 0\nrot.z = -30", true},         // down by 0.5 per unit: from 20 to -5
      {"pos.y = 0\nrot.z = -30\nrot.x = 80", false}, // the pitch flattens the climb: ends near 15.7
      {"pos.y = -25\nrot.z = 20\nrot.x = 40", true}, // from -5 up through the walls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    const std::string definition = WriteBytes("walls.sdf", std::string(R"([robot]
length = 40
width = 40
height = 40
[robot.sensors]
count = 1
[robot.sensor.0]
farclip = 50
aperture = 40
sweep.steps = 4
)") + c.Keys + "\n");
    const auto scene = CreateInitialScene();
    TSimulation simulation(scene.get(), &scene->CollisionManager());
    simulation.LoadFromFile(definition);
    const TRobotLayout layout = RobotLayoutOf(simulation.Robot(), simulation.Terrain());
    ASSERT_EQ(layout.Sensors.size(), 1u);
    const TSensorLayout& sensor = layout.Sensors[0];
    // Every ray of the fan, as the scene turns it, climbs as the shared rule says.
    for (const glm::vec3& ray : sensor.Rays) EXPECT_NEAR(ray.z, sensor.Climb, 1e-5);
    EXPECT_EQ(sensor.SeesWalls(layout.WallHeight), c.Meets);
    bool checkerSaysNever = false;
    for (const std::string& line : CheckDefinitionLines(definition))
      checkerSaysNever |= line.find("they never meet them") != std::string::npos;
    EXPECT_EQ(checkerSaysNever, !c.Meets);
  }
}

TEST_F(PlotTest, SensorRayEndsAtTheFarClipInThePictureScale) {
  // One sensor 20 ahead of the centre at the body's half height (20, above the 8-high walls),
  // looking straight ahead; rays at -5 .. 5 degrees out to 50.
  const std::string definition = WriteBytes("s.sdf", R"([robot]
length = 40
width = 40
height = 40
[robot.sensors]
count = 1
[robot.sensor.0]
pos.x = 20
farclip = 50
nearclip = 5
aperture = 10
sweep.steps = 10
)");
  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  simulation.LoadFromFile(definition);
  const TRobotLayout layout = RobotLayoutOf(simulation.Robot(), simulation.Terrain());
  ASSERT_EQ(layout.Sensors.size(), 1u);
  EXPECT_EQ(layout.Sensors[0].Rays.size(), 11u);
  EXPECT_FALSE(layout.Sensors[0].SeesWalls(layout.WallHeight));

  const QSize size(1300, 650);
  std::optional<TSensorViews> views;
  const QImage image = RenderImage(size, [&](QPainter& p) { views = DrawSensorPicture(p, size, layout, "s"); });
  const QColor ray = SeriesColor(0);
  // The middle ray runs along the robot's x axis at y = 0 (from above) and z = 20 (from the
  // side) and ends at x = 20 + 50; the pictures are drawn with one-pixel aliased lines.
  struct TView {
    const TPlanMapping& Map;
    double Height;
  };
  for (const TView& v : {TView{views->Top, 0.0}, TView{views->Side, 20.0}}) {
    const QPointF end = v.Map.PointF(70, v.Height);
    auto rayNear = [&](double dx) {
      for (int dy = -1; dy <= 1; ++dy)
        if (At(image, end + QPointF(dx, dy)) == ray) return true;
      return false;
    };
    EXPECT_TRUE(rayNear(-2)) << "no ray just inside the far clip";
    EXPECT_FALSE(rayNear(3)) << "a ray beyond the far clip";
    // The scale is the picture's: 50 units are 50 x Scale pixels from the sensor.
    EXPECT_NEAR(end.x() - v.Map.PointF(20, v.Height).x(), 50 * v.Map.Scale(), 1e-3);
  }

  // The program says which sensor looks over the walls.
  const TRun run = Plot(Args({"sensors", definition, "-o", PathOf("s.png")}));
  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_NE(run.Err.find("sensor 0 meets the walls"), std::string::npos) << run.Err;
}

TEST_F(PlotTest, CoverageOfOneStraightTrackLightsExactlyTheCellsCrossed) {
  // North along x = -50 from y = -100 to 100: grid column 3 (nearest tenth of (x + 105) / 21),
  // rows 2 ((-100 + 150) / 30 = 1.67) to 8 (8.33).
  TTrackFileReader reader;
  ASSERT_TRUE(reader.LoadTrackFile(QString::fromStdString(WriteBytes("c.xml", TrackText({{-50, -100, 90}, {-50, 100, 90}})))));
  TCoverageMap map(210, 300, 2);
  map.AddTrack(reader.TrackPoints(), 40, 40);
  const QSize size(1400, 700);
  std::optional<TCoveragePlans> plans;
  const QImage image = RenderImage(size, [&](QPainter& p) { plans = DrawCoveragePicture(p, size, map, {}, "c"); });
  ASSERT_TRUE(plans);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const bool crossed = i == 3 && j >= 2 && j <= 8;
      EXPECT_EQ(map.GridCount(i, j), crossed ? 1 : 0) << i << "," << j;
      const auto b = map.GridCellBounds(i, j);
      const QColor pixel = At(image, plans->Grid.PointF((b[0] + b[2]) / 2, (b[1] + b[3]) / 2));
      EXPECT_EQ(pixel, crossed ? HeatColor(1) : HeatNone) << i << "," << j;
    }
  // A point far off the table reaches no cell, and costs nothing.
  TCoverageMap off(210, 300, 2);
  off.AddTrack({TTrackPoint(0, 1e30f, 0, 0), TTrackPoint(0, -1e30f, 1e30f, 0)}, 1e30f, 40);
  EXPECT_EQ(off.Tracks(), 1);
  EXPECT_EQ(off.MaxFineCount(), 0);

  // The footprint: 40 wide around x = -50, and 20 beyond each end.
  auto fine = [&](float x, float y) { return At(image, plans->Fine.PointF(x, y)); };
  EXPECT_EQ(fine(-50 + 19, 0), HeatColor(1));
  EXPECT_EQ(fine(-50 + 21.5, 0), HeatNone);
  EXPECT_EQ(fine(-50, 119), HeatColor(1));
  EXPECT_EQ(fine(-50, 122), HeatNone);
}

// The true path along y = 0 (pixel row 280), the odometry path drawn dashed along y = 20 (row 252).
TEST_F(PlotTest, TheOdometryPathIsDashedBesideTheTrueOne) {
  const std::string out = PathOf("odometry.png");
  const std::string track = WriteBytes("odometry.xml", TrackText({{-80, 0, 0}, {80, 0, 0}}, 100, {{-80, 20, 0}, {80, 20, 0}}));
  const TRun run = Plot(Args({"track", track, "-o", out, "--size", "800x600"}));
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  // Between the markers: x from -60 to 60, pixels 196 to 364.
  const auto share = [&](int row) {
    int inked = 0;
    for (int x = 196; x < 364; ++x) inked += At(image, x, row) == Blue;
    return inked / 168.0;
  };
  EXPECT_EQ(share(280), 1.0);
  EXPECT_GT(share(252), 0.3);
  EXPECT_LT(share(252), 0.9);
}

TEST_F(PlotTest, SvgIsXmlWithThePathAndTheLegend) {
  const std::string track = WriteBytes("path.xml", TrackText({{0, 0, 0}, {50, 0, 0}, {50, 50, 90}}));
  const std::string out = PathOf("path.svg");
  const TRun run = Plot(Args({"track", track, "-o", out}));
  ASSERT_EQ(run.Exit, 0) << run.Err;
  QFile file(QString::fromStdString(out));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::map<QString, int> elements;
  QStringList texts;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    ++elements[xml.name().toString()];
    if (xml.name() == QLatin1String("text")) texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(elements["svg"], 1);
  EXPECT_GE(elements["polyline"], 1); // the path
  EXPECT_TRUE(texts.contains("path.xml (3 points)")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("start"));
  EXPECT_TRUE(texts.contains("100 table units")) << texts.join("|").toStdString();
}

TEST(SweepSummary, GroupsMatchesByParameterAndMarksTheBest) {
  // RFC 4180: a quoted parameter line with commas and a doubled quote.
  const TCsvTable table = ParseCsv("run,match,params,speed,turn,coverage\r\n"
                                   "1,1,\"speed=0.5, turn=\"\"l\"\"\",0.5,l,10\r\n"
                                   "1,2,\"speed=0.5, turn=\"\"l\"\"\",0.5,l,20\r\n"
                                   "2,1,\"speed=10, turn=r\",10,r,40\r\n"
                                   "3,1,\"speed=2, turn=r\",2,r,35\r\n"
                                   "3,2,\"speed=2, turn=r\",2,r,55\r\n",
                                   "r.csv");
  EXPECT_EQ(table.Rows[0][2], "speed=0.5, turn=\"l\"");
  const TSweepSummary line = SummariseSweep(table, "r.csv", "speed", "", "coverage", false);
  // Numeric order, not text order.
  ASSERT_EQ(line.XValues, (std::vector<QString>{"0.5", "2", "10"}));
  ASSERT_EQ(line.Points.size(), 3u);
  const TSweepPoint& two = line.Points[static_cast<std::size_t>(line.Best)];
  EXPECT_EQ(line.XValues[static_cast<std::size_t>(two.Column)], "2");
  EXPECT_EQ(two.Matches, 2);
  EXPECT_DOUBLE_EQ(two.Mean, 45);
  EXPECT_DOUBLE_EQ(two.Min, 35);
  EXPECT_DOUBLE_EQ(two.Max, 55);

  const TSweepSummary low = SummariseSweep(table, "r.csv", "speed", "turn", "coverage", true);
  EXPECT_EQ(low.YValues, (std::vector<QString>{"l", "r"}));
  EXPECT_DOUBLE_EQ(low.Points[static_cast<std::size_t>(low.Best)].Mean, 15);
}

TEST(SweepSummary, IntervalsOfTheMeanAndWhatIsPooled) {
  EXPECT_DOUBLE_EQ(StudentT975(1), 12.706);
  EXPECT_DOUBLE_EQ(StudentT975(30), 2.042);
  EXPECT_NEAR(StudentT975(31), 2.0395, 5e-4) << "the expansion takes over where the table ends";
  EXPECT_NEAR(StudentT975(1000), 1.9623, 5e-4);
  // Speed 1: 0, 10, ..., 100 (mean 50, standard error 10: 50 ± 2.228 x 10); speed 2: one match.
  // The table of paired layouts also varies param.turn, which is not drawn.
  std::string text = "run,match,layout,param.speed,param.turn,param.mode,coverage\n";
  for (int k = 0; k <= 10; ++k) text += fmt::format("{},1,{},1,{},a,{}\n", k + 1, k % 2 + 1, k % 3, 10 * k);
  text += "12,1,1,2,0,a,40\n";
  const TSweepSummary s = SummariseSweep(ParseCsv(text, "p.csv"), "p.csv", "param.speed", "", "coverage", false);
  ASSERT_EQ(s.Points.size(), 2u);
  EXPECT_EQ(s.Points[0].Matches, 11);
  EXPECT_NEAR(s.Points[0].Low, 50 - 22.28, 1e-9);
  EXPECT_NEAR(s.Points[0].High, 50 + 22.28, 1e-9);
  EXPECT_DOUBLE_EQ(s.Points[1].Low, 40);
  EXPECT_DOUBLE_EQ(s.Points[1].High, 40) << "one match: no interval";
  EXPECT_EQ(s.Pooled, (std::vector<std::pair<QString, int>>{{"param.turn", 3}})) << "param.mode has one value";
  EXPECT_EQ(s.Layouts, 2);
  const TSweepSummary both = SummariseSweep(ParseCsv(text, "p.csv"), "p.csv", "param.speed", "param.turn", "coverage", false);
  EXPECT_TRUE(both.Pooled.empty());
}

// 800 x 600: the plot is (100, 24) .. (535, 511); speed 1 alone on x at 248.1; the values run
// from -8 to 108 (0 .. 100 padded by 8 %), so y = 511 - (v + 8) / 116 x 488.
TEST_F(PlotTest, TheIntervalOfTheMeanIsDrawnOverTheRangeOfTheMatches) {
  std::string text = "run,param.speed,coverage\n";
  for (int k = 0; k <= 10; ++k) text += fmt::format("{},1,{}\n", k + 1, 10 * k);
  const TSweepSummary s = SummariseSweep(ParseCsv(text, "i.csv"), "i.csv", "param.speed", "", "coverage", false);
  const QSize size(800, 600);
  const QImage image = RenderImage(size, [&](QPainter& p) { DrawSweepPicture(p, size, s, "coverage"); });
  const auto yOf = [](double v) { return static_cast<int>(511 - (v + 8) / 116 * 488); };
  const auto dark = [&](int x, int y) { return At(image, x, y).lightness() < 100; };
  const auto light = [&](int x, int y) { return !dark(x, y) && At(image, x, y) != White; };
  // Inside the interval (27.72 .. 72.28), bold; outside it but within the matches' range, light.
  for (const double v : {30.0, 45.0, 60.0, 70.0}) EXPECT_TRUE(dark(248, yOf(v))) << v;
  for (const double v : {5.0, 15.0, 85.0, 95.0}) EXPECT_TRUE(light(248, yOf(v))) << v;
  // The caps across the bar at both ends.
  EXPECT_TRUE(dark(243, yOf(72.28)));
  EXPECT_TRUE(dark(253, yOf(27.72)));
  EXPECT_FALSE(dark(243, yOf(76)));
}

// The SVG's texts, in the order drawn.
QStringList SvgTexts(const std::string& path) {
  QFile file(QString::fromStdString(path));
  QStringList texts;
  if (!file.open(QIODevice::ReadOnly)) return texts;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
      texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
  return texts;
}

TEST_F(PlotTest, TheSweepLegendSaysWhatIsPooledAndTheTitleWrapsAtWords) {
  // Three parameters: speed drawn, turn pooled; two paired layouts.
  std::string text = "run,match,layout,param.forward_speed,param.turn_rate,result.distance\n";
  for (int run = 1; run <= 6; ++run)
    for (int layout = 1; layout <= 2; ++layout)
      text += fmt::format("{},{},{},{},{},{}\n", run, layout, layout, run % 2, run % 3, run * 10 + layout);
  const std::string csv = WriteBytes("p.csv", text);
  const std::string out = PathOf("p.svg");
  const TRun run = Plot(Args({"sweep", csv, "--x", "param.forward_speed", "--value", "result.distance", "-o", out}));
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const QStringList texts = SvgTexts(out);
  // A legend text on one line, or wrapped between words over the next ones.
  const auto shown = [&](const QString& note) {
    for (qsizetype i = 0; i < texts.size(); ++i)
      for (qsizetype n = 1; n <= 2 && i + n <= texts.size(); ++n)
        if (texts.mid(i, n).join(' ') == note) return true;
    return false;
  };
  for (const char* note : {"pooled over 3 values of param.turn_rate (not drawn)", "paired layouts: 2 per parameter line",
                           "95 % interval of the mean", "12 matches, 2 points"})
    EXPECT_TRUE(shown(note)) << note << " in " << texts.join("|").toStdString();
  // The title on more than one line, broken between words: its lines give it back whole.
  const QString title = "result.distance by param.forward_speed";
  ASSERT_GE(texts.size(), 2);
  EXPECT_NE(texts[0], title) << "it does not fit on one line";
  EXPECT_EQ(texts[0] + " " + texts[1], title);
  // Words that fit are never cut.
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  const QStringList lines =
      WrapWords("pooled over 3 values of param.turn_rate and a great many more words", QFontMetrics(font), 120, 2);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(" …"));
  EXPECT_TRUE(QString("pooled over 3 values of param.turn_rate and a great many more words")
                  .startsWith(lines[0] + " " + lines[1].chopped(2)));
}

// 800 x 600: the plot is the plan area less the tick labels, (100, 24) to (535, 511).
TEST_F(PlotTest, SweepPicturesOfOneAndTwoParameters) {
  // Means: speed 1 turn a 20, speed 2 turn a 50, speed 1 turn b 20, speed 2 turn b 5; over
  // speed alone: 20 (10 .. 30) and 27.5 (5 .. 50).
  const std::string csv = WriteBytes("r.csv", "run,match,speed,turn,coverage\n1,1,1,a,10\n1,2,1,a,30\n"
                                              "2,1,2,a,50\n3,1,1,b,20\n4,1,2,b,5\n");
  // Values that cannot be told apart, on both axes.
  const std::string flat = WriteBytes("flat.csv", "speed,coverage\n1,1e20\n1.0,1e20\n");
  const auto draw = [&](const std::string& file, const QStringList& extra) {
    const std::string out = PathOf("r.png");
    fs::remove(out);
    const TRun run =
        Plot(Args({"sweep", file, "--x", "speed", "--value", "coverage", "-o", out, "--size", "800x600"}) + extra);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  };
  const auto redNear = [](const QImage& image, int x, int y) {
    int count = 0;
    for (int j = y - 12; j <= y + 12; ++j)
      for (int i = x - 12; i <= x + 12; ++i) {
        const QColor c = At(image, i, j);
        count += c.red() > 180 && c.green() < 80 && c.blue() < 80;
      }
    return count;
  };
  {
    SCOPED_TRACE("one parameter");
    // The means' 95 % intervals, 20 ± 4.303 x 5.774 and 27.5 ± 12.706 x 22.5, padded by 8 %: values
    // -304.1 .. 359.1 up the plot, speeds 0.94 .. 2.06 across; the means at (123, 273) and
    // (513, 267), the better one ringed in red.
    const QImage image = draw(csv, {});
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(At(image, 123, 273), SeriesColor(0));
    EXPECT_EQ(At(image, 513, 267), SeriesColor(0));
    EXPECT_GT(redNear(image, 513, 267), 10);
    EXPECT_EQ(redNear(image, 123, 273), 0);
  }
  {
    SCOPED_TRACE("two parameters");
    // Cells of 218 x 244, turn a in the lower row: the best mean (50) takes the top of the
    // colour scale, the least (5) its bottom, the two of 20 a third of the way.
    const QImage image = draw(csv, {"--y", "turn"});
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(At(image, 372, 329), HeatColor(1.0));
    EXPECT_EQ(At(image, 372, 85), HeatColor(0.0));
    EXPECT_EQ(At(image, 154, 329), HeatColor(1.0 / 3.0));
    EXPECT_EQ(At(image, 154, 85), HeatColor(1.0 / 3.0));
    EXPECT_EQ(At(image, 320, 400), QColor(0, 90, 255)) << "the best cell framed";
  }
  {
    SCOPED_TRACE("values that cannot be told apart");
    // Placed side by side at the two ends, in the middle of a band around their value.
    const QImage image = draw(flat, {});
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(At(image, 123, 267), SeriesColor(0));
    EXPECT_EQ(At(image, 513, 267), SeriesColor(0));
  }
}

// Bad input: exit status 1, a message naming the file and the trouble, no picture.
TEST_F(PlotTest, GarbageInputIsRefusedWithTheFileNamed) {
  const std::string good = TrackText({{0, 0, 0}, {10, 0, 0}});
  std::string binary(600, '\0');
  for (std::size_t k = 0; k < binary.size(); ++k) binary[k] = static_cast<char>(k * 37 % 256);
  const struct {
    const char* Name;
    std::string Content;
    const char* Command;
    std::vector<std::string> Extra;
    const char* Says;
  } cases[] = {
      {"binary.xml", binary, "track", {}, "not a complete track file"},
      {"cut.xml", good.substr(0, good.size() / 2), "track", {}, "not a complete track file"},
      {"cut2.xml", good.substr(0, good.size() / 2), "coverage", {}, "not a complete track file"},
      {"other.xml", "<html><body/></html>", "track", {}, "not a track file"},
      {"bad.xml", QString::fromStdString(good).replace("x=\"10.00\"", "x=\"1,5\"").toStdString(), "track", {},
       "'1,5' is not a valid number"},
      {"nocol.csv", "run,match,speed\n1,1,2\n", "sweep", {"--x", "speed", "--value", "coverage"},
       "no column \"coverage\""},
      {"short.csv", "run,speed,coverage\n1,2\n", "sweep", {"--x", "speed", "--value", "coverage"},
       "line 2: 2 fields where the header has 3"},
      {"quote.csv", "run,speed,coverage\n1,\"2,3\n", "sweep", {"--x", "speed", "--value", "coverage"},
       "never closed"},
      {"word.csv", "run,speed,coverage\n1,2,lots\n", "sweep", {"--x", "speed", "--value", "coverage"},
       "line 2: \"coverage\" is \"lots\", not a number"},
      {"empty.csv", "", "sweep", {"--x", "speed", "--value", "coverage"}, "the file is empty"},
      {"bin.csv", binary, "sweep", {"--x", "speed", "--value", "coverage"}, "not a CSV text file"},
      {"norobot.sdf", "[terrain]\ndim.x = 100\n", "sensors", {}, "Invalid simulation definition file"},
  };
  for (const auto& c : cases) {
    const std::string input = WriteBytes(c.Name, c.Content);
    const std::string out = PathOf("out.png");
    QStringList args = Args({c.Command, input, "-o", out});
    for (const std::string& e : c.Extra) args << QString::fromStdString(e);
    const TRun run = Plot(args);
    EXPECT_EQ(run.Exit, 1) << c.Name << ": " << run.Err;
    EXPECT_NE(run.Err.find(input), std::string::npos) << c.Name << ": " << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << c.Name << ": " << run.Err;
    EXPECT_FALSE(fs::exists(out)) << c.Name;
  }
  const TRun missing = Plot(Args({"track", PathOf("none.xml"), "-o", PathOf("out.png")}));
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Err.find("File not found : " + PathOf("none.xml")), std::string::npos) << missing.Err;
}

TEST_F(PlotTest, CommandLine) {
  const std::string track = WriteBytes("t.xml", TrackText({{0, 0, 0}, {10, 0, 0}}));
  const struct {
    std::vector<std::string> Args;
    int Exit;
    const char* Says; // on standard output for 0, standard error otherwise
  } cases[] = {
      {{"--help"}, 0, "usage: zelka-plot COMMAND"},
      {{"--version"}, 0, "zelka-plot " ZELKA_VERSION "\n"},
      {{"track", "-h"}, 0, "sensors DEFINITION"},
      {{}, 2, "no command"},
      {{"draw", track, "-o", "x.png"}, 2, "unknown command \"draw\""},
      {{"track", track, "--colour", "red", "-o", "x.png"}, 2, "Unknown switch : colour"},
      {{"track", track}, 2, "no output file"},
      {{"track", track, "-o", "x.jpg"}, 2, "must end in .png or .svg"},
      {{"track", track, "-o", "x.png", "--size", "10x10"}, 2, "--size needs"},
      {{"track", "-o", "x.png"}, 2, "missing track file"},
      {{"sweep", track, "-o", "x.png"}, 2, "sweep needs --x KEY and --value KEY"},
      {{"track", track, "-o", PathOf("no/such/folder/x.png")}, 1, "cannot write the picture"},
  };
  for (const auto& c : cases) {
    QStringList args;
    for (const std::string& a : c.Args) args << QString::fromStdString(a);
    const TRun run = Plot(args);
    EXPECT_EQ(run.Exit, c.Exit) << args.join(' ').toStdString() << ": " << run.Err;
    EXPECT_NE((c.Exit == 0 ? run.Out : run.Err).find(c.Says), std::string::npos)
        << args.join(' ').toStdString() << ": " << run.Out << run.Err;
  }
}

} // namespace

int main(int argc, char** argv) {
  // Painting needs the Gui application, off screen: these tests never need a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code error;
  fs::remove(LeakSuppressionsFile(), error);
  return status;
}
