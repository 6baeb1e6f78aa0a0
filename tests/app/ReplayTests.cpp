// The desktop program's fast simulation mode plays a seeded batch exactly as the headless
// runner does: the same result file and the same track files (time stamps aside), with the
// robot's delays on.
#include "AppTestSupport.h"
#include "Console.h"
#include "MainForm.h"
#include "zelka/core/Random.h"
#include "zelka/core/Simulation.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace zelka;

namespace {

const QString Bin = QStringLiteral(ZELKA_BIN_DIR);

// Two runs of two matches, delays on both sides, a random start and random obstacles drawn
// anew for each match, the sample sensor and controller: the runner's tests play it too.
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

} // namespace

class ReplayTests : public QObject {
  Q_OBJECT

private slots:
  void FastModeBatchEqualsTheHeadlessRunner() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteAll(dir.filePath(QStringLiteral("replay.sdf")), Definition().toUtf8()));
    QVERIFY(WriteAll(dir.filePath(QStringLiteral("params.txt")), "speed=0.6\r\nspeed=0.9 turn=0.6\r\n"));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("headless")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("desktop")));

    QProcess runner;
    runner.setWorkingDirectory(dir.path());
    runner.start(Bin + QStringLiteral("/zelka-run"),
                 {QStringLiteral("replay.sdf"), QStringLiteral("--seed=77"), QStringLiteral("--track=headless/t.xml"),
                  QStringLiteral("-quiet")});
    QVERIFY(runner.waitForFinished(120000));
    QCOMPARE(runner.exitCode(), 0);
    const QByteArray headless = Output(dir.path(), QStringLiteral("headless"));
    QVERIFY(headless.contains("[2]\r\nparams=speed=0.9 turn=0.6\r\ncoverage="));
    QVERIFY(!headless.contains("distance=0.00"));
    QFile::remove(dir.filePath(QStringLiteral("results.txt")));

    // The batch's output file is relative to the working folder, as for the runner.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    TMainFormOptions options;
    options.Arguments = {dir.filePath(QStringLiteral("zelka")), dir.filePath(QStringLiteral("replay.sdf")),
                         QStringLiteral("-no3D"), QStringLiteral("--seed=77")};
    options.ProgramDir = dir.path();
    options.SettingsFile = dir.filePath(QStringLiteral("zelka.ini"));
    {
      TMainForm form(options);
      form.show();
      QTRY_VERIFY_WITH_TIMEOUT(form.Console->Lines().join(QLatin1Char('\n')).contains(QStringLiteral("Simulator ready.")),
                               30000);
      // Fast mode keeps the engine's own track settings.
      form.Simulation().SetTrackFileName("desktop/t.xml");
      form.Simulation().SetTrackRecording(true);
      form.ExecuteAction(form.actCtrlStart);
      QTRY_VERIFY_WITH_TIMEOUT(
          form.Console->Lines().join(QLatin1Char('\n')).contains(QStringLiteral("--- Batch run terminated")), 120000);
    }
    QDir::setCurrent(previous);
    RandomGenerator().SetFixedSeed(std::nullopt);
    QCOMPARE(Output(dir.path(), QStringLiteral("desktop")), headless);
  }
};

int main(int argc, char** argv) {
  TZelkaApplication app(argc, argv);
  ReplayTests tests;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tests, argc, argv);
}

#include "ReplayTests.moc"
