// The desktop program plays a seeded batch exactly as the headless runner does, in fast
// simulation mode and in the 3D view at whatever frame rate: the same result file and the same
// track files (time stamps aside), with the robot's delays on.
#include "AppTestSupport.h"
#include "Console.h"
#include "FrameClock.h"
#include "MainForm.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

using namespace zelka;

namespace {

const QString Bin = QStringLiteral(ZELKA_BIN_DIR);

// Two runs of two matches, delays on both sides, a random start and random obstacles drawn
// anew for each match, the sample sensor and controller: the runner's tests play it too; the
// 3D view plays it four times as fast as the wall clock.
QString Definition() {
  QFile file(QStringLiteral(ZELKA_SOURCE_DIR "/tests/fixtures/replay.sdf"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).replace(QStringLiteral("@BIN@"), Bin);
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The result file and the four track files in a folder, time stamps masked.
QByteArray Output(const QString& dir, const QString& trackFolder) {
  static const QRegularExpression stamp(QStringLiteral("timestamp=\"[^\"]*\""));
  QByteArray all = ReadAll(dir + QStringLiteral("/results.txt"));
  for (const char* name : {"t-001-001.xml", "t-001-002.xml", "t-002-001.xml", "t-002-002.xml"}) {
    QString track = QString::fromLatin1(ReadAll(dir + QLatin1Char('/') + trackFolder + QLatin1Char('/') + QLatin1String(name)));
    track.replace(stamp, QStringLiteral("timestamp=\"\""));
    all += "\n--- " + QByteArray(name) + "\n" + track.toLatin1();
  }
  return all;
}

// A folder with the definition and its parameter file, and the batch played there by the
// headless runner (tracks in "headless").
struct TReplay {
  QTemporaryDir Dir;
  QByteArray Headless;
  bool Ended = false; // the window's batch ended

  bool Prepare() {
    if (!Dir.isValid() || !WriteAll(Dir.filePath(QStringLiteral("replay.sdf")), Definition().toUtf8()) ||
        !WriteAll(Dir.filePath(QStringLiteral("params.txt")), "speed=0.6\r\nspeed=0.9 turn=0.6\r\n") ||
        !QDir(Dir.path()).mkpath(QStringLiteral("headless")) || !QDir(Dir.path()).mkpath(QStringLiteral("desktop")))
      return false;
    QProcess runner;
    runner.setWorkingDirectory(Dir.path());
    runner.start(Bin + QStringLiteral("/zelka-run"),
                 {QStringLiteral("replay.sdf"), QStringLiteral("--seed=77"), QStringLiteral("--track=headless/t.xml"),
                  QStringLiteral("-quiet")});
    if (!runner.waitForFinished(120000) || runner.exitCode() != 0) return false;
    Headless = Output(Dir.path(), QStringLiteral("headless"));
    return QFile::remove(Dir.filePath(QStringLiteral("results.txt")));
  }

  // Plays the batch in the main window (with the switches given) from the definition's folder,
  // the batch's output file being relative to the working folder as for the runner; ready runs
  // once the definition is loaded, before the Start action. Returns the window's output; Ended
  // tells whether the batch ended in time.
  QByteArray PlayInWindow(const QStringList& switches, const std::function<void(TMainForm&)>& ready) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(Dir.path());
    TMainFormOptions options;
    options.Arguments = QStringList{Dir.filePath(QStringLiteral("zelka")), Dir.filePath(QStringLiteral("replay.sdf")),
                                    QStringLiteral("--seed=77")} +
                        switches;
    options.ProgramDir = Dir.path();
    options.SettingsFile = Dir.filePath(QStringLiteral("zelka.ini"));
    {
      TMainForm form(options);
      form.show();
      if (QTest::qWaitFor([&] { return Lines(form).contains(QStringLiteral("Simulator ready.")); }, 30000)) {
        ready(form);
        form.ExecuteAction(form.actCtrlStart);
        Ended = QTest::qWaitFor([&] { return Lines(form).contains(QStringLiteral("--- Batch run terminated")); }, 120000);
      }
    }
    QDir::setCurrent(previous);
    return Output(Dir.path(), QStringLiteral("desktop"));
  }

  static QString Lines(const TMainForm& form) { return form.Console->Lines().join(QLatin1Char('\n')); }
};

} // namespace

class ReplayTests : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    if (TSceneView::OpenGLSupported()) testing_support::PinOpenGLDrivers();
  }

  void FastModeBatchEqualsTheHeadlessRunner() {
    TReplay replay;
    QVERIFY(replay.Prepare());
    QVERIFY(replay.Headless.contains("[2]\r\nparams=speed=0.9 turn=0.6\r\ncoverage="));
    QVERIFY(!replay.Headless.contains("distance=0.00"));
    const QByteArray desktop = replay.PlayInWindow({QStringLiteral("-no3D")}, [](TMainForm& form) {
      // Fast mode keeps the engine's own track settings.
      form.Simulation().SetTrackFileName("desktop/t.xml");
      form.Simulation().SetTrackRecording(true);
    });
    QVERIFY(replay.Ended);
    QCOMPARE(desktop, replay.Headless);
  }

  // The 3D view plays whole fixed steps whatever the frames: some frames are made slow by a
  // busy handler, one beyond the frame's cap of steps, so frames play very different numbers of
  // steps and simulated time falls behind now and then.
  void DisplayModeBatchEqualsTheHeadlessRunnerAtAnyFrameRate() {
    TReplay replay;
    QVERIFY(replay.Prepare());
    int frames = 0;
    std::set<int> stepCounts;
    const QByteArray desktop = replay.PlayInWindow({}, [&](TMainForm& form) {
      QVERIFY(!form.DisplayDisabled());
      form.edTrackFile->setText(QStringLiteral("desktop/t.xml"));
      form.chkTrackRecording->setChecked(true);
      TFrameClock& clock = form.GLCadencer();
      clock.OnProgress = [&form, &frames, &stepCounts, frame = clock.OnProgress](double deltaTime, double newTime) {
        static const int busyMs[] = {0, 0, 40, 0, 0, 0, 120, 0, 0, 0, 0, 300};
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < busyMs[frames % std::size(busyMs)]) {
        }
        ++frames;
        frame(deltaTime, newTime);
        stepCounts.insert(form.LastStepCount());
      };
    });
    QVERIFY(replay.Ended);
    QCOMPARE(desktop, replay.Headless);
    QVERIFY2(frames > 12 && stepCounts.size() >= 3, qPrintable(QStringLiteral("%1 frames").arg(frames)));
    QVERIFY(stepCounts.count(200)); // the cap: a quarter second at 4 times the wall clock, in 5 ms steps
  }
};

int main(int argc, char** argv) {
  TZelkaApplication app(argc, argv);
  ReplayTests tests;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tests, argc, argv);
}

#include "ReplayTests.moc"
