// zelka-plot: pictures without a window. PNG or SVG (by the output's extension) of recorded
// tracks, coverage heat maps, the sensor layout of a definition and sweep results, each with a
// legend and a scale.
//
//   zelka-plot track FILE.xml... -o OUT [--wheels] [--tick SECONDS] [--size WxH]
//   zelka-plot coverage FILE.xml... -o OUT [--cell UNITS] [--length UNITS] [--size WxH]
//   zelka-plot sensors DEFINITION -o OUT [--size WxH]
//   zelka-plot sweep RESULTS.csv --x KEY [--y KEY] --value KEY [--lowest] -o OUT [--size WxH]
//
// Exit status: 0 when the picture is written, 1 when an input cannot be used or the picture
// cannot be written (the reason, naming the file, goes to standard error), 2 on a malformed
// command line.
#include "zelka/core/ProgramOptions.h"
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/InitialScene.h"
#include "Picture.h"
#include "SensorPicture.h"
#include "zelka/core/Simulation.h"
#include "SweepPlot.h"
#include "zelka/core/Terrain.h"
#include "TrackPicture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zelka;

constexpr std::string_view Usage = "usage: zelka-plot COMMAND INPUT... -o OUT.png|OUT.svg [options]\n";

std::string Help() {
  return std::string(Usage) + R"(
Pictures without a window: PNG or SVG by the extension of OUT, with a legend and a scale.

commands:
  track FILE.xml...       the table, its obstacles and the robot's path of each track file (one
                          colour per file), start (dot) and end (square) marked, a tick across
                          the path every 10 simulated seconds
)" + SwitchHelp(pgPlot, 6, 26, "track") +
         R"(  coverage FILE.xml...    heat maps of how many tracks reached each cell: the engine's 10 x 10
                          coverage grid, and a fine grid of the robot's body footprint
)" + SwitchHelp(pgPlot, 6, 26, "coverage") +
         R"(  sensors DEFINITION      the robot from above and from the side with every sensor: position,
                          direction, aperture, sweep rays to the far clip, labelled by index;
                          wall and obstacle heights in the side view
  sweep RESULTS.csv       mean of a result column over the matches of each parameter value, with
                          its 95 % interval and the min-max range (one parameter) or as a heat
                          map (two); best point marked; parameters not drawn are pooled, and
                          the legend names them
)" + SwitchHelp(pgPlot, 6, 26, "sweep") +
         "\noptions of every command:\n" + SwitchHelp(pgPlot, 2, 26);
}

// The command, its inputs and the switches of the command line.
struct TArguments {
  std::string Command;
  std::vector<std::string> Inputs;
  TProgramOptions Options;
};

TArguments ReadArguments(const TProgramOptions& line) {
  TArguments a;
  a.Options = line;
  if (!line.Params.empty()) {
    a.Command = line.Params.front();
    a.Inputs.assign(line.Params.begin() + 1, line.Params.end());
  }
  return a;
}

std::string Option(const TArguments& a, const std::string& name) { return a.Options.Value(name); }

double PositiveNumber(const TArguments& a, const std::string& name, double fallback) {
  const std::string text = Option(a, name);
  if (text.empty()) return fallback;
  const std::optional<double> v = ParseReal(text);
  if (!v || !(*v > 0) || !std::isfinite(*v)) throw EUsage("--" + name + " needs a number above 0, not \"" + text + "\"");
  return *v;
}

QSize PictureSize(const TArguments& a, QSize fallback) {
  const std::string text = Option(a, "size");
  if (text.empty()) return fallback;
  const auto x = text.find_first_of("xX");
  const std::optional<std::int32_t> w = x == std::string::npos ? std::nullopt : ParseInteger(text.substr(0, x));
  const std::optional<std::int32_t> h = x == std::string::npos ? std::nullopt : ParseInteger(text.substr(x + 1));
  // Beyond this a picture is more memory than sense.
  constexpr int most = 16000;
  if (!w || !h || *w < 200 || *h < 150 || *w > most || *h > most)
    throw EUsage("--size needs WIDTHxHEIGHT in pixels, from 200x150 to 16000x16000, not \"" + text + "\"");
  return {*w, *h};
}

QString OutputFile(const TArguments& a) {
  const std::string out = Option(a, "output");
  if (out.empty()) throw EUsage("no output file: give -o OUT.png or -o OUT.svg");
  const QString file = QString::fromStdString(out);
  if (!PictureFormatFor(file)) throw EUsage("the output file must end in .png or .svg: " + out);
  return file;
}

void Expect(const TArguments& a, std::size_t least, std::size_t most, const char* what) {
  if (a.Inputs.size() < least) throw EUsage(std::string("missing ") + what);
  if (a.Inputs.size() > most) throw EUsage("unexpected argument " + a.Inputs[most]);
}

// A track file read to its end; anything else is refused with the file's name.
std::vector<TLoadedTrack> LoadTracks(const std::vector<std::string>& paths) {
  std::vector<TLoadedTrack> tracks;
  for (const std::string& path : paths) {
    TLoadedTrack t{QFileInfo(QString::fromStdString(path)).fileName(), {}};
    std::string error;
    t.Reader.OnError = [&error](TTrackFileReader&, const std::string& message) { error = message; };
    t.Reader.LoadTrackFile(QString::fromStdString(path));
    t.Reader.OnError = nullptr;
    if (!error.empty()) throw std::runtime_error(path + ": " + error);
    if (!t.Reader.SyntaxError().empty())
      throw std::runtime_error(path + ": not a complete track file (" + t.Reader.SyntaxError() + ")");
    if (!(t.Reader.TerrainDimX() > 0) || !(t.Reader.TerrainDimY() > 0))
      throw std::runtime_error(path + ": not a track file (no table size in a terrain-dimensions element)");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

void Save(const QString& out, QSize size, const QString& title, const TPaintPicture& paint) {
  SavePicture(out, size, title, paint);
  fmt::print("{}\n", out.toStdString());
}

void PlotTracks(const TArguments& a) {
  Expect(a, 1, SIZE_MAX, "track file");
  const QString out = OutputFile(a);
  const QSize size = PictureSize(a, {1000, 800});
  TTrackPictureOptions options;
  options.WheelTracks = a.Options.Has("wheels");
  options.TickSeconds = PositiveNumber(a, "tick", options.TickSeconds);
  const std::vector<TLoadedTrack> tracks = LoadTracks(a.Inputs);
  Save(out, size, "Tracks", [&](QPainter& p) { DrawTrackPicture(p, size, tracks, options); });
}

void PlotCoverage(const TArguments& a) {
  Expect(a, 1, SIZE_MAX, "track file");
  const QString out = OutputFile(a);
  const QSize size = PictureSize(a, {1400, 700});
  const double cell = PositiveNumber(a, "cell", 2.0);
  const std::vector<TLoadedTrack> tracks = LoadTracks(a.Inputs);
  const TTrackFileReader& first = tracks.front().Reader;
  if (first.TerrainDimX() / cell * (first.TerrainDimY() / cell) > 4e6)
    throw EUsage("--cell is too small for this table: more than 4 million cells");
  TCoverageMap map(first.TerrainDimX(), first.TerrainDimY(), static_cast<float>(cell));
  for (const TLoadedTrack& t : tracks) {
    if (t.Reader.TerrainDimX() != first.TerrainDimX() || t.Reader.TerrainDimY() != first.TerrainDimY())
      throw std::runtime_error(t.Name.toStdString() + ": its table differs from the first file's; coverage adds up tracks on one table");
    const float width = t.Reader.WheelsDist();
    map.AddTrack(t.Reader.TrackPoints(), static_cast<float>(PositiveNumber(a, "length", width > 0 ? width : 1)), width);
  }
  // Every file's obstacles: with a random terrain they differ from match to match.
  std::vector<TTrackViewerShape> shapes;
  for (const TLoadedTrack& t : tracks) shapes.insert(shapes.end(), t.Reader.Shapes().begin(), t.Reader.Shapes().end());
  Save(out, size, "Coverage", [&](QPainter& p) { DrawCoveragePicture(p, size, map, shapes, "Coverage"); });
}

void PlotSensors(const TArguments& a) {
  Expect(a, 1, 1, "definition file");
  const QString out = OutputFile(a);
  const QSize size = PictureSize(a, {1300, 650});
  const std::string& path = a.Inputs.front();
  // The robot and its sensors as the engine loads them.
  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  try {
    simulation.LoadFromFile(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  const TRobotLayout layout = RobotLayoutOf(simulation.Robot(), simulation.Terrain());
  for (const TSensorLayout& s : layout.Sensors)
    if (!s.SeesWalls(layout.WallHeight))
      fmt::print(stderr, "zelka-plot: warning: {}: no ray of sensor {} meets the walls (0 to {} high) within its far clip\n",
                 path, s.Index, layout.WallHeight);
  const QString title = "Sensors of " + QFileInfo(QString::fromStdString(path)).fileName();
  Save(out, size, title, [&](QPainter& p) { DrawSensorPicture(p, size, layout, title); });
}

void PlotSweep(const TArguments& a) {
  Expect(a, 1, 1, "results file");
  const QString out = OutputFile(a);
  const QSize size = PictureSize(a, {1000, 650});
  const std::string x = Option(a, "x"), y = Option(a, "y"), value = Option(a, "value");
  if (x.empty() || value.empty()) throw EUsage("sweep needs --x KEY and --value KEY");
  const std::string& path = a.Inputs.front();
  const TSweepSummary sweep = SummariseSweep(ReadCsvFile(path), path, x, y, value, a.Options.Has("lowest"));
  const QString title = QString::fromStdString(value) + " by " + QString::fromStdString(y.empty() ? x : x + " and " + y);
  Save(out, size, title, [&](QPainter& p) { DrawSweepPicture(p, size, sweep, title); });
}

int Run(int argc, char** argv) {
  return RunTool(pgPlot, "zelka-plot", Usage, Help(), argc, argv, [](const TProgramOptions& line) {
    const TArguments a = ReadArguments(line);
    if (a.Command == "help") {
      fmt::print("{}", Help());
      return ExitDone;
    }
    if (a.Command.empty()) throw EUsage("no command");
    const std::map<std::string, void (*)(const TArguments&)> commands{
        {"track", PlotTracks}, {"coverage", PlotCoverage}, {"sensors", PlotSensors}, {"sweep", PlotSweep}};
    const auto command = commands.find(a.Command);
    if (command == commands.end()) throw EUsage("unknown command \"" + a.Command + "\"");
    command->second(a);
    return ExitDone;
  });
}

} // namespace

// Qt's own notes go to standard error as usual, except the one about a missing runtime folder,
// which every headless start prints and which says nothing about the picture.
QtMessageHandler gQtMessages = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set")) return;
  if (gQtMessages) gQtMessages(type, context, message);
}

int main(int argc, char** argv) {
  gQtMessages = qInstallMessageHandler(FilterQtMessages);
  // Pictures are painted off screen: no display is needed, nor used when there is one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  return Run(argc, argv);
}
