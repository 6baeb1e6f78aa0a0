// zelka-render DEFINITION --runs=K -o OUT [...]: replays a match of a batch as the desktop
// program does and writes it as a video (through ffmpeg) or as numbered PNG frames.
#include "zelka/core/BatchSwitches.h"
#include "zelka/core/ProgramOptions.h"
#include "zelka/core/Random.h"
#include "MainForm.h"
#include "MatchReplay.h"
#include "SceneView.h"

#include "Console.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace zelka;

constexpr std::string_view Usage = R"(usage: zelka-render DEFINITION --runs=K -o OUT [--seed=N] [--params=FILE] [--runcount=N]
                    [--layouts=K] [--match=M] [--fps=R] [--camera=fixed|tracking|embedded|top] [--size=WxH] [--path]
)";

constexpr std::string_view About = R"(
Replays match M (default 1) of batch run K exactly as zelka-run plays it and draws it with the
desktop program's renderer, one frame every 1/R simulated seconds (R default 25), through the
chosen camera (default fixed), W x H pixels (default 640x480).

)";

constexpr std::string_view Closing = R"(  --seed, --params, --runs, --runcount, --layouts mean what they mean for zelka-run; with
               --layouts, match M is layout M.

Without a display the program draws through Qt's offscreen platform; where that has no OpenGL,
run it under xvfb-run.

Exit status: 0 written, 1 the match or the output failed, 2 a malformed command line.

Example: zelka-render batch.sdf --seed=7 --runs=37 --camera=top -o run37.mp4
)";

std::string Help() { return std::string(Usage) + std::string(About) + SwitchHelp(pgRender, 2, 15) + std::string(Closing); }

// The defaults stand wherever a switch is missing, so they must agree with those named in the help
// text above. Camera is an index into the names in ParseRenderOptions and also the button id that
// Render looks up in the form's camera group.
struct TVideoOptions {
  QString Output;
  double Fps = 25.0;
  int Camera = 0;
  int Width = 640, Height = 480;
  bool Path = false;
};

TVideoOptions ParseRenderOptions(const TProgramOptions& line) {
  TVideoOptions options;
  // "-o OUT" or "--out=OUT".
  options.Output = QString::fromStdString(line.Has("o") ? line.Value("o") : line.Value("out"));
  // Checked first, so a command line with several faults reports the missing output before the
  // others.
  if (options.Output.isEmpty()) throw EUsage("No output named (-o OUT)");
  if (line.Has("fps")) {
    options.Fps = std::atof(line.Value("fps").c_str());
    // atof gives 0 for text that is no number, so "abc" is refused by the lower bound. The negated
    // condition also refuses NaN, for which every comparison is false.
    if (!(options.Fps > 0.0 && options.Fps <= 1000.0)) throw EUsage("Invalid value for --fps : " + line.Value("fps"));
  }
  if (line.Has("camera")) {
    const std::string camera = line.Value("camera");
    const char* names[] = {"fixed", "tracking", "embedded", "top"};
    // -1 marks a name not found. With "top" the loop leaves 3, and an unknown name leaves -1 and
    // is refused.
    options.Camera = -1;
    for (int i = 0; i < 4; ++i)
      if (camera == names[i]) options.Camera = i;
    if (options.Camera < 0) throw EUsage("Invalid value for --camera : " + camera);
  }
  if (line.Has("size")) {
    const std::string size = line.Value("size");
    // The size is compared only after both numbers were read. Width and height must be even
    // because Encode asks for yuv420p, which stores colour at half the resolution both ways:
    // 640x480 passes, 641x480 is refused. PNG output keeps the same rule.
    if (std::sscanf(size.c_str(), "%dx%d", &options.Width, &options.Height) != 2 || options.Width < 16 ||
        options.Height < 16 || options.Width > 4096 || options.Height > 4096 || options.Width % 2 || options.Height % 2)
      throw EUsage("Invalid value for --size : " + size + " (even sizes from 16x16 to 4096x4096)");
  }
  options.Path = line.Has("path");
  if (!line.Has("runs")) throw EUsage("No run named (--runs=K)");
  if (line.Params.size() != 1) throw EUsage("One definition file expected");
  ReadRunSwitches(line); // the switches zelka-run shares refuse what it refuses
  return options;
}

// The frame file of frame `index` for an output named "dir/name.png".
QString FrameName(const QString& output, int index) {
  // Only the last extension is dropped: "out/a.b.png" with index 7 gives "out/a.b-000007.png". Six
  // digits are the least width, and they must match the frame-%06d.png pattern that Render hands
  // to Encode.
  const QFileInfo info(output);
  return info.dir().filePath(QStringLiteral("%1-%2.png").arg(info.completeBaseName()).arg(index, 6, 10, QLatin1Char('0')));
}

// Waits, serving events, until done() holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit. It is called again on each round and should be cheap and free of side effects.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Turns the numbered frames into one video and blocks until ffmpeg ends. The -y switch replaces an
// existing output without a question, which nobody could answer here.
void Encode(const QString& pattern, const TVideoOptions& options) {
  QProcess ffmpeg;
  // ffmpeg's own error lines go straight to this program's stderr, so the exceptions below need
  // not repeat the cause.
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The same text is given as input and output rate, so ffmpeg has no reason to drop or double
  // frames. Ten digits keep rates such as 29.97 exact enough.
  const QString rate = QString::number(options.Fps, 'g', 10);
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                          QStringLiteral("-framerate"), rate, QStringLiteral("-i"), pattern,
                                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-r"), rate,
                                          options.Output});
  if (!ffmpeg.waitForStarted())
    throw std::runtime_error("Cannot start ffmpeg (install the ffmpeg package, or write PNG frames with -o OUT.png)");
  // -1 lifts Qt's default limit of 30 seconds, which a long video could exceed.
  ffmpeg.waitForFinished(-1);
  // Both tests are needed: the exit code means something only when the process ended normally
  // rather than by a crash.
  if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
    throw std::runtime_error(fmt::format("ffmpeg could not write {}", options.Output.toStdString()));
}

// Returns 0 when the output is written, and 1 when no replay came up within ten minutes or the
// form counted an error first; later failures are thrown. The form must already be shown, since
// its replay starts from events served by WaitFor.
int Render(TMainForm& form, const TVideoOptions& options) {
  // The window replays the run named on the command line as soon as it is shown.
  if (!WaitFor([&] { return form.Replaying() || form.ErrorCount() > 0; }, 600000) || !form.Replaying()) {
    for (const QString& line : form.Console->Lines())
      if (line.contains(QLatin1String("[ERR"))) std::fprintf(stderr, "zelka-render: %s\n", qPrintable(line));
    return 1;
  }
  // Playback is stopped so that only SeekReplay below decides which step a frame shows, however
  // long drawing takes.
  form.SetReplayPlaying(false);
  // Clicking the button, rather than setting a value, lets the form react as it does to a user. A
  // missing or disabled button ends the run before any frame is drawn.
  if (QAbstractButton* camera = form.rgpCamera->button(options.Camera); camera && camera->isEnabled())
    camera->click();
  else
    throw std::runtime_error("The robot has no camera to draw through (--camera=embedded)");
  form.chkShowPath->setChecked(options.Path);
  form.GLSceneViewer->setFixedSize(options.Width, options.Height);
  // A widget may take its new size only after events are served, and frames grabbed earlier could
  // have the old one.
  if (!WaitFor([&] { return form.GLSceneViewer->size() == QSize(options.Width, options.Height); }, 10000))
    throw std::runtime_error("The view cannot be given the picture's size");
  if (!form.GLSceneViewer->GLAvailable()) throw std::runtime_error("No OpenGL: " + form.GLSceneViewer->GLStatus().toStdString());

  TMatchReplay& replay = *form.MatchReplay();
  const double stepTime = replay.TimeAt(1);
  const double duration = replay.TimeAt(replay.EndStep());
  // Ten simulated seconds at 25 frames per second give 250 frames, at 0.00 to 9.96 s. A match
  // shorter than half a frame still gives one.
  const int frames = std::max(1, static_cast<int>(std::lround(duration * options.Fps)));
  const bool video = !options.Output.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
  // The folder and its frames are deleted when this object goes out of scope, so Encode has to
  // finish before Render returns.
  QTemporaryDir scratch;
  if (video && !scratch.isValid()) throw std::runtime_error("Cannot make a folder for the frames");
  const QString pattern = video ? scratch.filePath(QStringLiteral("frame.png")) : options.Output;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  for (int k = 0; k < frames; ++k) {
    // Converts frame number to time and time to the nearest step: with steps of 0.01 s, frame 3 at
    // 25 per second is 0.12 s, step 12. Rounding each frame from k keeps errors from adding up.
    form.SeekReplay(static_cast<int>(std::lround(k / options.Fps / stepTime)));
    const QImage image = form.GLSceneViewer->grabFramebuffer();
    const QString name = FrameName(pattern, k);
    if (!image.save(name)) throw std::runtime_error(fmt::format("Cannot write the frame {}", name.toStdString()));
    // The carriage return rewrites one line in place, which would only clutter a log, hence the
    // terminal test.
    if (terminal) std::fprintf(stderr, "\rframe %d of %d", k + 1, frames);
  }
  if (terminal) std::fputc('\n', stderr);
  if (video) Encode(scratch.filePath(QStringLiteral("frame-%06d.png")), options);
  std::printf("%s: %d frames at %g per second (%.3f simulated seconds), result %s\n", qPrintable(options.Output),
              frames, options.Fps, duration, replay.ResultText().c_str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // The switches are parsed before any Qt application exists, so a malformed command line is
  // refused without opening a window.
  return RunTool(pgRender, "zelka-render", Help(), Help(), argc, argv, [&](const TProgramOptions& line) {
    const TVideoOptions options = ParseRenderOptions(line);
    // Nothing to show on: drawn off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform plugin while the application object is built, so the variable above
    // must be set before this line. The application is declared before the form in order to
    // outlive it.
    TZelkaApplication app(argc, argv);
    TMainFormOptions windowOptions = TMainFormOptions::FromApplication();
    windowOptions.SettingsFile.clear(); // a picture maker keeps no window settings
    windowOptions.CommandLine = line;
    TMainForm form(windowOptions);
    // No event loop is entered here; Render serves the events itself while it waits.
    form.show();
    return Render(form, options);
  });
}
