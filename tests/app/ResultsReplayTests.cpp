// The window as the place to understand a sweep: its results in a table beside the 3D view,
// any row's match replayed exactly as the headless runner played it, and the timeline that
// shows the replayed match at any step.
#include "AppTestSupport.h"
#include "Console.h"
#include "MainForm.h"
#include "MatchReplay.h"
#include "ResultsView.h"
#include "SceneView.h"
#include "Timeline.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Simulation.h"

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace zelka;

namespace {

const QString Bin = QStringLiteral(ZELKA_BIN_DIR);

// Three runs of two matches: delays on both sides, a random start and random obstacles drawn
// anew for each match, the sample sensor and controller; matches long enough to collide.
QString Definition() {
  return QStringLiteral(R"([simulation]
timetolive = 4
randomterrain = 1
matchesperrun = 2
start.x.min = -60
start.x.max = 60
start.y.min = -100
start.y.max = -60
start.heading.min = 0
start.heading.max = 180
[obstacles.random]
[obstacles.random.cylinder]
count = 8
[obstacles.random.sphere]
count = 3
[robot]
length = 30
width = 30
height = 20
speedbase = 60
inputdelay = 30
outputdelay = 60
[robot.sensors]
count = 2
[sensor-profile.default]
plugin = %1/ir_sensor.so
[robot.sensor.0]
pos.x = 15
pos.y = -6
pos.z = -8
rot.y = 20
[robot.sensor.1]
pos.x = 15
pos.y = -6
pos.z = 8
rot.y = -20
[robot.controller]
type = dll
dllpath = %1/avoider.so
[batchrun]
enabled = 1
runcount = 3
infile = params.txt
outfile = results.txt
)")
      .arg(Bin);
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a moment of a match looks like from outside.
struct TMoment {
  float X, Y, Heading, Elapsed;
  std::vector<float> Sensors;
  int Collisions;
  bool operator==(const TMoment&) const = default;
};

TMoment MomentOf(const TSimulation& s) {
  TMoment m{s.Robot().X(), s.Robot().Y(), s.Robot().Heading(), s.ElapsedTime(), {}, s.CollisionCount()};
  for (int i = 0; i < s.Robot().SensorCount(); ++i) m.Sensors.push_back(s.Robot().SensorValue(i));
  return m;
}

char* toString(const TMoment& m) {
  return QTest::toString(QStringLiteral("x %1 y %2 hd %3 t %4 c %5").arg(m.X).arg(m.Y).arg(m.Heading).arg(m.Elapsed).arg(m.Collisions));
}

} // namespace

class ResultsReplayTests : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  QString FPrevious;

  QString Path(const QString& name) const { return FDir->filePath(name); }

  std::unique_ptr<TMainForm> Open(QStringList args) {
    TMainFormOptions options;
    options.Arguments = QStringList{Path(QStringLiteral("zelka"))} + args;
    options.ProgramDir = FDir->path();
    options.SettingsFile = Path(QStringLiteral("zelka.ini"));
    auto form = std::make_unique<TMainForm>(options);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    if (TSceneView::OpenGLSupported()) testing_support::PinOpenGLDrivers();
    return form;
  }

  static QString ConsoleText(const TMainForm& form) { return form.Console->Lines().join(QLatin1Char('\n')); }

private slots:
  // One headless sweep for every test: its table and its result file.
  void initTestCase() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    QVERIFY(WriteAll(Path(QStringLiteral("sweep.sdf")), Definition().toUtf8()));
    QVERIFY(WriteAll(Path(QStringLiteral("params.txt")), "speed=0.6\r\nspeed=0.9 turn=0.6\r\nspeed=1 turn=0.3\r\n"));
    QProcess runner;
    runner.setWorkingDirectory(FDir->path());
    runner.start(Bin + QStringLiteral("/zelka-run"), {QStringLiteral("sweep.sdf"), QStringLiteral("--seed=4242"),
                                                        QStringLiteral("--csv=sweep.csv"), QStringLiteral("-quiet")});
    QVERIFY(runner.waitForFinished(120000));
    QCOMPARE(runner.exitCode(), 0);
    // The same sweep on paired layouts: match k of every run plays layout k.
    runner.start(Bin + QStringLiteral("/zelka-run"),
                 {QStringLiteral("sweep.sdf"), QStringLiteral("--seed=4242"), QStringLiteral("--layouts=2"),
                  QStringLiteral("--out=layouts.txt"), QStringLiteral("--csv=layouts.csv"), QStringLiteral("-quiet")});
    QVERIFY(runner.waitForFinished(120000));
    QCOMPARE(runner.exitCode(), 0);
    FPrevious = QDir::currentPath();
    QDir::setCurrent(FDir->path()); // the batch's files are named relative to the working folder
  }

  void cleanupTestCase() {
    QDir::setCurrent(FPrevious);
    FDir.reset();
  }

  void CsvFields() {
    const QList<QStringList> rows = ParseCsv(QStringLiteral("a,\"b,c\",\"say \"\"hi\"\"\"\r\n1,\"two\r\nlines\",\n"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QStringList{QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("say \"hi\"")}));
    QCOMPARE(rows[1], (QStringList{QStringLiteral("1"), QStringLiteral("two\r\nlines"), QString()}));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ParseCsv(QStringLiteral("a,\"open\n")));
  }

  // Opening the sweep's table fills the results view with its rows and columns; numbers sort
  // as numbers; the filter keeps the rows holding its text. A result file opens as one row per
  // run; a file that is neither is refused with its name.
  void OpeningResultsFillsTheTable() {
    auto form = Open({QStringLiteral("sweep.sdf")});
    QTRY_VERIFY(ConsoleText(*form).contains(QStringLiteral("Simulator ready.")));
    QVERIFY(!form->dckResults->isVisible());
    QVERIFY(form->actOpenResults->isEnabled());
    form->OpenResults(Path(QStringLiteral("sweep.csv")));
    QVERIFY(form->dckResults->isVisible());
    QStandardItemModel* model = form->ResultsView->Model();
    QCOMPARE(model->rowCount(), 6);
    QFile csv(Path(QStringLiteral("sweep.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString header = QString::fromUtf8(csv.readLine()).trimmed();
    QStringList columns;
    for (int c = 0; c < model->columnCount(); ++c) columns << model->horizontalHeaderItem(c)->text();
    QCOMPARE(columns.join(QLatin1Char(',')), header);
    QCOMPARE(model->item(3, 0)->data(Qt::DisplayRole).typeId(), QMetaType::Double);
    QCOMPARE(model->item(3, 1)->text(), QStringLiteral("2")); // run 2, match 2

    // Numbers sort as numbers (10 after 9), text as text.
    QVERIFY(WriteAll(Path(QStringLiteral("small.csv")),
                     "run,match,seed,params,result\r\n9,1,5,\"x=1, y=2\",a\r\n10,1,5,x=3,b\r\n2,1,5,x=10,c\r\n"));
    form->OpenResults(Path(QStringLiteral("small.csv")));
    QTableView* table = form->ResultsView->Table();
    table->sortByColumn(0, Qt::AscendingOrder);
    auto shown = [&](int column) {
      QStringList texts;
      for (int r = 0; r < form->ResultsView->Proxy()->rowCount(); ++r)
        texts << form->ResultsView->Proxy()->index(r, column).data().toString();
      return texts;
    };
    QCOMPARE(shown(0), (QStringList{QStringLiteral("2"), QStringLiteral("9"), QStringLiteral("10")}));
    QCOMPARE(shown(3), (QStringList{QStringLiteral("x=10"), QStringLiteral("x=1, y=2"), QStringLiteral("x=3")}));
    form->ResultsView->Filter()->setText(QStringLiteral("X=1"));
    QCOMPARE(shown(0), (QStringList{QStringLiteral("2"), QStringLiteral("9")}));
    QCOMPARE(form->ResultsView->Row(form->ResultsView->SourceRow(1)).Params, QStringLiteral("x=1, y=2"));
    form->ResultsView->Filter()->clear();

    // The batch's result file: one row per run, its result text whole.
    form->OpenResults(Path(QStringLiteral("results.txt")));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->item(1, 1)->text(), QStringLiteral("speed=0.9 turn=0.6"));
    const TResultRow run2 = form->ResultsView->Row(1);
    QCOMPARE(run2.Run, 2);
    QCOMPARE(run2.Match, 0); // the run's last match
    QVERIFY(run2.Result.startsWith(QStringLiteral("coverage=")));

    QVERIFY(WriteAll(Path(QStringLiteral("notes.txt")), "just some notes\n"));
    try {
      form->OpenResults(Path(QStringLiteral("notes.txt")));
      QFAIL("a file that is no results file was read");
    } catch (const std::runtime_error& e) {
      QVERIFY(QString::fromUtf8(e.what()).contains(Path(QStringLiteral("notes.txt"))));
    }
    QCOMPARE(model->rowCount(), 3); // the table shown stays
  }

  // Replaying a row gives exactly its match: the replayed result text is the row's, checked and
  // shown. Every row of a sweep, and of the same sweep on paired layouts (the row's layout).
  void RowReplayGivesTheRowsResult_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("records");
    QTest::newRow("sweep") << QStringLiteral("sweep.csv") << QStringLiteral("results.txt");
    QTest::newRow("paired layouts") << QStringLiteral("layouts.csv") << QStringLiteral("layouts.txt");
  }

  void RowReplayGivesTheRowsResult() {
    QFETCH(QString, table);
    QFETCH(QString, records);
    auto form = Open({QStringLiteral("sweep.sdf")});
    QTRY_VERIFY(ConsoleText(*form).contains(QStringLiteral("Simulator ready.")));
    form->OpenResults(Path(table));
    QStandardItemModel* model = form->ResultsView->Model();
    QCOMPARE(model->rowCount(), 6);
    QFile results(Path(records));
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QByteArray recorded = results.readAll();
    results.close();
    for (int row = 0; row < model->rowCount(); ++row) {
      const TResultRow expected = form->ResultsView->Row(row);
      form->ReplayResultRow(row);
      QVERIFY(form->Replaying());
      QCOMPARE(form->MatchReplay()->Target().Run, expected.Run);
      QCOMPARE(form->MatchReplay()->Target().Match, expected.Match);
      QCOMPARE(form->Simulation().Layout(), expected.Layout.value_or(0));
      QCOMPARE(QString::fromStdString(form->MatchReplay()->ResultText()), expected.Result);
      QVERIFY(form->ReplayResultMatches());
      QCOMPARE(form->Timeline->VerdictLabel()->text(), QStringLiteral("result as in the row"));
      QVERIFY(ConsoleText(*form).contains(QStringLiteral("Result : ") + expected.Result));
    }
    // Replays write no result records.
    QVERIFY(results.open(QIODevice::ReadOnly));
    QCOMPARE(results.readAll(), recorded);
  }

  // A double click on a row whose result text no longer matches replays it and says so; Start
  // then leaves the replay and plays the batch as loaded.
  void AlteredRowIsFlagged() {
    auto form = Open({QStringLiteral("sweep.sdf")});
    QTRY_VERIFY(ConsoleText(*form).contains(QStringLiteral("Simulator ready.")));
    form->OpenResults(Path(QStringLiteral("sweep.csv")));
    QFile csv(Path(QStringLiteral("sweep.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QByteArray text = csv.readAll();
    csv.close();
    const QByteArray result = form->ResultsView->Row(0).Result.toUtf8();
    text.replace(result, "coverage=99");
    QVERIFY(WriteAll(Path(QStringLiteral("altered.csv")), text));
    form->OpenResults(Path(QStringLiteral("altered.csv")));
    QTableView* table = form->ResultsView->Table();
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTRY_VERIFY(form->Replaying() && !form->ReplayResultMatches());
    QCOMPARE(form->Timeline->VerdictLabel()->text(), QStringLiteral("result differs from the row"));
    QVERIFY(ConsoleText(*form).contains(QStringLiteral("[WARN] The row's result was : coverage=99")));

    form->ExecuteAction(form->actCtrlStart);
    QVERIFY(!form->Replaying());
    QVERIFY(form->Timeline->isHidden());
    QTRY_VERIFY(ConsoleText(*form).contains(QStringLiteral("--- Starting batch run 1")));
    form->ExecuteAction(form->actCtrlStop);
  }

  // "zelka DEF SWITCHES" replays the match that "zelka-run DEF SWITCHES" plays (the switches
  // meaning there what they mean here), and refuses what it refuses with its message.
  void CommandLineReplay_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("match"); // 0: no --match (the first)
    QTest::addColumn<QString>("error");
    const auto s = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("parameter file") << s("--seed=99 --params=other.txt --runs=2") << 0 << QString();
    QTest::newRow("every line of the file a run") << s("--seed=8 --params=five.txt --runs=5") << 2 << QString();
    QTest::newRow("paired layouts") << s("--seed=99 --layouts=2 --runs=3") << 2 << QString();
    QTest::newRow("run beyond the batch") << s("--runs=7") << 0 << QStringLiteral("--runs=7 : the batch has 3 runs");
    QTest::newRow("run beyond the file") << s("--params=other.txt --runs=3") << 0
                                         << QStringLiteral("--runs=3 : the batch has 2 runs");
    QTest::newRow("bad run") << s("--runs=0") << 0 << QStringLiteral("Invalid value for --runs : 0");
    QTest::newRow("bad seed") << s("--seed=4x2 --runs=1") << 0 << QStringLiteral("Invalid seed : 4x2");
    QTest::newRow("bad layouts") << s("--layouts=-1 --runs=1") << 0
                                 << QStringLiteral("Invalid value for --layouts : -1");
  }

  void CommandLineReplay() {
    QFETCH(QStringList, switches);
    QFETCH(int, match);
    QFETCH(QString, error);
    QVERIFY(WriteAll(Path(QStringLiteral("other.txt")), "speed=0.5\r\nspeed=0.7 turn=0.2\r\n"));
    QVERIFY(WriteAll(Path(QStringLiteral("five.txt")), "speed=0.5\nspeed=0.6\nspeed=0.7\nspeed=0.8\nspeed=0.9 turn=0.4"));
    QProcess runner;
    runner.setWorkingDirectory(FDir->path());
    runner.start(Bin + QStringLiteral("/zelka-run"), QStringList{QStringLiteral("sweep.sdf")} + switches +
                                                         QStringList{QStringLiteral("--out=case.txt"),
                                                                     QStringLiteral("--csv=case.csv"), QStringLiteral("-quiet")});
    QVERIFY(runner.waitForFinished(120000));
    QStringList args = QStringList{QStringLiteral("sweep.sdf")} + switches;
    if (match > 0) args << QStringLiteral("--match=%1").arg(match);
    auto form = Open(args);
    if (!error.isEmpty()) {
      QCOMPARE(runner.exitCode(), 2);
      QVERIFY(QString::fromUtf8(runner.readAllStandardError()).contains(QStringLiteral("zelka-run: ") + error));
      QTRY_VERIFY(ConsoleText(*form).contains(QStringLiteral("Simulator ready.")));
      QTRY_VERIFY2(ConsoleText(*form).contains(QStringLiteral("[ERROR] ") + error), qPrintable(ConsoleText(*form)));
      QCOMPARE(ConsoleText(*form).count(error), 1);
      QVERIFY(!form->Replaying());
      return;
    }
    QCOMPARE(runner.exitCode(), 0);
    QTRY_VERIFY(form->Replaying());
    const TResultsTable csv = ReadResultsFile(Path(QStringLiteral("case.csv")));
    const int matchColumn = static_cast<int>(csv.Header.indexOf(QStringLiteral("match")));
    const int resultColumn = static_cast<int>(csv.Header.indexOf(QStringLiteral("result")));
    const int paramsColumn = static_cast<int>(csv.Header.indexOf(QStringLiteral("params")));
    const auto row = std::find_if(csv.Rows.begin(), csv.Rows.end(), [&](const QStringList& fields) {
      return fields[matchColumn].toInt() == std::max(match, 1);
    });
    QVERIFY(row != csv.Rows.end());
    QCOMPARE(QString::fromStdString(form->MatchReplay()->Target().Params), (*row)[paramsColumn]);
    QCOMPARE(QString::fromStdString(form->MatchReplay()->ResultText()), (*row)[resultColumn]);
  }

  // The timeline shows the replayed match at any step: scrubbing to t, to t' and back to t
  // shows the same moment; one step back shows the step before; marks stand at the match's
  // collisions and end; the console holds the lines written up to the step shown.
  void Scrubbing() {
    auto form = Open({QStringLiteral("sweep.sdf"), QStringLiteral("--seed=4242"), QStringLiteral("--runs=3"),
                      QStringLiteral("--match=2")});
    QTRY_VERIFY(form->Replaying());
    TMatchReplay& replay = *form->MatchReplay();
    const TSimulation& s = form->Simulation();
    form->SetReplayPlaying(false);
    const int end = replay.EndStep();
    QVERIFY(end > 100);
    TMarkedSlider* slider = form->Timeline->Slider();
    QCOMPARE(slider->maximum(), end);
    QCOMPARE(slider->EndMark(), end);
    QCOMPARE(slider->CollisionMarks(), replay.CollisionSteps());
    QVERIFY(!replay.CollisionSteps().empty()); // the test means little without a collision

    const int t = end / 3, later = end * 4 / 5;
    slider->setValue(t); // as a drag does
    QCOMPARE(replay.Position(), t);
    const TMoment atT = MomentOf(s);
    QVERIFY(std::abs(atT.Elapsed - static_cast<float>(replay.TimeAt(t))) < 1e-3f);
    slider->setValue(later);
    QVERIFY(!(MomentOf(s) == atT));
    slider->setValue(t);
    QCOMPARE(MomentOf(s), atT);

    // One step back equals the step before, reached from the start.
    form->SeekReplay(t - 1);
    const TMoment before = MomentOf(s);
    form->SeekReplay(t);
    QTest::mouseClick(form->Timeline->BackButton(), Qt::LeftButton);
    QCOMPARE(replay.Position(), t - 1);
    QCOMPARE(MomentOf(s), before);
    QTest::mouseClick(form->Timeline->ForwardButton(), Qt::LeftButton);
    QCOMPARE(MomentOf(s), atT);

    // A collision mark: the contact is counted at its step and not the step before.
    const int hit = replay.CollisionSteps().front();
    form->SeekReplay(hit - 1);
    const int contacts = s.CollisionCount();
    form->SeekReplay(hit);
    QCOMPARE(s.CollisionCount(), contacts + 1);

    // The console shows that moment; the meters and the clock show its values.
    form->SeekReplay(0);
    QVERIFY(!ConsoleText(*form).contains(QStringLiteral("Match ended")));
    QVERIFY(form->Timeline->TimeLabel()->text().startsWith(QStringLiteral("0.000 / ")));
    form->SeekReplay(end);
    QVERIFY(ConsoleText(*form).contains(QStringLiteral("Match ended")));
    // Each line once, in the order written: the match's start before its end.
    const QString all = ConsoleText(*form);
    QCOMPARE(all.count(QStringLiteral("Starting match 2 of run 3")), 1);
    QVERIFY(all.indexOf(QStringLiteral("Match ended")) > all.indexOf(QStringLiteral("Starting match 2 of run 3")));
    QVERIFY(!s.Running());
    form->SeekReplay(t);
    QVERIFY(!ConsoleText(*form).contains(QStringLiteral("Match ended")));
    QCOMPARE(MomentOf(s), atT);

    // Playing goes on from the step shown, in whole steps, to the match's end.
    form->SetReplayPlaying(true);
    QTRY_VERIFY(replay.Position() > t);
    QTRY_VERIFY_WITH_TIMEOUT(!form->ReplayPlaying(), 60000);
    QCOMPARE(replay.Position(), end);
  }
};

int main(int argc, char** argv) {
  TZelkaApplication app(argc, argv);
  ResultsReplayTests tests;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tests, argc, argv);
}

#include "ResultsReplayTests.moc"
