// The main window, started for real on small definition files written by each test, with the
// test controller plugin: what the user sees in the console, the meters, gauges, HUD texts,
// status panes and 3D view; settings; batch runs; fast simulation mode; pause, step, resume.
#include "AnalogMeter.h"
#include "AppTestSupport.h"
#include "zelka/core/BatchRun.h"
#include "zelka/core/DefinitionFiles.h"
#include "MainForm.h"
#include "zelka/core/Random.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "FrameClock.h"
#include "QtTimer.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/Terrain.h"
#include "zelka/core/Timer.h"
#include "TrackViewer.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "Console.h"

using namespace zelka;
using testing_support::PinOpenGLDrivers;
using testing_support::SpinEventLoop;

namespace {

const QString Rule(70, QLatin1Char('-'));

// What a definition file written by a test holds.
struct TDefinition {
  int TimeToLive = 2;
  int StartY = -60;
  double TimeMultiplier = 1.0;
  int MatchesPerRun = 1;
  bool Camera = false;
  int Sensors = 4; // from the fifth on, all look ahead
  // Batch run: enabled when RunCount > 0.
  int RunCount = 0;
  QStringList Params; // lines of the input file
  bool ExitAtEnd = false;
};

QString Text(const TDefinition& d, const QString& dir) {
  QString text = QStringLiteral(R"([simulation]
timetolive = %1
maxdeltatime = 0.005
timemultiplier = %2
matchesperrun = %3
randomterrain = %5
start.x = 0
start.y = %6
start.heading = 90
[terrain]
dim.x = 210
dim.y = 300
[obstacles]
count = 1
[obstacle.0]
type = box
pos.x = 0
pos.y = 20
length = 60
width = 10
height = 20
[robot]
length = 40
width = 40
height = 20
speedbase = 40
[robot.sensors]
count = 4
[sensor-profile.near]
farclip = 100
farvalue = 0
nearclip = 0
nearvalue = 40
aperture = 10
sweep.steps = 2
showfrustrum = 1
[robot.sensor.0]
profile = near
pos.x = 20
[robot.sensor.1]
profile = near
pos.x = 20
pos.z = -10
rot.y = 30
[robot.sensor.2]
profile = near
pos.x = 20
pos.z = 10
rot.y = -30
[robot.sensor.3]
profile = near
pos.x = -20
rot.y = 180
[robot.controller]
type = dll
dllpath = %4
unloadstrategy = 1
)")
                     .arg(d.TimeToLive)
                     .arg(d.TimeMultiplier, 0, 'f', 2)
                     .arg(d.MatchesPerRun)
                     .arg(QStringLiteral(ZELKA_TEST_PLUGIN_DIR "/ctl_drive.so"))
                     .arg(d.MatchesPerRun > 1 ? 1 : 0)
                     .arg(d.StartY);
  text.replace(QStringLiteral("[robot.sensors]\ncount = 4"), QStringLiteral("[robot.sensors]\ncount = %1").arg(d.Sensors));
  for (int i = 4; i < d.Sensors; ++i)
    text += QStringLiteral("[robot.sensor.%1]\nprofile = near\npos.x = 20\npos.z = %2\n").arg(i).arg(i % 5 * 3 - 6);
  if (d.Camera) text += QStringLiteral("[robot.camera]\npos.x = 21\npos.y = 0\npos.z = 0\nfocal = 30\n");
  if (d.RunCount > 0) {
    QFile params(dir + QStringLiteral("/params.txt"));
    if (params.open(QIODevice::WriteOnly)) params.write((d.Params.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());
    text += QStringLiteral("[batchrun]\nenabled = 1\nruncount = %1\ninfile = %2/params.txt\noutfile = %2/results.txt\n"
                           "clearoutfile = 1\nexitatend = %3\n")
                .arg(d.RunCount)
                .arg(dir)
                .arg(d.ExitAtEnd ? 1 : 0);
  } else if (d.ExitAtEnd) {
    text += QStringLiteral("[batchrun]\nenabled = 0\nexitatend = 1\n");
  }
  return text;
}

// Console lines without their time prefix (continuation lines carry none).
QStringList Lines(const TMainForm& form) {
  static const QRegularExpression prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d : "));
  QStringList lines = form.Console->Lines();
  for (QString& line : lines) line.remove(prefix);
  return lines;
}

// Index of the first line equal to text at or after `from`; -1 when there is none.
int Find(const QStringList& lines, const QString& text, int from = 0) {
  for (int i = std::max(from, 0); i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return -1;
}

// Checks that the lines hold every text, in this order (other lines may come between).
bool InOrder(const QStringList& lines, const QStringList& texts, QString* missing) {
  int at = 0;
  for (const QString& text : texts) {
    const int found = Find(lines, text, at);
    if (found < 0) {
      *missing = text;
      return false;
    }
    at = found + 1;
  }
  return true;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text of the next modal message box, closed at once.
class TBoxWatcher : public QObject {
public:
  TBoxWatcher() {
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << box->text();
        box->accept();
      }
    });
    FTimer.start();
  }
  QStringList Texts;

private:
  QTimer FTimer;
};

// Runs `action` from the event loop once the console shows a line ending in `text`: after the
// event that logged it has returned, and (in the fast loop, which services events after its
// first step) before the run goes further than that.
void AfterLine(TMainForm& form, const QString& text, std::function<void()> action) {
  auto done = std::make_shared<bool>(false);
  QObject::connect(form.Console, &QPlainTextEdit::textChanged, &form, [&form, text, action, done] {
    if (*done || !form.Console->document()->lastBlock().text().endsWith(text)) return;
    *done = true;
    QTimer::singleShot(0, &form, action);
  });
}

bool IsTable(QRgb p) { return qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) < 90; }
bool IsDark(QRgb p) { return qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60; }

// Scene point of a table point (table y is minus scene z, table z is scene y).
glm::vec3 OnTable(float x, float y, float z = 0.0f) { return {x, z, -y}; }

// The console's text format of the first line that contains text.
QTextCharFormat FormatOfLine(const TMainForm& form, const QString& text) {
  for (QTextBlock block = form.Console->document()->begin(); block.isValid(); block = block.next())
    if (block.text().contains(text)) return block.begin().fragment().charFormat();
  return {};
}

bool IsPurple(QRgb p) { return qRed(p) > qGreen(p) + 50 && qBlue(p) > qGreen(p) + 50; }

} // namespace

class MainFormTests : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TMainForm> FForm;
  QString FMissing;

  QString Path(const QString& name) const { return FDir->filePath(name); }

  QString Write(const TDefinition& d, const QString& name = QStringLiteral("test.sdf")) {
    QFile file(Path(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(Text(d, FDir->path()).toUtf8());
    return Path(name);
  }

  TMainFormOptions Options(QStringList args) const {
    TMainFormOptions options;
    options.Arguments = QStringList{Path(QStringLiteral("zelka"))} + args;
    options.ProgramDir = FDir->path();
    options.SettingsFile = Path(QStringLiteral("zelka.ini"));
    return options;
  }

  // Opens the window and waits until its start-up has been logged.
  TMainForm& Open(QStringList args = {}) {
    FForm = std::make_unique<TMainForm>(Options(args));
    FForm->show();
    if (!QTest::qWaitForWindowExposed(FForm.get())) qWarning("window not exposed");
    // Shortcuts reach the active window only.
    FForm->activateWindow();
    if (!QTest::qWaitForWindowActive(FForm.get())) qWarning("window not active");
    const bool started = QTest::qWaitFor(
        [&] {
          const QStringList lines = Lines(*FForm);
          return lines.contains(QStringLiteral("Simulator ready.")) ||
                 lines.join(QLatin1Char('\n')).contains(QStringLiteral("[ERROR] "));
        },
        10000);
    if (!started) qWarning("start-up not logged");
    return *FForm;
  }

  void WaitForLine(const QString& text, int timeout = 30000) {
    QTRY_VERIFY2_WITH_TIMEOUT(Lines(*FForm).contains(text), qPrintable(text), timeout);
  }

  void CloseForm() {
    if (!FForm) return;
    FForm->close();
    FForm.reset();
  }

private slots:
  void initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(ZELKA_TEST_PLUGIN_DIR "/ctl_drive.so")));
    if (TSceneView::OpenGLSupported()) PinOpenGLDrivers();
  }

  void init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
  }

  void cleanup() {
    CloseForm();
    FDir.reset();
  }

  void FormatCoordinateTable_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("12.7") << 12.7f << "  13";
    QTest::newRow("-5.2") << -5.2f << "  -5";
    QTest::newRow("123.4") << 123.4f << " 123";
    QTest::newRow("-123") << -123.0f << "-123";
    QTest::newRow("90") << 90.0f << "  90";
    QTest::newRow("half to even") << 2.5f << "   2";
    QTest::newRow("tiny negative") << -0.3f << "   0";
  }
  void FormatCoordinateTable() {
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatCoordinate(value)), text);
  }

  // The window as designed: title, actions with captions, categories, shortcuts and menus.
  void ActionsMenusAndLayout() {
    TMainForm& form = Open({Write({})});
    QCOMPARE(form.windowTitle(), QStringLiteral("Zelka simulator"));
    struct TExpect {
      QAction* Action;
      const char* Caption;
      const char* Category;
      QKeySequence Shortcut;
      bool Visible;
    };
    const TExpect expected[] = {
        {form.actCtrlStart, "Start", "controller", QKeySequence(Qt::Key_F9), true},
        {form.actCtrlStop, "Stop", "controller", QKeySequence(Qt::Key_F5), true},
        {form.actSimReload, "Reload config", "simulation", QKeySequence(Qt::CTRL | Qt::Key_F2), true},
        {form.actCtrlPause, "Pause", "controller", {}, false},
        {form.actCtrlResume, "Resume", "controller", {}, false},
        {form.actCtrlStep, "Step", "controller", {}, false},
        {form.actOpen, "Open config...", "File", {}, true},
        {form.actQuit, "Quit", "File", {}, true},
        {form.actShowTrackViewer, "Track viewer", "window", {}, true},
    };
    for (const TExpect& e : expected) {
      QCOMPARE(e.Action->text(), QString::fromLatin1(e.Caption));
      QCOMPARE(e.Action->property("category").toString(), QString::fromLatin1(e.Category));
      QCOMPARE(e.Action->shortcut(), e.Shortcut);
      QCOMPARE(e.Action->isVisible(), e.Visible);
    }
    QVERIFY(!form.btnPauseResume->isVisible());
    QVERIFY(!form.RzButton3->isVisible());
    QVERIFY(!form.edStepDelay->isVisible());
    QCOMPARE(form.edStepDelay->value(), 100);
    // Menus "File" (Open config..., Open results..., separator, Quit) and "Window" (Track viewer).
    const QList<QAction*> menus = form.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("File"));
    const QList<QAction*> file = menus[0]->menu()->actions();
    QCOMPARE(file.size(), 4);
    QCOMPARE(file[0], form.actOpen);
    QCOMPARE(file[1], form.actOpenResults);
    QVERIFY(file[2]->isSeparator());
    QCOMPARE(file[3], form.actQuit);
    QCOMPARE(menus[1]->text(), QStringLiteral("Window"));
    QCOMPARE(menus[1]->menu()->actions(), QList<QAction*>{form.actShowTrackViewer});
    // Enabled rules while idle.
    QVERIFY(form.actCtrlStart->isEnabled());
    QVERIFY(!form.actCtrlStop->isEnabled());
    QVERIFY(form.actSimReload->isEnabled());
    QVERIFY(!form.ActionEnabled(form.actCtrlPause) && !form.ActionEnabled(form.actCtrlResume) &&
            !form.ActionEnabled(form.actCtrlStep));
    // Layout: the right panel, the splitter at 70 %, ten meters and the option lists.
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("pnlRight"))->width(), 235);
    const QList<int> sizes = form.RzSplitterViewer->sizes();
    QVERIFY2(std::abs(sizes[0] - 0.7 * (sizes[0] + sizes[1])) <= 2, qPrintable(QString::number(sizes[0])));
    QCOMPARE(form.FMeters.size(), std::size_t(10));
    QCOMPARE(form.FMeters[3]->objectName(), QStringLiteral("RzMeter3"));
    QStringList aa, shading;
    for (int i = 0; i < form.cbAntiAliasing->count(); ++i) aa << form.cbAntiAliasing->itemText(i);
    for (int i = 0; i < form.cbShading->count(); ++i) shading << form.cbShading->itemText(i);
    QCOMPARE(aa, (QStringList{"Default", "None", "2x", "2xHQ", "4x", "4xHQ"}));
    QCOMPARE(shading, (QStringList{"Default", "Smooth", "Flat"}));
    QCOMPARE(form.cbAntiAliasing->currentText(), QStringLiteral("4xHQ"));
    QCOMPARE(form.cbShading->currentText(), QStringLiteral("Default"));
    QCOMPARE(form.spVersion->text(), QStringLiteral("Version " ZELKA_VERSION));
    // The splitter keeps its share when the window grows.
    form.resize(form.width(), form.height() + 200);
    QTRY_VERIFY(std::abs(form.RzSplitterViewer->sizes()[0] -
                         0.7 * (form.RzSplitterViewer->sizes()[0] + form.RzSplitterViewer->sizes()[1])) <= 2);
    QTRY_COMPARE(form.GLHUDClock->Position().x, float(form.GLSceneViewer->width() - 10));
    QCOMPARE(form.GLHUDTimeMult->Position().x, float(form.GLSceneViewer->width() / 2));
  }

  void BatchProgressTexts_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("elapsedMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("first run: no estimate yet") << 1 << 2000 << 0.0 << "run 1 of 2000";
    QTest::newRow("359 runs done in 3.06 s") << 360 << 2000 << 3060.0 << "run 360 of 2000 \u00b7 ETA 0:14";
    QTest::newRow("last run") << 3 << 3 << 2000.0 << "run 3 of 3 \u00b7 ETA 0:01";
    QTest::newRow("hours") << 2 << 5000 << 1000.0 << "run 2 of 5000 \u00b7 ETA 1:23:19";
  }
  void BatchProgressTexts() {
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(BatchProgressText(index, count, elapsedMs)), text);
  }

  void ErrorTexts() {
    for (const char* error : {"[ERROR] File not found : x.sdf", "[ERR] Cannot start the simulation", "*** Invalid motor speed : 2.00",
                              "****collision handler failed"})
      QVERIFY2(IsErrorText(QString::fromLatin1(error)), error);
    for (const char* normal : {"Simulator ready.", "[Robot] collided with Box", "ERROR", " [ERR] indented", "** two stars"})
      QVERIFY2(!IsErrorText(QString::fromLatin1(normal)), normal);
  }

  // Error lines stand out on the console and are counted in the status bar from one load or
  // start to the next; after a failed load there is nothing to start.
  void ErrorsAtAGlance() {
    const QString sdf = Path(QStringLiteral("late.sdf")); // not there yet
    TMainForm& form = Open({sdf});
    const QString missing = "[ERROR] File not found : " + sdf;
    QVERIFY(Lines(form).contains(missing));
    const QTextCharFormat error = FormatOfLine(form, missing);
    QCOMPARE(error.foreground().color(), form.Console->ErrorColour);
    QCOMPARE(error.background().color(), form.Console->ErrorBackground);
    QCOMPARE(FormatOfLine(form, QStringLiteral("Simulator initializing...")).background().style(), Qt::NoBrush);
    QCOMPARE(form.ErrorCount(), 1);
    QCOMPARE(form.spErrors->text(), QStringLiteral("1 error"));
    QVERIFY(form.LoadFailed());
    QVERIFY(!form.actCtrlStart->isEnabled());
    QTest::keyClick(&form, Qt::Key_F9);
    QVERIFY(!form.Simulation().Running());

    // The file appears and is reloaded: no error left, Start enabled again.
    TDefinition d;
    d.TimeToLive = 1;
    d.RunCount = 1;
    d.Params = {QStringLiteral("left=2")}; // beyond full speed: the step fails
    QCOMPARE(Write(d, QStringLiteral("late.sdf")), sdf);
    form.chkNoDisplay->click();
    form.ExecuteAction(form.actSimReload);
    QCOMPARE(form.ErrorCount(), 0);
    QCOMPARE(form.spErrors->text(), QString());
    QVERIFY(!form.LoadFailed());
    QVERIFY(form.actCtrlStart->isEnabled());

    // Errors inside the steps count until the next start, which counts afresh.
    form.ExecuteAction(form.actCtrlStart);
    const int errors = static_cast<int>(Lines(form).filter(QRegularExpression(QStringLiteral("^\\*\\*\\* "))).size());
    QVERIFY(errors > 0);
    QCOMPARE(form.ErrorCount(), errors);
    QCOMPARE(form.spErrors->text(), errors == 1 ? QStringLiteral("1 error") : QStringLiteral("%1 errors").arg(errors));
    form.ExecuteAction(form.actCtrlStart);
    QCOMPARE(form.ErrorCount(), errors);
  }

  // Warnings stand out in their own colour and are counted beside the errors; long lines wrap.
  void WarningsAtAGlance() {
    TMainForm& form = Open({Write({})});
    const int found = form.WarningCount(); // what the checker found in the definition
    const QString warning = QStringLiteral("[WARN] ") + QString(300, QLatin1Char('w'));
    form.LogMessage(warning);
    form.LogMessage(QStringLiteral("[WARN] second"));
    const QTextCharFormat format = FormatOfLine(form, warning);
    QCOMPARE(format.foreground().color(), form.Console->WarningColour);
    QCOMPARE(format.background().color(), form.Console->WarningBackground);
    QCOMPARE(form.WarningCount(), found + 2);
    QCOMPARE(form.ErrorCount(), 0);
    QCOMPARE(form.spWarnings->text(), QStringLiteral("%1 warnings").arg(found + 2));
    QCOMPARE(form.spErrors->text(), QString());
    QTextBlock block = form.Console->document()->findBlockByNumber(Lines(form).indexOf(warning));
    QVERIFY(block.isValid());
    QTRY_VERIFY(block.layout() && block.layout()->lineCount() > 1);
    form.ExecuteAction(form.actCtrlStart); // a start counts afresh
    QCOMPARE(form.WarningCount(), 0);
    QCOMPARE(form.spWarnings->text(), QString());
  }

  // The sensor panel shows exactly the robot's sensors as live meters: the placed meters of
  // sensors it lacks are absent (greyed, empty), sensors from the eleventh on get meters of
  // their own in the same panel.
  void SensorPanelFitsTheRobot_data() {
    QTest::addColumn<int>("sensors");
    QTest::newRow("two") << 2;
    QTest::newRow("ten") << 10;
    QTest::newRow("thirteen") << 13;
    QTest::newRow("twenty") << 20;
  }
  void SensorPanelFitsTheRobot() {
    QFETCH(int, sensors);
    TDefinition d;
    d.TimeToLive = 30;
    d.Sensors = sensors;
    TMainForm& form = Open({Write(d)});
    const std::vector<QProgressBar*>& meters = form.SensorMeters();
    QCOMPARE(static_cast<int>(meters.size()), std::max(sensors, 10));
    auto* group = form.findChild<QGroupBox*>(QStringLiteral("grpSensors"));
    QCOMPARE(group->findChildren<QProgressBar*>().size(), meters.size());
    for (std::size_t i = 0; i < meters.size(); ++i) {
      QCOMPARE(meters[i]->objectName(), QStringLiteral("RzMeter%1").arg(i));
      QVERIFY(group->rect().contains(meters[i]->geometry()));
      auto* label = group->findChild<QLabel*>(QStringLiteral("lblMeter%1").arg(i));
      QVERIFY(label && label->isVisibleTo(group) && group->rect().contains(label->geometry()));
      for (std::size_t j = 0; j < i; ++j) QVERIFY(!meters[i]->geometry().intersects(meters[j]->geometry()));
    }
    QTest::keyClick(&form, Qt::Key_F9);
    QTRY_VERIFY(form.Simulation().ElapsedTime() > 0.3f);
    form.GLCadencerProgress(0.001, form.GLCadencer().CurrentTime() + 0.001);
    TRobot& robot = form.Simulation().Robot();
    QCOMPARE(robot.SensorCount(), sensors);
    for (int i = 0; i < static_cast<int>(meters.size()); ++i) {
      QProgressBar* meter = meters[static_cast<std::size_t>(i)];
      QCOMPARE(meter->isEnabled(), i < sensors);
      QCOMPARE(meter->value(), i < sensors ? std::clamp(RoundToInt(robot.SensorValue(i)), 0, 40) : 0);
    }
    QVERIFY(meters[0]->value() > 0);
    if (sensors > 10) QVERIFY(meters.back()->value() > 0); // the extra sensors look at the box ahead
    // The panel scrolls to the last meter.
    auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("pnlRight"));
    scroll->ensureWidgetVisible(meters.back());
    QTRY_VERIFY(!meters.back()->visibleRegion().isEmpty());
    form.ExecuteAction(form.actCtrlStop);
  }

  // At the window's smallest size the right panel keeps every group at its full height and
  // scrolls; meters and gauges stay inside their groups.
  void RightPanelAtTheMinimumSize() {
    TMainForm& form = Open({Write({})});
    QCOMPARE(form.minimumSize(), QSize(750, 550));
    auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("pnlRight"));
    QVERIFY(scroll);
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0); // the designed size shows it all
    form.resize(750, 550);
    QTRY_COMPARE(form.size(), QSize(750, 550));
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    QCOMPARE(scroll->width(), 235);
    const char* names[] = {"grpSensors", "grpMotors", "grpSimulation", "grpCamera", "grpDisplay", "grpTrackRecording"};
    QGroupBox* previous = nullptr;
    for (const char* name : names) {
      auto* group = form.findChild<QGroupBox*>(QLatin1String(name));
      QVERIFY2(group->height() >= group->minimumSizeHint().height(), name);
      QVERIFY2(group->geometry().right() < scroll->viewport()->width(), name);
      if (previous) QVERIFY2(group->geometry().top() > previous->geometry().bottom(), name);
      previous = group;
    }
    auto* sensors = form.findChild<QGroupBox*>(QStringLiteral("grpSensors"));
    for (QProgressBar* meter : form.FMeters) QVERIFY(sensors->rect().contains(meter->geometry()));
    auto* motors = form.findChild<QGroupBox*>(QStringLiteral("grpMotors"));
    for (TAnalogMeter* gauge : {form.mtrLeftMotor, form.mtrRightMotor}) {
      QCOMPARE(gauge->size(), QSize(81, 81));
      QVERIFY(motors->rect().contains(gauge->geometry()));
    }
    // What the window is too low for is a scroll away.
    scroll->ensureWidgetVisible(form.edTrackFile);
    QTRY_VERIFY(!form.edTrackFile->visibleRegion().isEmpty());
  }

  // Small things a user meets: button captions as written, meters marked with their sensor's
  // index, the wheel over the console scrolls it and leaves the camera alone.
  void CaptionsIndexesAndWheel() {
    TMainForm& form = Open({Write({})});
    QCOMPARE(form.RzButton2->text(), QStringLiteral("Open config..."));
    QCOMPARE(form.RzButton1->text(), QStringLiteral("Reload config"));
    for (int i = 0; i < 10; ++i) {
      auto* label = form.findChild<QLabel*>(QStringLiteral("lblMeter%1").arg(i));
      QVERIFY(label);
      QCOMPARE(label->text(), QString::number(i));
      const QRect meter = form.FMeters[static_cast<std::size_t>(i)]->geometry();
      QVERIFY(std::abs(label->geometry().center().x() - meter.center().x()) <= 1);
      QVERIFY(label->geometry().top() >= meter.bottom());
      for (QProgressBar* other : form.FMeters) QVERIFY(!label->geometry().intersects(other->geometry()));
      QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
    }
    for (int i = 0; i < 300; ++i) form.LogMessage(QStringLiteral("line %1").arg(i));
    QScrollBar* bar = form.Console->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const glm::vec3 camera = form.GLCamera1->AbsolutePosition();
    QWheelEvent wheel(QPointF(20, 20), form.Console->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.Console->viewport(), &wheel);
    QVERIFY(bar->value() < bar->maximum());
    QCOMPARE(form.GLCamera1->AbsolutePosition(), camera);
  }

  // The fixed camera and the tracking camera (robot on the start line) show the whole table at
  // the window's designed size; the robot's camera shows the floor right ahead of the robot.
  void WholeTableInEveryCameraMode() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    TDefinition d;
    d.Camera = true;
    d.StartY = -110;
    TMainForm& form = Open({Write(d)});
    QCOMPARE(form.size(), QSize(955, 795));
    TSceneView& view = *form.GLSceneViewer;
    auto wholeTable = [&](const char* mode) {
      const QImage image = view.grabFramebuffer();
      for (float x : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f}) {
          // The walls' outer top corners are in the picture, the table just inside them too.
          const QPointF wall = view.Project(OnTable(x * 106.4f, y * 151.4f, 8.0f));
          QVERIFY2(QRectF(image.rect()).contains(wall), mode);
          const QPoint inside = view.Project(OnTable(x * 99.0f, y * 140.0f)).toPoint(); // not behind a wall
          QVERIFY2(image.rect().contains(inside) && IsTable(image.pixel(inside)),
                   qPrintable(QStringLiteral("%1 %2 %3").arg(QLatin1String(mode)).arg(x).arg(y)));
        }
    };
    wholeTable("fixed");
    form.rgpCamera->button(1)->click();
    wholeTable("tracking");
    // Top-down: straight above the table's centre, north up, east to the right.
    form.rgpCamera->button(3)->click();
    QCOMPARE(view.Camera(), form.GLCameraTop);
    wholeTable("top-down");
    const QPointF centre(view.width() / 2.0, view.height() / 2.0);
    QVERIFY((view.Project(OnTable(0, 0)) - centre).manhattanLength() < 1.0);
    QVERIFY(view.Project(OnTable(0, 100)).y() < centre.y());
    QVERIFY(view.Project(OnTable(50, 0)).x() > centre.x());
    // Orthographic: a point's height does not move it.
    QVERIFY((view.Project(OnTable(80, -120, 30)) - view.Project(OnTable(80, -120))).manhattanLength() < 1.0);
    form.rgpCamera->button(2)->click();
    // The camera sits at the robot's front (table y -89), 10 above the floor: the floor 20
    // ahead is 27 degrees below its line of sight.
    const QImage ahead = view.grabFramebuffer();
    const QPoint floor = view.Project(OnTable(0.0f, -69.0f)).toPoint();
    QVERIFY(ahead.rect().contains(floor));
    QVERIFY(IsTable(ahead.pixel(floor)));
  }

  // With "show the robot's path" checked, the view draws where the robot has been in the
  // present match; a new match begins it anew.
  void PathOverlay() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    TDefinition d;
    d.TimeToLive = 30;
    d.RunCount = 1;
    d.Params = {QStringLiteral("left=0.6 right=0.6")};
    TMainForm& form = Open({Write(d)});
    TSceneView& view = *form.GLSceneViewer;
    form.rgpCamera->button(3)->click();
    QVERIFY(view.OverlayPath().empty());
    form.chkShowPath->click();
    QTest::keyClick(&form, Qt::Key_F9);
    QTRY_VERIFY(form.Simulation().ElapsedTime() > 1.0f);
    form.ExecuteAction(form.actCtrlPause);
    const std::vector<glm::vec3> path = view.OverlayPath();
    QVERIFY(path.size() > 2);
    QCOMPARE(path.front(), OnTable(0.0f, -60.0f, 0.5f)); // the start pose
    glm::vec3 robot = form.Simulation().Robot().GLObject().AbsolutePosition();
    robot.y = 0.5f;
    QCOMPARE(path.back(), robot);
    // Drawn: in the path's colour half-way along it, not before the robot has come by.
    const glm::vec3 middle = (path.front() + path.back()) / 2.0f;
    const QPoint at = view.Project(middle).toPoint();
    const QPoint ahead = view.Project(robot + (robot - path.front())).toPoint();
    const QImage image = view.grabFramebuffer();
    auto isPath = [&](QPoint p) {
      const QColor c = image.pixel(p), want = view.OverlayPathColour;
      return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
             std::abs(c.blue() - want.blue()) < 40;
    };
    QVERIFY(isPath(at));
    QVERIFY(!isPath(ahead));
    form.ExecuteAction(form.actCtrlStop);
    QTest::keyClick(&form, Qt::Key_F9);
    QVERIFY(view.OverlayPath().size() <= 2);
    form.ExecuteAction(form.actCtrlStop);
  }

  // The HUD texts carry a dark outline, so that the cyan stays readable over the yellow table.
  void HudTextIsOutlined() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    TMainForm& form = Open({Write({})});
    TSceneView& view = *form.GLSceneViewer;
    const QPoint at = view.Project(OnTable(-60.0f, -100.0f)).toPoint(); // plain table, nothing on it
    form.GLHUDText->SetPosition(static_cast<float>(at.x()), static_cast<float>(at.y()), 0.0f);
    auto count = [&](bool (*test)(QRgb)) {
      const QImage image = view.grabFramebuffer();
      int n = 0;
      for (int y = at.y(); y < at.y() + 50; ++y)
        for (int x = at.x(); x < at.x() + 60; ++x) n += test(image.pixel(x, y)) ? 1 : 0;
      return n;
    };
    form.GLHUDText->SetVisible(false);
    QCOMPARE(count(IsDark), 0);
    form.GLHUDText->SetVisible(true);
    QVERIFY(count([](QRgb p) { return qRed(p) < 80 && qGreen(p) > 200 && qBlue(p) > 200; }) > 20); // cyan
    QVERIFY(count(IsDark) > 20);
  }

  // Switching to fast mode draws nothing into the collapsed view: no framebuffer of no height.
  void FastModeSwitchDrawsNothing() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    TMainForm& form = Open({Write({})});
    TSceneView& view = *form.GLSceneViewer;
    QTRY_VERIFY(view.FrameCount() > 0);
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      warnings << text;
    });
    form.chkNoDisplay->click();
    QCoreApplication::processEvents();
    form.chkNoDisplay->click();
    const int frames = view.FrameCount();
    view.Redraw();
    // Paints come in order: the view's frame after the switch back follows those made while
    // it was collapsed.
    QTRY_VERIFY(view.FrameCount() > frames);
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.filter(QStringLiteral("Framebuffer")).isEmpty(), qPrintable(warnings.join('\n')));
  }

  // One match ended by time, as the user sees it, with a time multiplier.
  void MatchFromStartToEnd() {
    TDefinition d;
    d.TimeToLive = 2;
    d.TimeMultiplier = 2.0;
    const QString sdf = Write(d);
    TMainForm& form = Open({sdf});
    QString missing;
    QVERIFY2(InOrder(Lines(form),
                     {"Simulator initializing...", "Loading simulation configuration from file " + sdf + "...",
                      "Simulation configuration loading complete", "Time multiplier set to 2.00", "Simulator ready."},
                     &missing),
             qPrintable(missing));
    QCOMPARE(form.edTrackFile->text(), Path(QStringLiteral("test")));
    QVERIFY(form.GLHUDTimeMult->Visible());
    QCOMPARE(QString::fromStdString(form.GLHUDTimeMult->Text()), QStringLiteral("time x 2.00"));
    QCOMPARE(form.GLCadencer().TimeMultiplier(), 2.0);
    QCOMPARE(QString::fromStdString(form.GLHUDText->Text()), QStringLiteral("X:    0\r\nY:  -60\r\nHd:  90\r\nCov: 0%"));

    QTest::keyClick(&form, Qt::Key_F9);
    QVERIFY(form.Simulation().Running());
    QVERIFY(form.GLCadencer().Enabled());
    WaitForLine(QStringLiteral("Match ended (status : time expired - elapsed simulated time : 2 secs)"));
    QVERIFY2(InOrder(Lines(form),
                    {"Simulator ready.", "Starting simulation", "", Rule, "Simulation started", Rule,
                     "Starting match 1 of run 1", "Controller stopped. Reason : time expired", "Simulation stopped",
                     "Result:", "Match ended (status : time expired - elapsed simulated time : 2 secs)", "", Rule,
                     "Simulation ended", Rule},
                    &missing),
            qPrintable(missing));
    QVERIFY(!form.GLCadencer().Enabled());
    QCOMPARE(QString::fromStdString(form.GLHUDClock->Text()), QStringLiteral("Elapsed : 2.00\r\nRemain : 0.00"));
    // Frames came through the frame clock: whole steps of 5 ms, no more than the frame and the
    // part of a step carried from the frame before hold.
    QVERIFY(form.LastStepCount() >= 1);
    QVERIFY(form.LastStepCount() * 0.005 < form.LastDeltaTime() + 0.005);
    form.LowPriorityTasksTimer();
    QCOMPARE(form.TimeLeftCaption(), QString());
    QCOMPARE(form.RzspDT->text(), QString());
    QCOMPARE(form.RzspFPS->text(), QString());
    QVERIFY(form.actCtrlStart->isEnabled());
    QVERIFY(!form.actCtrlStop->isEnabled());
  }

  // A batch of one run hands its parameters to the controller: the motors turn, the gauges
  // follow, the sensor meters show the readings, and Stop ends everything.
  void MetersGaugesAndStopByUser() {
    TDefinition d;
    d.TimeToLive = 60;
    d.RunCount = 1;
    d.Params = {QStringLiteral("left=0.5 right=0.4")};
    TMainForm& form = Open({Write(d)});
    for (QProgressBar* meter : form.FMeters) meter->setValue(7); // stale values, reset at the start
    QTest::keyClick(&form, Qt::Key_F9);
    WaitForLine(QStringLiteral("--- Starting batch run 1"));
    QCOMPARE(form.spMessage->text(), QStringLiteral("run 1 of 1"));
    QTRY_VERIFY(form.Simulation().ElapsedTime() > 0.3f);
    TRobot& robot = form.Simulation().Robot();
    QCOMPARE(form.mtrLeftMotor->Value(), robot.LeftSpeed() * 100.0);
    QCOMPARE(form.mtrLeftMotor->Value(), 50.0);
    QCOMPARE(form.mtrRightMotor->Value(), robot.RightSpeed() * 100.0);
    QVERIFY(std::abs(form.mtrRightMotor->Value() - 40.0) < 1e-4);
    QCOMPARE(robot.SensorCount(), 4);
    // Meters 0 .. 3 show the sensors as of the last frame, 4 .. 9 were reset and stay at 0.
    form.GLCadencerProgress(0.001, form.GLCadencer().CurrentTime() + 0.001);
    for (int i = 0; i < 4; ++i) QCOMPARE(form.FMeters[i]->value(), std::clamp(RoundToInt(robot.SensorValue(i)), 0, 40));
    QVERIFY(form.FMeters[0]->value() > 0);
    for (int i = 4; i < 10; ++i) QCOMPARE(form.FMeters[i]->value(), 0);
    // Time left and status panes, twice a second.
    QTRY_VERIFY(!form.TimeLeftCaption().isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^[ \\d]{3}$")).match(form.TimeLeftCaption()).hasMatch());
    QTRY_VERIFY(form.RzspDT->text().startsWith(QStringLiteral("dt: ")));
    // At least three digits each: a frame held off the processor for a second has four.
    QVERIFY2(QRegularExpression(QStringLiteral("^dt: \\d{3,} ms - sim/disp : \\d{3,}$")).match(form.RzspDT->text()).hasMatch(),
             qPrintable(form.RzspDT->text()));
    QVERIFY(QRegularExpression(QStringLiteral("^FPS : \\d+$")).match(form.RzspFPS->text()).hasMatch());

    QVERIFY(form.actCtrlStop->isEnabled());
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(!form.Simulation().Running());
    QString missing;
    QVERIFY2(InOrder(Lines(form), {"Match ended (status : aborted by user - elapsed simulated time : " +
                                       QString::number(RoundToInt(form.Simulation().ElapsedTime())) + " secs)",
                                   Rule, "Simulation ended", Rule},
                     &missing),
             qPrintable(missing));
    // A stop by the user writes no record and starts no further run (a next run would be a
    // posted message: it has come by the time the loop has turned a few times).
    QVERIFY(SpinEventLoop(10));
    QCOMPARE(ReadAll(Path(QStringLiteral("results.txt"))), QByteArray());
    QCOMPARE(Lines(form).count(QStringLiteral("--- Starting batch run 1")), 1);
    QVERIFY(!form.BatchRun().Active());
  }

  // The frame handler plays whole steps and carries the rest of a frame to the next one; the
  // time-left display and status panes.
  void FrameStepsAndStatusPanes() {
    TDefinition d;
    d.TimeToLive = 30;
    TMainForm& form = Open({Write(d)});
    QTest::keyClick(&form, Qt::Key_F9);
    QVERIFY(form.Simulation().Running());
    form.ExecuteAction(form.actCtrlPause);
    QVERIFY(form.Simulation().Paused());
    QVERIFY(!form.GLCadencer().Enabled());
    const float before = form.Simulation().ElapsedTime();
    struct TCase {
      double Delta;
      int Steps;
    };
    // The step length is single precision, widened: a frame exactly that long is one step.
    // 12 ms: 2 steps, 2 ms carried; 5 + 2: 1 step; 12.5 + 2: 2 steps; 16 + 4.5: 4 steps.
    const double max = form.Simulation().MaxDeltaTime();
    double t = 100.0;
    for (const TCase& c : {TCase{max, 1}, TCase{0.012, 2}, TCase{max, 1}, TCase{2.5 * max, 2}, TCase{0.016, 4}}) {
      t += c.Delta;
      form.GLCadencerProgress(c.Delta, t);
      QCOMPARE(form.LastStepCount(), c.Steps);
      QCOMPARE(form.LastDeltaTime(), c.Delta);
    }
    QVERIFY(std::abs(form.Simulation().ElapsedTime() - before - 10 * max) < 1e-5);
    // The panes are empty while the clock is off, and tell the last frame when it is on.
    form.LowPriorityTasksTimer();
    QCOMPARE(form.RzspDT->text(), QString());
    form.GLCadencer().SetEnabled(true); // manual mode while paused: no frame comes by itself
    form.LowPriorityTasksTimer();
    QCOMPARE(form.RzspDT->text(), QStringLiteral("dt: 016 ms - sim/disp : 004"));
    QCOMPARE(form.TimeLeftCaption(),
             QString::fromStdString(fmt::format("{:3d}", RoundToInt(form.Simulation().TimeLeft()))));
    QCOMPARE(form.ledTTL->intValue(), RoundToInt(form.Simulation().TimeLeft()));
    form.GLCadencer().SetEnabled(false);
    // A frame while no match runs: no step, the clock goes off, the last figures stay.
    form.ExecuteAction(form.actCtrlStop);
    form.GLCadencer().SetEnabled(true);
    form.GLCadencerProgress(0.02, t + 0.02);
    QVERIFY(!form.GLCadencer().Enabled());
    QCOMPARE(form.LastStepCount(), 4);
    QCOMPARE(form.LastDeltaTime(), 0.016);
  }

  // The time-left display: whole seconds left, three characters right-aligned, empty below 0.5.
  void TimeLeftDisplay() {
    TDefinition d;
    d.TimeToLive = 2;
    TMainForm& form = Open({Write(d)});
    form.ExecuteAction(form.actCtrlStart);
    form.ExecuteAction(form.actCtrlPause);
    form.GLCadencer().SetEnabled(true); // manual mode: frames only when asked
    double t = 50.0;
    auto advanceTo = [&](float left) { // in frames of 0.1 s, below the frame's cap of steps
      while (form.Simulation().TimeLeft() > left + 1e-4f) {
        const double delta = std::min(0.1, form.Simulation().TimeLeft() - left + 1e-6);
        t += delta;
        form.GLCadencerProgress(delta, t);
      }
      form.LowPriorityTasksTimer();
    };
    advanceTo(1.7f);
    QCOMPARE(form.TimeLeftCaption(), QStringLiteral("  2"));
    advanceTo(0.3f);
    QCOMPARE(form.TimeLeftCaption(), QString());
    QVERIFY(form.Simulation().Running());
  }

  // A run that cannot start is logged behind "[ERR] " and nothing runs.
  void RunThatCannotStart() {
    QFile file(Path(QStringLiteral("nocontroller.sdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[simulation]\ntimetolive = 5\n[robot]\nlength = 40\n");
    file.close();
    TMainForm& form = Open({file.fileName()});
    form.ExecuteAction(form.actCtrlStart);
    QVERIFY(!form.Simulation().Running());
    const QStringList errors = Lines(form).filter(QRegularExpression(QStringLiteral("^\\[ERR\\] ")));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith(QStringLiteral("[ERR] Cannot start the simulation")), qPrintable(errors[0]));
    QVERIFY(form.ActionEnabled(form.actCtrlStart));
  }

  // The window's timers for the core run on its event loop; a timer may destroy itself from its
  // own tick.
  void CoreTimersRunOnTheEventLoop() {
    TMainForm& form = Open({Write({})});
    (void)form;
    std::unique_ptr<TTimer> timer = CreateTimer(TQtTimer::Factory());
    int ticks = 0;
    timer->OnTimer = [&](TTimer&) {
      if (++ticks == 3) timer.reset();
    };
    timer->SetInterval(10);
    timer->SetEnabled(true);
    QTRY_VERIFY(!timer);
    // A timer of the same interval ticks six times more: the destroyed one had as many chances.
    QVERIFY(SpinEventLoop(6, 10));
    QCOMPARE(ticks, 3);
  }

  void PauseStepResume() {
    TDefinition d;
    d.TimeToLive = 30;
    TMainForm& form = Open({Write(d)});
    form.ExecuteAction(form.actCtrlStart);
    QTRY_VERIFY(form.Simulation().ElapsedTime() > 0.1f);
    form.ExecuteAction(form.actCtrlPause);
    QVERIFY(form.Simulation().Paused());
    QCOMPARE(form.GLCadencer().Mode(), TCadencerMode::cmManual);
    QCOMPARE(form.btnPauseResume->defaultAction(), form.actCtrlResume);
    QVERIFY(form.ActionEnabled(form.actCtrlStep) && form.ActionEnabled(form.actCtrlResume) &&
            !form.ActionEnabled(form.actCtrlPause));
    const float paused = form.Simulation().ElapsedTime();
    // No frames while paused: the clock is off, and the loop turns through the time of many
    // frames (paced at 15 ms at most) without one.
    QVERIFY(!form.GLCadencer().Enabled());
    QVERIFY(SpinEventLoop(10, 15));
    QCOMPARE(form.Simulation().ElapsedTime(), paused);
    // A step is one whole step of the engine, however long the clock was on.
    form.ExecuteAction(form.actCtrlStep);
    const float stepped = form.Simulation().ElapsedTime();
    QVERIFY(std::abs(stepped - paused - form.Simulation().MaxDeltaTime()) < 1e-5f);
    QCOMPARE(form.LastStepCount(), 1);
    QVERIFY(form.Simulation().Paused());
    QVERIFY(!form.GLCadencer().Enabled());
    form.ExecuteAction(form.actCtrlResume);
    QVERIFY(!form.Simulation().Paused());
    QCOMPARE(form.GLCadencer().Mode(), TCadencerMode::cmASAP);
    QCOMPARE(form.GLCadencer().MaxDeltaTime(), 0.0);
    QVERIFY(form.GLCadencer().Enabled());
    QCOMPARE(form.btnPauseResume->defaultAction(), form.actCtrlPause);
    QTRY_VERIFY(form.Simulation().ElapsedTime() > stepped + 0.1f);
    QString missing;
    QVERIFY2(InOrder(Lines(form), {"Simulation paused", "Simulation resumed"}, &missing), qPrintable(missing));
  }

  // An unattended batch in fast simulation mode: it starts by itself, plays every run, writes
  // every record and closes the program.
  void UnattendedBatchInFastModeClosesAtTheEnd() {
    TDefinition d;
    d.TimeToLive = 3;
    d.MatchesPerRun = 2;
    d.RunCount = 3;
    d.Params = {QStringLiteral("left=0.1 right=0.1"), QStringLiteral("left=0.2"), QStringLiteral("right=0.3")};
    d.ExitAtEnd = true;
    FForm = std::make_unique<TMainForm>(Options({Write(d), QStringLiteral("-no3D")}));
    FForm->show();
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->isVisible() && Lines(*FForm).contains("--- Batch run terminated"), 60000);
    TMainForm& form = *FForm;
    QVERIFY(form.DisplayDisabled());
    QVERIFY(form.chkNoDisplay->isChecked());
    QCOMPARE(form.GLSceneViewer->Camera(), nullptr);
    QVERIFY(!form.grpCamera->isEnabled());
    // One record per run; "steps=" counts the Progress calls of the run's last match (3 s in
    // steps of 5 ms).
    const QString results = QString::fromLatin1(ReadAll(Path(QStringLiteral("results.txt"))));
    const QRegularExpression records(QStringLiteral("^\\[1\\]\r\nparams=left=0.1 right=0.1\r\nsteps=60\\d\r\n"
                                                    "\\[2\\]\r\nparams=left=0.2\r\nsteps=60\\d\r\n"
                                                    "\\[3\\]\r\nparams=right=0.3\r\nsteps=60\\d\r\n$"));
    QVERIFY2(records.match(results).hasMatch(), qPrintable(results));
    QString missing;
    QVERIFY2(InOrder(Lines(form),
                     {"Simulator ready.", "--- Starting batch run 1", "Simulation started", "Starting match 1 of run 1",
                      "Starting match 2 of run 1", "--- Starting batch run 2", "Starting match 1 of run 2",
                      "--- Starting batch run 3", "Starting match 2 of run 3", "--- Batch run terminated",
                      "Simulation ended"},
                     &missing),
             qPrintable(missing));
    QCOMPARE(Lines(form).count(QStringLiteral("Simulation started")), 1);
    QCOMPARE(QString::fromStdString(form.GLHUDClock->Text()), QStringLiteral("Elapsed : 3.00\r\nRemain : 0.00"));
  }

  // A batch with the displays on: each next run starts from a posted message once the last
  // match's stop has returned, with the frame clock running again.
  void BatchWithDisplays() {
    TDefinition d;
    d.TimeToLive = 1;
    d.RunCount = 2;
    d.Params = {QStringLiteral("left=0.1"), QStringLiteral("left=0.2")};
    TMainForm& form = Open({Write(d)});
    form.ExecuteAction(form.actCtrlStart);
    WaitForLine(QStringLiteral("--- Batch run terminated"));
    QString missing;
    QVERIFY2(InOrder(Lines(form),
                     {"--- Starting batch run 1", "Starting match 1 of run 1",
                      "Match ended (status : time expired - elapsed simulated time : 1 secs)", "--- Starting batch run 2",
                      "Starting match 1 of run 2", "Match ended (status : time expired - elapsed simulated time : 1 secs)",
                      "--- Batch run terminated", "Simulation ended"},
                     &missing),
             qPrintable(missing));
    QVERIFY2(form.spMessage->text().startsWith(QStringLiteral("run 2 of 2 \u00b7 ETA ")), qPrintable(form.spMessage->text()));
    const QString results = QString::fromLatin1(ReadAll(Path(QStringLiteral("results.txt"))));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[1\\]\r\nparams=left=0.1\r\nsteps=\\d+\r\n"
                                               "\\[2\\]\r\nparams=left=0.2\r\nsteps=\\d+\r\n$"))
                 .match(results)
                 .hasMatch(),
             qPrintable(results));
    QVERIFY(form.isVisible());
    QVERIFY(!form.GLCadencer().Enabled());
  }

  // With the batch run off, "exitatend" starts the run by itself but leaves the window open.
  void ExitAtEndWithoutBatchStaysOpen() {
    TDefinition d;
    d.TimeToLive = 1;
    d.ExitAtEnd = true;
    TMainForm& form = Open({Write(d), QStringLiteral("-no3D")});
    WaitForLine(QStringLiteral("Simulation ended"));
    // The close at the end of an unattended batch is a posted message: it would have come.
    QVERIFY(SpinEventLoop(10));
    QVERIFY(form.isVisible());
  }

  // Stop during an unattended batch in fast mode: the loop ends, no record, the program closes.
  void StopDuringUnattendedBatchEndsTheProgram() {
    TDefinition d;
    d.TimeToLive = 600;
    d.RunCount = 3;
    d.Params = {QStringLiteral("left=0.1")};
    d.ExitAtEnd = true;
    FForm = std::make_unique<TMainForm>(Options({Write(d), QStringLiteral("-no3D")}));
    TMainForm* form = FForm.get();
    // Pressed while the fast loop runs: the loop services the event queue.
    AfterLine(*form, QStringLiteral("Starting match 1 of run 1"), [form] { form->ExecuteAction(form->actCtrlStop); });
    form->show();
    QTRY_VERIFY_WITH_TIMEOUT(Lines(*form).contains("Simulation ended") && !form->isVisible(), 30000);
    QVERIFY(form->Simulation().ElapsedTime() < 600.0f);
    QCOMPARE(ReadAll(Path(QStringLiteral("results.txt"))), QByteArray());
    QCOMPARE(Lines(*form).count(QStringLiteral("--- Starting batch run 2")), 0);
    QVERIFY(!form->BatchRun().Active());
  }

  // Fast mode can be left and entered with the check box; the divider and camera come back.
  void DisplaysOffAndOn() {
    TDefinition d;
    d.Camera = true;
    TMainForm& form = Open({Write(d)});
    QVERIFY(form.rgpCamera->button(2)->isEnabled());
    QVERIFY(form.rgpCamera->button(0)->isChecked());
    QCOMPARE(form.GLSceneViewer->Camera(), form.GLCamera1);
    QCOMPARE(form.GLCamera1->TargetObject(), form.GCS);
    form.rgpCamera->button(2)->click();
    QCOMPARE(form.GLSceneViewer->Camera(), form.GLCamera2);
    const QList<int> sizes = form.RzSplitterViewer->sizes();
    form.chkNoDisplay->click();
    QVERIFY(form.DisplayDisabled());
    QCOMPARE(form.GLSceneViewer->Camera(), nullptr);
    QCOMPARE(form.RzSplitterViewer->sizes()[0], 0);
    QVERIFY(!form.grpCamera->isEnabled());
    // The wheel moves nothing while the view has no camera.
    const glm::vec3 position = form.GLCamera1->Position();
    QWheelEvent wheel(QPointF(10, 10), form.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.Console->viewport(), &wheel);
    QCOMPARE(form.GLCamera1->Position(), position);
    form.chkNoDisplay->click();
    QCOMPARE(form.GLSceneViewer->Camera(), form.GLCamera2);
    QCOMPARE(form.RzSplitterViewer->sizes(), sizes);
    // The other two boxes share the handler and change nothing else.
    form.chkClearConsole->click();
    form.chkTrackRecording->click();
    QVERIFY(!form.DisplayDisabled());
    // Tracking aims the camera at the robot.
    form.rgpCamera->button(1)->click();
    QCOMPARE(form.GLSceneViewer->Camera(), form.GLCamera1);
    QCOMPARE(form.GLCamera1->TargetObject(), &form.Simulation().Robot().GLObject());
  }

  void RobotWithoutCameraDisablesEmbedded() {
    TMainForm& form = Open({Write({})});
    QVERIFY(!form.rgpCamera->button(2)->isEnabled());
    QVERIFY(form.rgpCamera->button(1)->isEnabled());
  }

  // Frames of the real window's 3D view: the robot and the table in their colours through each
  // camera, nothing with the displays off.
  void ViewShowsTheRobotThroughEachCamera() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL on this display");
    TDefinition d;
    d.Camera = true;
    TMainForm& form = Open({Write(d)});
    TSceneView& view = *form.GLSceneViewer;
    const glm::vec3 robot = form.Simulation().Robot().GLObject().AbsolutePosition();
    auto pixelAt = [&](const glm::vec3& point) {
      const QImage image = view.grabFramebuffer();
      const QPoint at = view.Project(point).toPoint();
      return image.rect().contains(at) ? image.pixel(at) : qRgb(0, 0, 0);
    };
    // Fixed: aimed at the table's centre, the robot at y -60 seen from the south-east.
    QVERIFY(IsPurple(pixelAt(robot + glm::vec3(0, 10, 0))));
    // Tracking: the robot in the middle.
    form.rgpCamera->button(1)->click();
    QVERIFY((view.Project(robot) - QPointF(view.width() / 2.0, view.height() / 2.0)).manhattanLength() < 2.0);
    QVERIFY(IsPurple(pixelAt(robot + glm::vec3(0, 10, 0))));
    // Embedded: from the robot's front, looking north at the box (white) over the table (yellow).
    form.rgpCamera->button(2)->click();
    QCOMPARE(form.GLCamera2->FocalLength(), 30.0f);
    const QImage ahead = view.grabFramebuffer();
    const QPoint boxAt = view.Project(glm::vec3(0, 10, -15)).toPoint(); // table (0, 15): the box's south face
    const QPoint tableAt = view.Project(glm::vec3(0, 0, 0)).toPoint();   // the table's centre
    QVERIFY(ahead.rect().contains(boxAt) && ahead.rect().contains(tableAt));
    QVERIFY((view.Project(glm::vec3(0, 10, -15)) - QPointF(view.width() / 2.0, view.height() / 2.0)).manhattanLength() < 2.0);
    const QRgb box = ahead.pixel(boxAt);
    QVERIFY2(qRed(box) > 150 && qGreen(box) > 150 && qBlue(box) > 150, qPrintable(QString::number(box, 16)));
    const QRgb table = ahead.pixel(tableAt);
    QVERIFY2(qRed(table) > 150 && qGreen(table) > 150 && qBlue(table) < 90, qPrintable(QString::number(table, 16)));
    // Displays off: the view draws nothing.
    form.chkNoDisplay->click();
    const QImage off = view.grabFramebuffer();
    for (int y = 0; y < off.height(); y += 9)
      for (int x = 0; x < off.width(); x += 9) QCOMPARE(off.pixel(x, y) & 0xffffff, 0u);
  }

  // Started in fast mode, the view makes no OpenGL surface (the driver stays unloaded) until the
  // displays are turned on; then it draws the robot like a view made at the start.
  void FastModeStartMakesTheSurfaceWhenDisplaysComeOn() {
    TMainForm& form = Open({Write({}), QStringLiteral("-no3D")});
    TSceneView& view = *form.GLSceneViewer;
    QCOMPARE(view.GLWindow(), nullptr);
    QVERIFY(view.GLAvailable());
    form.chkNoDisplay->click();
    QVERIFY(!form.DisplayDisabled());
    if (!TSceneView::OpenGLSupported()) {
      QCOMPARE(view.GLWindow(), nullptr);
      QVERIFY(Lines(form).contains("3D view disabled: " + view.GLStatus()));
      return;
    }
    QVERIFY(view.GLWindow() != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(view.GLWindow()));
    const glm::vec3 robot = form.Simulation().Robot().GLObject().AbsolutePosition();
    QTRY_VERIFY(view.GLAvailable() && view.FrameCount() > 0);
    const QImage image = view.grabFramebuffer();
    const QPoint at = view.Project(robot + glm::vec3(0, 10, 0)).toPoint();
    QVERIFY(image.rect().contains(at));
    QVERIFY(IsPurple(image.pixel(at)));
  }

  // In fast mode a burst of console lines is drawn every FastLoopConsoleMs or so, not line by
  // line, also from one run of a batch to the next; once the loop has ended the last lines are
  // drawn.
  void FastLoopDrawsTheConsoleSparingly() {
    struct TPaintCounter : QObject {
      int Count = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Count;
        return false;
      }
    };
    const struct {
      const char* Name;
      int Matches, Runs;
      int ServiceMs, ConsoleMs; // 0: at every step
    } cases[] = {{"60 matches in a run", 60, 0, 5, 100}, // within the 1000 lines kept
                 {"a batch of 40 runs", 1, 40, 5, 100},
                 // Events serviced after a run's last step: the next run must not start inside that
                 // run's loop (a stack growing with the batch, the console left without updates).
                 {"a batch of 5 runs serviced at every step", 1, 5, 0, 0}};
    for (const auto& c : cases) {
      TPaintCounter paints;
      TDefinition d;
      d.TimeToLive = 1;
      d.MatchesPerRun = c.Matches; // a few lines per match
      d.RunCount = c.Runs;
      for (int i = 0; i < c.Runs; ++i) d.Params << QStringLiteral("run=%1").arg(i + 1);
      TMainForm& form = Open({Write(d), QStringLiteral("-no3D")});
      form.FastLoopServiceMs = c.ServiceMs;
      form.FastLoopConsoleMs = c.ConsoleMs;
      form.Console->viewport()->installEventFilter(&paints);
      QElapsedTimer run;
      run.start();
      form.ExecuteAction(form.actCtrlStart); // returns once the (first) run's loop has ended
      QTRY_VERIFY_WITH_TIMEOUT(Lines(form).contains(QStringLiteral("Simulation ended")), 60000);
      const qint64 ms = run.elapsed();
      const int duringLoop = paints.Count;
      QCOMPARE(Lines(form).count(QStringLiteral("Match ended (status : time expired - elapsed simulated time : 1 secs)")),
               c.Matches * std::max(c.Runs, 1));
      QVERIFY2(c.ConsoleMs == 0 || duringLoop <= ms / c.ConsoleMs + 3,
               qPrintable(QStringLiteral("%1: %2 paints in %3 ms").arg(QLatin1String(c.Name)).arg(duringLoop).arg(ms)));
      // The last lines are let out and drawn.
      QTRY_VERIFY(!form.Console->Held() && form.Console->updatesEnabled());
      QTRY_VERIFY(paints.Count > 0);
      form.Console->viewport()->removeEventFilter(&paints);
      CloseForm();
    }
  }

  // "--seed=N" fixes the random generator's seed as in the headless runner; a malformed seed is
  // reported and the program goes on unseeded.
  void SeedSwitch() {
    {
      TMainForm& form = Open({Write({}), QStringLiteral("--seed=42")});
      QCOMPARE(form.Simulation().RandomGenerator().FixedSeed(), std::optional<std::uint64_t>(42));
      QVERIFY(Lines(form).contains(QStringLiteral("Simulator ready.")));
    }
    TMainForm& form = Open({Write({}), QStringLiteral("--seed=4x2")});
    QCOMPARE(form.Simulation().RandomGenerator().FixedSeed(), std::nullopt);
    QString missing;
    QVERIFY2(InOrder(Lines(form), {"Simulator initializing...", "[ERROR] Invalid seed : 4x2", "Simulator ready."}, &missing),
             qPrintable(missing));
  }

  // Left-button drags orbit the camera around its target, right-button drags do not; the wheel
  // moves the camera 10 % per notch.
  void MouseOrbitAndWheelZoom() {
    TMainForm& form = Open({Write({})});
    TSceneCamera& camera = *form.GLCamera1;
    const glm::vec3 target = form.GCS->AbsolutePosition();
    const float distance = glm::length(camera.AbsolutePosition() - target);
    const glm::vec3 start = camera.AbsolutePosition();
    QTest::mousePress(form.GLSceneViewer, Qt::RightButton, {}, QPoint(100, 100));
    QMouseEvent rightMove(QEvent::MouseMove, QPointF(130, 120), form.GLSceneViewer->mapToGlobal(QPointF(130, 120)),
                          Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(form.GLSceneViewer, &rightMove);
    QTest::mouseRelease(form.GLSceneViewer, Qt::RightButton, {}, QPoint(130, 120));
    QCOMPARE(camera.AbsolutePosition(), start);
    QTest::mousePress(form.GLSceneViewer, Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent leftMove(QEvent::MouseMove, QPointF(130, 120), form.GLSceneViewer->mapToGlobal(QPointF(130, 120)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.GLSceneViewer, &leftMove);
    QTest::mouseRelease(form.GLSceneViewer, Qt::LeftButton, {}, QPoint(130, 120));
    QVERIFY(glm::length(camera.AbsolutePosition() - start) > 1.0f);
    QVERIFY(std::abs(glm::length(camera.AbsolutePosition() - target) - distance) < 1e-2f * distance);
    const float orbited = glm::length(camera.AbsolutePosition() - target);
    QWheelEvent wheel(QPointF(50, 50), form.GLSceneViewer->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.GLSceneViewer, &wheel);
    QVERIFY(std::abs(glm::length(camera.AbsolutePosition() - target) - orbited * 1.21f) < 1e-2f * orbited);
  }

  // Settings are written when the window closes and read back at the next start; the track
  // file name always follows the loaded definition.
  void SettingsWrittenOnCloseAndReadBack() {
    const QString sdf = Write({});
    {
      TMainForm& form = Open({sdf});
      form.cbAntiAliasing->setCurrentIndex(2);
      emit form.cbAntiAliasing->activated(2);
      form.cbShading->setCurrentIndex(2);
      emit form.cbShading->activated(2);
      QCOMPARE(form.GLSceneViewer->AntiAliasing(), TAntiAliasing::aa2x);
      QCOMPARE(form.GLSceneViewer->ShadeModel(), TShadeModel::smFlat);
      form.chkTrackRecording->setChecked(true);
      form.edTrackFile->setText(QStringLiteral("elsewhere/track"));
      form.setGeometry(40, 50, 800, 600);
      QTRY_COMPARE(form.geometry().size(), QSize(800, 600));
      CloseForm();
    }
    const TIniFile ini(Path(QStringLiteral("zelka.ini")).toStdString());
    QCOMPARE(ini.ReadInteger("display", "antialiasing", -1), 2);
    QCOMPARE(ini.ReadInteger("display", "shademodel", -1), 2);
    QCOMPARE(ini.ReadString("trackrecording", "active", ""), std::string("1"));
    QCOMPARE(ini.ReadString("trackrecording", "filename", ""), std::string("elsewhere/track"));
    QVERIFY(ini.ReadBool("mainform", "Saved", false));
    for (const char* key : {"Left", "Top", "Right", "Bottom", "Maximized"}) QVERIFY(ini.ValueExists("mainform", key));
    const int left = ini.ReadInteger("mainform", "Left", -1), top = ini.ReadInteger("mainform", "Top", -1);
    const int right = ini.ReadInteger("mainform", "Right", -1), bottom = ini.ReadInteger("mainform", "Bottom", -1);
    QCOMPARE(right - left, 800);
    QCOMPARE(bottom - top, 600);

    TMainForm& again = Open({sdf});
    QCOMPARE(again.GLSceneViewer->AntiAliasing(), TAntiAliasing::aa2x);
    QCOMPARE(again.cbAntiAliasing->currentText(), QStringLiteral("2x"));
    QCOMPARE(again.cbShading->currentText(), QStringLiteral("Flat"));
    QVERIFY(again.chkTrackRecording->isChecked());
    QCOMPARE(again.edTrackFile->text(), Path(QStringLiteral("test")));
    QCOMPARE(again.geometry().size(), QSize(800, 600));
  }

  // A run with displays on records its track under the file name of the window.
  void TrackRecordingFromTheWindow() {
    TDefinition d;
    d.TimeToLive = 1;
    TMainForm& form = Open({Write(d)});
    form.chkTrackRecording->setChecked(true);
    form.edTrackFile->setText(QStringLiteral("  ") + Path(QStringLiteral("tracks")) + QStringLiteral("  "));
    form.ExecuteAction(form.actCtrlStart);
    WaitForLine(QStringLiteral("Simulation ended"));
    QVERIFY(QFile::exists(Path(QStringLiteral("tracks-001-001.xml"))));
    QVERIFY(ReadAll(Path(QStringLiteral("tracks-001-001.xml"))).contains("<trackpoint"));
  }

  // What the definition checker finds is shown after loading, behind "[WARN] ".
  void DefinitionFindingsAreWarnedInTheConsole() {
    const QString file = Write(TDefinition{});
    const int line = ReadAll(file).count('\n') + 1;
    QFile more(file);
    QVERIFY(more.open(QIODevice::Append));
    more.write("[terrain]\nwallheight = 8\n");
    more.close();
    TMainForm& form = Open({file});
    const QString warning = QStringLiteral("[WARN] %1:%2: [terrain] is written again: only its first occurrence "
                                           "(line 10) is read and the keys below are ignored; merge the two")
                                .arg(file)
                                .arg(line);
    QVERIFY2(InOrder(Lines(form), {warning, QStringLiteral("Simulator ready.")}, &FMissing), qPrintable(FMissing));
  }

  void StartUpFailures() {
    {
      // A named file that does not exist: "[ERROR] " and no "Simulator ready.".
      TMainForm& form = Open({Path(QStringLiteral("missing.sdf"))});
      QVERIFY(Lines(form).contains("[ERROR] File not found : " + Path(QStringLiteral("missing.sdf"))));
      QVERIFY(!Lines(form).contains(QStringLiteral("Simulator ready.")));
      QCOMPARE(form.cbAntiAliasing->count(), 0);
      CloseForm();
    }
    {
      // No file named and no default file: said, and the window starts empty.
      TMainForm& form = Open();
      QVERIFY(form.UsingDefaultFile());
      QCOMPARE(form.DefinitionFileName(), Path(QStringLiteral("default.sdf")));
      QVERIFY(Lines(form).contains(QStringLiteral("Simulator ready.")));
      CloseForm();
    }
    {
      // A malformed command line: the error box, then the window with nothing loaded.
      TBoxWatcher boxes;
      TMainForm& form = Open({QStringLiteral("-a=1")});
      QTRY_COMPARE(boxes.Texts, QStringList{QStringLiteral("Invalid switch : =")});
      QVERIFY(form.DefinitionFileName().isEmpty());
      QVERIFY(Lines(form).join('\n').contains(QStringLiteral("[ERROR] ")));
      QVERIFY(!form.actSimReload->isEnabled());
      CloseForm();
    }
  }

  // A file name without a folder is taken from the program's folder; further parameters are
  // ignored.
  void DefinitionNameWithoutFolder() {
    Write({}, QStringLiteral("plain.sdf"));
    TMainForm& form = Open({QStringLiteral("plain.sdf"), QStringLiteral("other.sdf")});
    QCOMPARE(form.DefinitionFileName(), Path(QStringLiteral("plain.sdf")));
    QVERIFY(Lines(form).contains(QStringLiteral("Simulator ready.")));
  }

  void ReloadClearsTheConsoleAndOpenLoadsTheChosenFile() {
    const QString first = Write({});
    TDefinition d;
    d.TimeToLive = 7;
    const QString second = Write(d, QStringLiteral("second.sdf"));
    TMainForm& form = Open({first});
    form.edTrackFile->setText(QStringLiteral("changed"));
    QTest::keyClick(&form, Qt::Key_F2, Qt::ControlModifier);
    QVERIFY(!Lines(form).contains(QStringLiteral("Reloading configuration...")));
    QCOMPARE(Lines(form).first(), "Loading simulation configuration from file " + first + "...");
    QCOMPARE(form.edTrackFile->text(), Path(QStringLiteral("test")));

    // Open config...: the dialog, its title and filter; the chosen file is loaded.
    QString title, filter;
    QTimer poll;
    poll.setInterval(30);
    connect(&poll, &QTimer::timeout, &form, [&] {
      auto* dialog = form.findChild<QFileDialog*>(QStringLiteral("OpenDialog"));
      if (!dialog || !dialog->isVisible()) return;
      poll.stop();
      title = dialog->windowTitle();
      filter = dialog->nameFilters().join(QLatin1Char(';'));
      // Typed as the user does: selectFile leaves the name field alone while it has the focus.
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(second);
      static_cast<QDialog*>(dialog)->accept();
    });
    poll.start();
    form.ExecuteAction(form.actOpen);
    QCOMPARE(title, QStringLiteral("Simulation Definition File selection"));
    QCOMPARE(filter, QStringLiteral("Simulation definition files (*.sdf)"));
    QCOMPARE(form.DefinitionFileName(), second);
    QCOMPARE(form.Simulation().TimeToLive(), 7.0f);
    QCOMPARE(form.edTrackFile->text(), Path(QStringLiteral("second")));

    // A failing reload reaches the error box.
    QFile::remove(second);
    TBoxWatcher boxes;
    form.ExecuteAction(form.actSimReload);
    QTRY_COMPARE(boxes.Texts, QStringList{"File not found : " + second});
  }

  void TrackViewerFromTheWindowMenu() {
    TMainForm& form = Open({Write({})});
    QCOMPARE(form.TrackViewer(), nullptr);
    form.actShowTrackViewer->trigger();
    QVERIFY(form.TrackViewer());
    QTRY_VERIFY(form.TrackViewer()->isVisible());
    TTrackViewer* first = form.TrackViewer();
    form.TrackViewer()->close();
    form.actShowTrackViewer->trigger();
    QCOMPARE(form.TrackViewer(), first);
    QVERIFY(first->isVisible());
  }

  // An exception nothing else caught is shown in a message box; the program goes on.
  void ApplicationWideErrorBox() {
    TMainForm& form = Open({Write({})});
    TBoxWatcher boxes;
    QTimer::singleShot(0, &form, [] { throw std::runtime_error("escaped from a handler"); });
    QTRY_COMPARE(boxes.Texts, QStringList{QStringLiteral("escaped from a handler")});
    QVERIFY(form.isVisible());
  }

  // Without OpenGL (Qt's offscreen platform) the window works without its 3D view and says
  // why. Under a display with OpenGL this test runs itself again on the offscreen platform.
  void WithoutOpenGL() {
    if (TSceneView::OpenGLSupported()) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      env.remove(QStringLiteral("DISPLAY")); // the offscreen platform would use its GLX
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("WithoutOpenGL")});
      QVERIFY(child.waitForFinished(120000));
      const QString output = QString::fromLocal8Bit(child.readAll());
      QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
      QVERIFY2(output.contains(QStringLiteral("PASS   : MainFormTests::WithoutOpenGL()")), qPrintable(output));
      return;
    }
    TDefinition d;
    d.TimeToLive = 1;
    TMainForm& form = Open({Write(d)});
    QVERIFY(!form.GLSceneViewer->GLAvailable());
    QCOMPARE(form.GLSceneViewer->GLWindow(), nullptr);
    QVERIFY(Lines(form).contains("3D view disabled: " + form.GLSceneViewer->GLStatus()));
    QVERIFY(Lines(form).contains(QStringLiteral("Simulator ready.")));
    // A run with displays on: time passes through the frame clock all the same.
    form.ExecuteAction(form.actCtrlStart);
    WaitForLine(QStringLiteral("Match ended (status : time expired - elapsed simulated time : 1 secs)"));
    const QImage image = form.GLSceneViewer->grabFramebuffer();
    QCOMPARE(image.pixel(image.width() / 2, image.height() / 2) & 0xffffff, 0u);
    // Fast simulation mode.
    form.chkNoDisplay->click();
    form.Console->clear();
    form.ExecuteAction(form.actCtrlStart);
    QVERIFY(Lines(form).contains(QStringLiteral("Match ended (status : time expired - elapsed simulated time : 1 secs)")));
  }

  // Closing the window while the fast loop runs stops the run first: nothing keeps going.
  void ClosingDuringFastLoop() {
    TDefinition d;
    d.TimeToLive = 600;
    TMainForm& form = Open({Write(d), QStringLiteral("-no3D")});
    AfterLine(form, QStringLiteral("Starting match 1 of run 1"), [&form] { form.close(); });
    form.ExecuteAction(form.actCtrlStart); // returns once the loop has ended
    QVERIFY(!form.Simulation().Running());
    QVERIFY(form.Simulation().ElapsedTime() < 600.0f);
    QVERIFY(!form.isVisible());
    QVERIFY(Lines(form).contains(QStringLiteral("Simulation ended")));
  }
};

int main(int argc, char** argv) {
  TZelkaApplication app(argc, argv);
  MainFormTests tests;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tests, argc, argv);
}

#include "MainFormTests.moc"
