// zelka-render draws a replayed match with the window's renderer: as many frames as the match
// lasts times the frame rate, the first one the window's own picture of the match's start.
#include "AppTestSupport.h"
#include "MainForm.h"
#include "MatchReplay.h"
#include "SceneView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace zelka;

namespace {

const QString Bin = QStringLiteral(ZELKA_BIN_DIR);

// A match of two seconds that nothing ends early: the sample controller among random obstacles.
QString Definition() {
  return QStringLiteral(R"([simulation]
timetolive = 2
randomterrain = 1
start.x.min = -60
start.x.max = 60
start.y.min = -100
start.y.max = -60
[obstacles.random]
[obstacles.random.cylinder]
count = 5
[robot]
length = 30
width = 30
height = 20
[robot.sensors]
count = 1
[robot.sensor.0]
pos.x = 15
[robot.controller]
type = dll
dllpath = %1/avoider.so
[batchrun]
enabled = 1
runcount = 2
infile = params.txt
outfile = results.txt
)")
      .arg(Bin);
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class RenderTests : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

  QString Path(const QString& name) const { return FDir.filePath(name); }

  // Runs zelka-render in the test folder; its exit code.
  int Render(const QStringList& args, QByteArray* output = nullptr) {
    QProcess render;
    render.setWorkingDirectory(FDir.path());
    // The program's leaks are checked in the window's own tests (the same code, in process, with the
    // OpenGL driver kept loaded): here the driver it unloads at exit would be reported nameless.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    render.setProcessEnvironment(environment);
    render.start(Bin + QStringLiteral("/zelka-render"), QStringList{QStringLiteral("render.sdf")} + args);
    if (!render.waitForFinished(300000)) return -1;
    if (output) *output = render.readAllStandardOutput() + render.readAllStandardError();
    return render.exitStatus() == QProcess::NormalExit ? render.exitCode() : -1;
  }

private slots:
  void initTestCase() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    QVERIFY(FDir.isValid());
    QVERIFY(WriteAll(Path(QStringLiteral("render.sdf")), Definition().toUtf8()));
    QVERIFY(WriteAll(Path(QStringLiteral("params.txt")), "speed=0.5\r\nspeed=0.9 turn=0.7\r\n"));
  }

  // PNG frames: duration x rate of them, the first equal to the window's frame grab at time 0
  // (same run, camera and size).
  void FramesAndTheWindowsFirstPicture() {
    QByteArray output;
    QCOMPARE(Render({QStringLiteral("--seed=5"), QStringLiteral("--runs=2"), QStringLiteral("--fps=10"),
                     QStringLiteral("--camera=top"), QStringLiteral("--size=320x240"), QStringLiteral("-o"),
                     QStringLiteral("shot.png")},
                    &output),
             0);
    QVERIFY2(output.contains("shot.png: 20 frames at 10 per second"), output.constData());
    QVERIFY(QFile::exists(Path(QStringLiteral("shot-000019.png"))));
    QVERIFY(!QFile::exists(Path(QStringLiteral("shot-000020.png"))));
    const QImage first = QImage(Path(QStringLiteral("shot-000000.png"))).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first.size(), QSize(320, 240));
    QVERIFY(first != QImage(Path(QStringLiteral("shot-000019.png"))).convertToFormat(QImage::Format_RGB32));

    const QString previous = QDir::currentPath();
    QDir::setCurrent(FDir.path());
    TMainFormOptions options;
    options.Arguments = {Path(QStringLiteral("zelka")), QStringLiteral("render.sdf"), QStringLiteral("--seed=5"),
                         QStringLiteral("--runs=2")};
    options.ProgramDir = FDir.path();
    options.SettingsFile = Path(QStringLiteral("zelka.ini"));
    {
      TMainForm form(options);
      form.show();
      QTRY_VERIFY_WITH_TIMEOUT(form.Replaying(), 60000);
      form.SetReplayPlaying(false);
      form.SeekReplay(0);
      QCOMPARE(form.MatchReplay()->TimeAt(form.MatchReplay()->EndStep()), 2.0);
      form.rgpCamera->button(3)->click();
      form.GLSceneViewer->setFixedSize(320, 240);
      QTRY_COMPARE(form.GLSceneViewer->size(), QSize(320, 240));
      const QImage grabbed = form.GLSceneViewer->grabFramebuffer();
      if (TSceneView::OpenGLSupported()) testing_support::PinOpenGLDrivers(); // a context exists now
      QCOMPARE(grabbed, first);
    }
    QDir::setCurrent(previous);
  }

  // A video: ffmpeg encodes duration x rate frames (counted by ffprobe).
  void VideoFrameCount() {
    QCOMPARE(Render({QStringLiteral("--seed=5"), QStringLiteral("--runs=1"), QStringLiteral("--fps=12"),
                     QStringLiteral("--size=160x120"), QStringLiteral("-o"), QStringLiteral("match.mp4")}),
             0);
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames,width,height"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 Path(QStringLiteral("match.mp4"))});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("160,120,24"));
  }

  void RefusedCommandLines() {
    QByteArray output;
    QCOMPARE(Render({QStringLiteral("--runs=1")}, &output), 2);
    QVERIFY(output.contains("No output named (-o OUT)"));
    QCOMPARE(Render({QStringLiteral("--runs=1"), QStringLiteral("--fps=0"), QStringLiteral("-o"), QStringLiteral("x.png")},
                    &output),
             2);
    QVERIFY(output.contains("Invalid value for --fps : 0"));
    QCOMPARE(Render({QStringLiteral("--runs=9"), QStringLiteral("-o"), QStringLiteral("x.png")}, &output), 1);
    QVERIFY2(output.contains("--runs=9 : the batch has 2 runs"), output.constData());
  }
};

int main(int argc, char** argv) {
  TZelkaApplication app(argc, argv);
  RenderTests tests;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tests, argc, argv);
}

#include "RenderTests.moc"
