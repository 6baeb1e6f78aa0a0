#include "MainForm.h"

#include "AnalogMeter.h"
#include "BatchRun.h"
#include "CommandLine.h"
#include "Console.h"
#include "DefinitionChecker.h"
#include "DefinitionFiles.h"
#include "InitialScene.h"
#include "QtTimer.h"
#include "Random.h"
#include "Robots.h"
#include "Scene.h"
#include "SceneView.h"
#include "SimErrors.h"
#include "Simulation.h"
#include "SimulationRunner.h"
#include "Terrain.h"
#include "TrackViewer.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#ifndef ZELKA_VERSION
#define ZELKA_VERSION "0.1.0"
#endif

namespace zelka {

namespace {

constexpr const char* ApplicationTitle = "Zelka simulator";
constexpr std::string_view SectionDisplay = "display";
constexpr std::string_view SectionTrack = "trackrecording";
constexpr std::string_view SectionMainForm = "mainform";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The path without its extension ("dir/file.sdf" gives "dir/file").
QString WithoutExtension(const QString& path) {
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  if (suffix.isEmpty()) return path;
  return path.left(path.size() - suffix.size() - 1);
}

QToolButton* ActionButton(QAction* action, QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

} // namespace

// --- application ---

TZelkaApplication::TZelkaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZelkaApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (OnException) OnException(QString::fromUtf8(e.what()));
  } catch (...) {
    if (OnException) OnException(QStringLiteral("Unknown error"));
  }
  return false;
}

TMainFormOptions TMainFormOptions::FromApplication() {
  TMainFormOptions options;
  options.Arguments = QCoreApplication::arguments();
  options.ProgramDir = QCoreApplication::applicationDirPath();
  const QString program = QCoreApplication::applicationFilePath();
  options.SettingsFile = WithoutExtension(program) + QStringLiteral(".ini");
  return options;
}

std::string FormatCoordinate(float value) {
  std::string text = fmt::format("{:.0f}", static_cast<double>(value));
  if (text == "-0") text = "0";
  if (value >= 0.0f) text.insert(0, 1, ' ');
  if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
  return text;
}

// --- creation ---

TMainForm::TMainForm(TMainFormOptions options, QWidget* parent) : QMainWindow(parent), FOptions(std::move(options)) {
  setObjectName(QStringLiteral("MainForm"));
  // The core's timers (the track recorder's) run on this window's event loop.
  FTimerFactory = std::make_unique<ScopedTimerFactory>(TQtTimer::Factory());
  FScene = CreateInitialScene();
  CreateActions();
  CreateComponents();
  FormCreate();
}

void TMainForm::CreateActions() {
  auto make = [this](QAction*& action, const char* name, const char* category, const char* caption,
                     QKeySequence shortcut, void (TMainForm::*execute)(), std::function<bool()> enabled) {
    action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QLatin1String(name));
    action->setProperty("category", QString::fromLatin1(category));
    if (!shortcut.isEmpty()) {
      action->setShortcut(shortcut);
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    QAction* self = action;
    connect(action, &QAction::triggered, this, [this, self] { ExecuteAction(self); });
    addAction(action);
    FActionList.push_back({action, std::move(enabled), [this, execute] { (this->*execute)(); }});
  };
  make(actCtrlStart, "actCtrlStart", "controller", "Start", QKeySequence(Qt::Key_F9), &TMainForm::actCtrlStartExecute,
       [this] { return !FSimulation->Running(); });
  make(actCtrlStop, "actCtrlStop", "controller", "Stop", QKeySequence(Qt::Key_F5), &TMainForm::actCtrlStopExecute,
       [this] { return FSimulation->Running(); });
  make(actSimReload, "actSimReload", "simulation", "Reload config", QKeySequence(Qt::CTRL | Qt::Key_F2),
       &TMainForm::actSimReloadExecute, [this] { return !FDefinitionFileName.isEmpty(); });
  make(actCtrlPause, "actCtrlPause", "controller", "Pause", {}, &TMainForm::actCtrlPauseExecute,
       [this] { return FSimulation->Running() && !FSimulation->Paused(); });
  make(actCtrlResume, "actCtrlResume", "controller", "Resume", {}, &TMainForm::actCtrlResumeExecute,
       [this] { return FSimulation->Running() && FSimulation->Paused(); });
  make(actCtrlStep, "actCtrlStep", "controller", "Step", {}, &TMainForm::actCtrlStepExecute,
       [this] { return FSimulation->Paused(); });
  make(actOpen, "actOpen", "File", "Open config...", {}, &TMainForm::actOpenExecute, [] { return true; });
  make(actQuit, "actQuit", "File", "Quit", {}, &TMainForm::actQuitExecute, [] { return true; });
  make(actShowTrackViewer, "actShowTrackViewer", "window", "Track viewer", {}, &TMainForm::actShowTrackViewerExecute,
       [] { return true; });
  // Pause, Resume and Step work but are not shown.
  for (QAction* hidden : {actCtrlPause, actCtrlResume, actCtrlStep}) hidden->setVisible(false);

  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  file->addAction(actOpen);
  file->addSeparator();
  file->addAction(actQuit);
  QMenu* window = menuBar()->addMenu(QStringLiteral("Window"));
  window->setObjectName(QStringLiteral("mnuWindow"));
  window->addAction(actShowTrackViewer);
}

void TMainForm::CreateComponents() {
  resize(955, 795);
  setMinimumSize(750, 550);

  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  RzSplitterViewer = new QSplitter(Qt::Vertical, central);
  RzSplitterViewer->setObjectName(QStringLiteral("RzSplitterViewer"));
  RzSplitterViewer->setHandleWidth(7);
  RzSplitterViewer->setChildrenCollapsible(true);
  GLSceneViewer = new TSceneView(RzSplitterViewer);
  GLSceneViewer->setObjectName(QStringLiteral("GLSceneViewer"));
  GLSceneViewer->SetScene(FScene.get());
  GLSceneViewer->SetAntiAliasing(TAntiAliasing::aa4xHQ);
  GLSceneViewer->OnLog = [this](const QString& text) { LogMessage(text); };
  Console = new TepConsole(RzSplitterViewer);
  Console->setObjectName(QStringLiteral("Console"));
  Console->SetMaxLines(1000);
  Console->SetPrefix(TPrefixType::ptTime);
  Console->setStyleSheet(QStringLiteral("QPlainTextEdit { color: lime; background-color: green; }"));
  RzSplitterViewer->addWidget(GLSceneViewer);
  RzSplitterViewer->addWidget(Console);
  RzSplitterViewer->installEventFilter(this);
  connect(RzSplitterViewer, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = RzSplitterViewer->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (!FSplitterCollapsed && total > 0) FViewerShare = static_cast<double>(sizes.value(0)) / total;
    RzSplitterViewerResize();
  });
  layout->addWidget(RzSplitterViewer, 1);
  layout->addWidget(CreateRightPanel());
  setCentralWidget(central);

  // Status bar.
  spMessage = new QLabel(this);
  spMessage->setObjectName(QStringLiteral("spMessage"));
  RzspDT = new QLabel(this);
  RzspDT->setObjectName(QStringLiteral("RzspDT"));
  RzspDT->setFixedWidth(157);
  RzspDT->setToolTip(QStringLiteral("Simulation cadencing information"));
  RzspFPS = new QLabel(this);
  RzspFPS->setObjectName(QStringLiteral("RzspFPS"));
  RzspFPS->setFixedWidth(61);
  RzspFPS->setAlignment(Qt::AlignCenter);
  RzspFPS->setToolTip(QStringLiteral("Display rate (frames per second)"));
  spVersion = new QLabel(QStringLiteral("Version ") + QLatin1String(ZELKA_VERSION), this);
  spVersion->setObjectName(QStringLiteral("spVersion"));
  statusBar()->addWidget(spMessage, 1);
  statusBar()->addPermanentWidget(RzspDT);
  statusBar()->addPermanentWidget(RzspFPS);
  statusBar()->addPermanentWidget(spVersion);
  QFont statusFont = statusBar()->font();
  statusFont.setPointSizeF(std::min(statusFont.pointSizeF(), 8.0));
  statusBar()->setFont(statusFont);
  statusBar()->setFixedHeight(19 + 4);

  // Clocks: the frame clock (off until a match starts) and the low-priority timer.
  FCadencer = new TFrameClock(this);
  FCadencer->setObjectName(QStringLiteral("GLCadencer"));
  FCadencer->SetViewer(GLSceneViewer);
  FCadencer->OnProgress = [this](double deltaTime, double newTime) {
    Guarded([&] { GLCadencerProgress(deltaTime, newTime); });
  };
  LowPriorityTasks = new QTimer(this);
  LowPriorityTasks->setObjectName(QStringLiteral("LowPriorityTasks"));
  LowPriorityTasks->setInterval(500);
  connect(LowPriorityTasks, &QTimer::timeout, this, [this] { Guarded([this] { LowPriorityTasksTimer(); }); });
  LowPriorityTasks->start();

  connect(GLSceneViewer, &TSceneView::MouseDown, this,
          [this](Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) { GLSceneViewerMouseDown(button, x, y); });
  connect(GLSceneViewer, &TSceneView::MouseMove, this,
          [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) { GLSceneViewerMouseMove(buttons, x, y); });
  connect(GLSceneViewer, &TSceneView::Wheel, this, [this](QWheelEvent* wheel) {
    if (FormMouseWheel(wheel->angleDelta().y())) wheel->accept();
  });
  qApp->installEventFilter(this); // the mouse wheel anywhere over the window
}

QWidget* TMainForm::CreateRightPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlRight"));
  panel->setFixedWidth(235);
  QFont small = panel->font();
  small.setPointSizeF(std::min(small.pointSizeF(), 8.0));
  panel->setFont(small);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(4);
  auto group = [&](const char* name, const char* title) {
    auto* box = new QGroupBox(QString::fromLatin1(title), panel);
    box->setObjectName(QLatin1String(name));
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(box);
    return box;
  };

  // Sensors: ten vertical bars placed as on the robot.
  QGroupBox* sensors = group("grpSensors", " Sensors ");
  sensors->setFixedHeight(206);
  static const QPoint places[10] = {{50, 144}, {74, 144}, {146, 144}, {170, 144}, {74, 80},
                                    {98, 80},  {122, 80}, {146, 80},  {50, 24},  {170, 24}};
  for (int i = 0; i < 10; ++i) {
    auto* meter = new QProgressBar(sensors);
    meter->setObjectName(QStringLiteral("RzMeter%1").arg(i));
    meter->setOrientation(Qt::Vertical);
    meter->setRange(0, 40);
    meter->setValue(0);
    meter->setTextVisible(false);
    meter->setGeometry(places[i].x(), places[i].y(), 17, 55);
    meter->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid gray; background: black; }"
                                        "QProgressBar::chunk { background: aqua; margin: 0px; }"));
    FMeters.push_back(meter);
  }

  // Motors: two round gauges with their captions below.
  QGroupBox* motors = group("grpMotors", " Motors ");
  auto* motorGrid = new QGridLayout(motors);
  motorGrid->setContentsMargins(4, 2, 4, 2);
  motorGrid->setVerticalSpacing(0);
  auto gauge = [&](TAnalogMeter*& meter, const char* name, const char* caption, int col) {
    meter = new TAnalogMeter(motors);
    meter->setObjectName(QLatin1String(name));
    meter->setFixedSize(81, 81);
    meter->SetRange(-100, 100);
    meter->SetTickCount(11);
    meter->SetDecimals(0);
    meter->SetZones(-2, 2);
    auto* label = new QLabel(QString::fromLatin1(caption), motors);
    label->setAlignment(Qt::AlignCenter);
    motorGrid->addWidget(meter, 0, col, Qt::AlignCenter);
    motorGrid->addWidget(label, 1, col, Qt::AlignCenter);
  };
  gauge(mtrLeftMotor, "mtrLeftMotor", "left", 0);
  gauge(mtrRightMotor, "mtrRightMotor", "right", 1);

  // Simulation: reload/open, start/stop with the time left, the hidden pause/step row.
  QGroupBox* simulation = group("grpSimulation", " Simulation ");
  auto* simGrid = new QGridLayout(simulation);
  simGrid->setContentsMargins(6, 4, 6, 4);
  RzButton1 = ActionButton(actSimReload, simulation, "RzButton1");
  RzButton2 = ActionButton(actOpen, simulation, "RzButton2");
  simGrid->addWidget(RzButton1, 0, 0);
  simGrid->addWidget(RzButton2, 0, 1, 1, 2);
  btnCtrlStart = ActionButton(actCtrlStart, simulation, "btnCtrlStart");
  btnCtrlStart->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: green; }"
                                             "QToolButton:disabled { color: gray; }"));
  btnCtrlStop = ActionButton(actCtrlStop, simulation, "btnCtrlStop");
  btnCtrlStop->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: red; }"
                                            "QToolButton:disabled { color: gray; }"));
  ledTTL = new QLCDNumber(3, simulation);
  ledTTL->setObjectName(QStringLiteral("ledTTL"));
  ledTTL->setSegmentStyle(QLCDNumber::Flat);
  ledTTL->setStyleSheet(QStringLiteral("QLCDNumber { background: black; color: lime; }"));
  ledTTL->setFixedHeight(26);
  ledTTL->display(QString());
  simGrid->addWidget(btnCtrlStart, 1, 0);
  simGrid->addWidget(btnCtrlStop, 1, 1);
  simGrid->addWidget(ledTTL, 1, 2);
  btnPauseResume = ActionButton(actCtrlPause, simulation, "btnPauseResume");
  RzButton3 = ActionButton(actCtrlStep, simulation, "RzButton3");
  edStepDelay = new QSpinBox(simulation);
  edStepDelay->setObjectName(QStringLiteral("edStepDelay"));
  edStepDelay->setRange(0, 100000);
  edStepDelay->setValue(100);
  auto* label1 = new QLabel(QStringLiteral("by"), simulation);
  label1->setObjectName(QStringLiteral("Label1"));
  auto* label2 = new QLabel(QStringLiteral("msecs"), simulation);
  label2->setObjectName(QStringLiteral("Label2"));
  auto* hiddenRow = new QHBoxLayout();
  for (QWidget* w : std::initializer_list<QWidget*>{btnPauseResume, RzButton3, label1, edStepDelay, label2}) {
    hiddenRow->addWidget(w);
    w->setVisible(false);
  }
  simGrid->addLayout(hiddenRow, 2, 0, 1, 3);

  // Camera choice.
  grpCamera = group("grpCamera", " Camera ");
  auto* cameraRow = new QHBoxLayout(grpCamera);
  cameraRow->setContentsMargins(6, 2, 6, 2);
  cameraRow->setSpacing(2);
  rgpCamera = new QButtonGroup(grpCamera);
  rgpCamera->setObjectName(QStringLiteral("rgpCamera"));
  int index = 0;
  for (const char* item : {"fixed", "tracking", "embedded"}) {
    auto* radio = new QRadioButton(QString::fromLatin1(item), grpCamera);
    radio->setObjectName(QStringLiteral("rgpCamera_%1").arg(QLatin1String(item)));
    rgpCamera->addButton(radio, index++);
    cameraRow->addWidget(radio);
  }
  connect(rgpCamera, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) Guarded([this, id] { rgpCameraClick(id); });
  });

  // Display control.
  QGroupBox* display = group("grpDisplay", " Display control ");
  auto* displayGrid = new QGridLayout(display);
  displayGrid->setContentsMargins(6, 4, 6, 4);
  displayGrid->setVerticalSpacing(2);
  cbAntiAliasing = new QComboBox(display);
  cbAntiAliasing->setObjectName(QStringLiteral("cbAntiAliasing"));
  cbAntiAliasing->setEditable(false);
  cbShading = new QComboBox(display);
  cbShading->setObjectName(QStringLiteral("cbShading"));
  cbShading->setEditable(false);
  displayGrid->addWidget(new QLabel(QStringLiteral("anti-aliasing"), display), 0, 0);
  displayGrid->addWidget(cbAntiAliasing, 0, 1);
  displayGrid->addWidget(new QLabel(QStringLiteral("shading model"), display), 1, 0);
  displayGrid->addWidget(cbShading, 1, 1);
  chkNoDisplay = new QCheckBox(QStringLiteral("disable 3D and graphic displays"), display);
  chkNoDisplay->setObjectName(QStringLiteral("chkNoDisplay"));
  auto* note = new QLabel(QStringLiteral("(fast simulation mode)"), display);
  QFont italic = note->font();
  italic.setItalic(true);
  note->setFont(italic);
  note->setIndent(20);
  chkClearConsole = new QCheckBox(QStringLiteral("clear console at simulation start"), display);
  chkClearConsole->setObjectName(QStringLiteral("chkClearConsole"));
  displayGrid->addWidget(chkNoDisplay, 2, 0, 1, 2);
  displayGrid->addWidget(note, 3, 0, 1, 2);
  displayGrid->addWidget(chkClearConsole, 4, 0, 1, 2);
  connect(cbAntiAliasing, &QComboBox::activated, this, [this] { Guarded([this] { cbAntiAliasingClick(); }); });
  connect(cbShading, &QComboBox::activated, this, [this] { Guarded([this] { cbShadingClick(); }); });

  // Track recording.
  QGroupBox* track = group("grpTrackRecording", " Track recording ");
  auto* trackGrid = new QGridLayout(track);
  trackGrid->setContentsMargins(6, 4, 6, 4);
  chkTrackRecording = new QCheckBox(QStringLiteral("active"), track);
  chkTrackRecording->setObjectName(QStringLiteral("chkTrackRecording"));
  edTrackFile = new QLineEdit(track);
  edTrackFile->setObjectName(QStringLiteral("edTrackFile"));
  trackGrid->addWidget(chkTrackRecording, 0, 0, 1, 2);
  trackGrid->addWidget(new QLabel(QStringLiteral("File name"), track), 1, 0);
  trackGrid->addWidget(edTrackFile, 1, 1);

  // The three check boxes share one click handler.
  for (QCheckBox* box : {chkNoDisplay, chkClearConsole, chkTrackRecording})
    connect(box, &QCheckBox::clicked, this, [this] { Guarded([this] { chkNoDisplayClick(); }); });

  column->addStretch(1);
  return panel;
}

void TMainForm::FormCreate() {
  setWindowTitle(QLatin1String(ApplicationTitle));
  if (auto* app = qobject_cast<TZelkaApplication*>(QCoreApplication::instance()))
    app->OnException = [this](const QString& message) { ApplicationException(message); };

  FSimulation = std::make_unique<TSimulation>(FScene.get(), &FScene->CollisionManager());
  FBatchRun = std::make_unique<TBatchRun>();
  // The engine's events and the collision reports: console lines and the batch cycle.
  FRunner = std::make_unique<TSimulationRunner>(*FSimulation, *FBatchRun);
  FRunner->OnConsole = [this](const std::string& text) { LogMessage(Q(text)); };
  FRunner->OnRunStarting = [this](const std::string& label) {
    if (!label.empty()) spMessage->setText(Q(label));
  };
  FRunner->OnRunSimulation = [this] { RunSimulation(); };
  FRunner->OnIdle = [this] { FastLoopIdle(); }; // between the steps of the fast loop
  FRunner->OnNextRunRequested = [this] {
    // After the engine's stop has returned to the event loop.
    QMetaObject::invokeMethod(this, &TMainForm::StartNextRunMessage, Qt::QueuedConnection);
  };
  FRunner->OnMatchStarted = [this](int, int) { SimulationMatchStarted(); };
  FRunner->OnMatchEnded = [this](TStopReason) { SimulationMatchEnded(); };
  FRunner->OnSimulationEnded = [this](TStopReason) { SimulationEnded(); };

  GCS = FScene->FindObject("GCS");
  GLCamera1 = static_cast<TSceneCamera*>(FScene->FindObject("GLCamera1"));
  GLCamera2 = static_cast<TSceneCamera*>(FScene->FindObject("GLCamera2"));
  GLHUDText = static_cast<TSceneText*>(FScene->FindObject("GLHUDText"));
  GLHUDClock = static_cast<TSceneText*>(FScene->FindObject("GLHUDClock"));
  GLHUDTimeMult = static_cast<TSceneText*>(FScene->FindObject("GLHUDTimeMult"));
  // The embedded camera moves and turns with the robot.
  GLCamera2->MoveTo(&FSimulation->Robot().GLObject());
  GLSceneViewer->SetCamera(GLCamera1);

  FCommandLine = std::make_unique<TCommandLine>();
  try {
    std::vector<std::string> args;
    for (const QString& a : FOptions.Arguments) args.push_back(S(a));
    if (args.empty()) args.emplace_back();
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    FCommandLine->ParseArguments(static_cast<int>(argv.size()), argv.data());
  } catch (const std::exception& e) {
    // Shown once the window is up; the window opens anyway, without file and settings.
    const QString message = QString::fromUtf8(e.what());
    QMetaObject::invokeMethod(this, [this, message] { ApplicationException(message); }, Qt::QueuedConnection);
    return;
  }

  // Fast simulation mode from the start: the 3D view makes its OpenGL surface only when the
  // displays are turned on, so that the driver's loading does not slow the start.
  GLSceneViewer->SetSurfaceDeferred(FCommandLine->HasSwitch("no3D"));

  if (FCommandLine->ParamCount() > 0) {
    // A bare name is looked up in the working folder first, then beside the program.
    FDefinitionFileName = Q(DefinitionPathFor(FCommandLine->Params(0), S(FOptions.ProgramDir)));
    FUsingDefaultFile = false;
  } else {
    FDefinitionFileName = QDir(FOptions.ProgramDir).filePath(QStringLiteral("default.sdf"));
    FUsingDefaultFile = true;
  }
  FSettingsReady = !FOptions.SettingsFile.isEmpty();
  if (FSettingsReady) LoadSettings();
}

void TMainForm::LoadSettings() {
  const TIniFile settings(S(FOptions.SettingsFile));
  GLSceneViewer->SetAntiAliasing(static_cast<TAntiAliasing>(std::clamp(
      settings.ReadInteger(SectionDisplay, "antialiasing", static_cast<int>(GLSceneViewer->AntiAliasing())), 0, 5)));
  GLSceneViewer->SetShadeModel(static_cast<TShadeModel>(std::clamp(
      settings.ReadInteger(SectionDisplay, "shademodel", static_cast<int>(GLSceneViewer->ShadeModel())), 0, 2)));
  chkTrackRecording->setChecked(settings.ReadBool(SectionTrack, "active", false));
  edTrackFile->setText(Q(settings.ReadString(SectionTrack, "filename", S(WithoutExtension(FDefinitionFileName)))));
}

void TMainForm::SaveSettings() {
  // Read again, so that what the track viewer wrote meanwhile stays.
  TIniFile settings(S(FOptions.SettingsFile));
  settings.WriteInteger(SectionDisplay, "antialiasing", static_cast<int>(GLSceneViewer->AntiAliasing()));
  settings.WriteInteger(SectionDisplay, "shademodel", static_cast<int>(GLSceneViewer->ShadeModel()));
  settings.WriteBool(SectionTrack, "active", chkTrackRecording->isChecked());
  settings.WriteString(SectionTrack, "filename", S(edTrackFile->text()));
  settings.UpdateFile();
}

void TMainForm::showEvent(QShowEvent* event) {
  if (!FShown && !event->spontaneous()) {
    FShown = true;
    // The saved placement first, then the window's own show handler.
    if (FSettingsReady) RestoreWindowPlacement(*this, TIniFile(S(FOptions.SettingsFile)), SectionMainForm);
    QMainWindow::showEvent(event);
    QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
    return;
  }
  QMainWindow::showEvent(event);
}

void TMainForm::FormShow() {
  if (FClosing) return;
  RzSplitterViewerResize();
  RzSplitterViewer->setSizes({static_cast<int>(RzSplitterViewer->height() * FViewerShare),
                              RzSplitterViewer->height() - static_cast<int>(RzSplitterViewer->height() * FViewerShare)});
  chkNoDisplay->setChecked(FCommandLine->HasSwitch("no3D"));
  SetDisplayDisabled(chkNoDisplay->isChecked());
  LogMessage(QStringLiteral("Simulator initializing..."));
  GLSceneViewer->ReportStatus(); // a view that cannot draw says why
  // "--seed=N" makes the random layouts and start poses reproducible, as in the headless runner.
  std::optional<std::uint64_t> seed;
  if (FCommandLine->HasSwitch("seed")) {
    const std::string text = FCommandLine->SwitchValue("seed");
    seed = ParseSeed(text);
    if (!seed) LogMessage(QStringLiteral("[ERROR] Invalid seed : ") + Q(text));
  }
  RandomGenerator().SeedProgram(seed);
  try {
    if (FUsingDefaultFile) {
      if (QFileInfo::exists(FDefinitionFileName))
        LoadConfiguration(FDefinitionFileName);
      else
        LogMessage(QStringLiteral("No default definition file not found"));
    } else {
      LoadConfiguration(FDefinitionFileName);
    }
    FillAntiAliasingList();
    FillShadingList();
    LogMessage(QStringLiteral("Simulator ready."));
    if (FBatchRun->ExitAtEnd()) ExecuteAction(actCtrlStart);
  } catch (const std::exception& e) {
    LogMessage(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
    QApplication::beep();
  }
  UpdateActions();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing is never refused. A run in progress (maybe the fast loop, which is then on the
  // stack below us) is stopped first, so that nothing keeps running behind a closed window.
  FClosing = true;
  if (FSimulation->Running()) FRunner->StopAction();
  FCadencer->SetEnabled(false);
  if (FSettingsReady) {
    TIniFile settings(S(FOptions.SettingsFile));
    SaveWindowPlacement(*this, settings, SectionMainForm);
    settings.UpdateFile();
  }
  if (FTrackViewer && FTrackViewer->isVisible()) FTrackViewer->close();
  event->accept();
}

TMainForm::~TMainForm() { FormDestroy(); }

TTrackViewer* TMainForm::TrackViewer() const { return FTrackViewer.data(); }

void TMainForm::FormDestroy() {
  qApp->removeEventFilter(this);
  if (auto* app = qobject_cast<TZelkaApplication*>(QCoreApplication::instance())) app->OnException = nullptr;
  if (FSettingsReady) SaveSettings();
  LowPriorityTasks->stop();
  FCadencer->SetEnabled(false);
  FCadencer->OnProgress = nullptr;
  GLSceneViewer->OnLog = nullptr;
  GLSceneViewer->SetCamera(nullptr);
  delete FTrackViewer.data();
  FRunner.reset();
  FBatchRun.reset();
  FSimulation.reset();
  FMeters.clear();
  FCommandLine.reset();
  // The scene goes last: the view still points at it until the widgets are destroyed.
  GLSceneViewer->SetScene(nullptr);
}

// --- console and errors ---

void TMainForm::LogMessage(const QString& text) {
  Console->AddLine(text);
  // Shown at once, so that lines appear during long computations; but a burst of lines (a
  // robot rubbing along a wall in fast mode) repaints at most every few milliseconds, the rest
  // being drawn at the next event service.
  if (!FRepaintClock.isValid() || FRepaintClock.elapsed() >= ConsoleRepaintMs) {
    Console->viewport()->repaint();
    FRepaintClock.start();
  } else {
    Console->viewport()->update();
  }
}

void TMainForm::ApplicationException(const QString& message) {
  QMessageBox::critical(this, QLatin1String(ApplicationTitle), message);
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ApplicationException(QString::fromUtf8(e.what()));
  }
}

// --- configuration ---

void TMainForm::LoadConfiguration(const QString& fileName) {
  FRunner->LoadConfiguration(S(fileName));
  // What the loader took silently: unknown names, malformed values, missing sections or files.
  for (const std::string& line : CheckDefinitionLines(S(fileName))) LogMessage(QStringLiteral("[WARN] ") + Q(line));
  FCadencer->SetTimeMultiplier(FSimulation->TimeMultiplier());

  TRobot& robot = FSimulation->Robot();
  rgpCamera->button(2)->setEnabled(robot.HasCamera());
  if (robot.HasCamera()) {
    GLCamera2->SetPosition(robot.CameraPosition());
    GLCamera2->SetRollAngle(robot.CameraRotation().x);
    GLCamera2->SetTurnAngle(robot.CameraRotation().y);
    GLCamera2->SetPitchAngle(robot.CameraRotation().z);
    GLCamera2->SetFocalLength(robot.CameraFocal());
  }
  rgpCamera->button(0)->setChecked(true);

  UpdateRobotHud();
  UpdateClockHud();
  UpdateSensorMeters();
  UpdateTimeMultiplierHud();
  edTrackFile->setText(WithoutExtension(fileName));
}

void TMainForm::FillAntiAliasingList() {
  cbAntiAliasing->clear();
  for (int i = 0; i <= static_cast<int>(TAntiAliasing::aa4xHQ); ++i)
    cbAntiAliasing->addItem(AntiAliasingName(static_cast<TAntiAliasing>(i)), i);
  cbAntiAliasing->setCurrentIndex(cbAntiAliasing->findText(AntiAliasingName(GLSceneViewer->AntiAliasing())));
}

void TMainForm::FillShadingList() {
  cbShading->clear();
  for (int i = 0; i <= static_cast<int>(TShadeModel::smFlat); ++i)
    cbShading->addItem(ShadeModelName(static_cast<TShadeModel>(i)), i);
  cbShading->setCurrentIndex(cbShading->findText(ShadeModelName(GLSceneViewer->ShadeModel())));
}

void TMainForm::cbAntiAliasingClick() {
  GLSceneViewer->SetAntiAliasing(static_cast<TAntiAliasing>(cbAntiAliasing->currentData().toInt()));
  GLSceneViewer->setFocus();
}

void TMainForm::cbShadingClick() {
  GLSceneViewer->SetShadeModel(static_cast<TShadeModel>(cbShading->currentData().toInt()));
  GLSceneViewer->setFocus();
}

void TMainForm::chkNoDisplayClick() { SetDisplayDisabled(chkNoDisplay->isChecked()); }

// --- actions ---

void TMainForm::UpdateActions() {
  for (TActionEntry& entry : FActionList) {
    entry.Enabled = entry.Rule();
    entry.Action->setEnabled(entry.Enabled);
  }
}

TMainForm::TActionEntry* TMainForm::FindAction(QAction* action) {
  for (TActionEntry& entry : FActionList)
    if (entry.Action == action) return &entry;
  return nullptr;
}

bool TMainForm::ActionEnabled(QAction* action) const {
  for (const TActionEntry& entry : FActionList)
    if (entry.Action == action) return entry.Enabled;
  return false;
}

void TMainForm::ExecuteAction(QAction* action) {
  TActionEntry* entry = FindAction(action);
  if (!entry) return;
  // The update handler runs first, as for a key press.
  entry->Enabled = entry->Rule();
  action->setEnabled(entry->Enabled);
  if (!entry->Enabled) return;
  Guarded(entry->Execute);
  UpdateActions();
}

void TMainForm::actQuitExecute() { close(); }

void TMainForm::actCtrlStartExecute() {
  if (chkClearConsole->isChecked()) Console->clear();
  FRunner->StartAction(); // logs "[ERR] " and the message when the run cannot start
  if (GLSceneViewer->Camera()) GLSceneViewer->setFocus();
}

void TMainForm::actCtrlStopExecute() {
  FRunner->StopAction();
  GLHUDTimeMult->SetVisible(false);
  GLSceneViewer->Redraw();
}

void TMainForm::actSimReloadExecute() {
  LogMessage(QStringLiteral("Reloading configuration..."));
  Console->clear();
  LoadConfiguration(FDefinitionFileName);
}

void TMainForm::actOpenExecute() {
  QFileDialog dialog(this, QStringLiteral("Simulation Definition File selection"));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setNameFilter(QStringLiteral("Simulation definition files (*.sdf)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!FDefinitionFileName.isEmpty()) dialog.setDirectory(QFileInfo(FDefinitionFileName).absolutePath());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  FDefinitionFileName = dialog.selectedFiles().first();
  FUsingDefaultFile = false;
  LoadConfiguration(FDefinitionFileName);
}

void TMainForm::actShowTrackViewerExecute() {
  if (!FTrackViewer) FTrackViewer = new TTrackViewer(S(FOptions.SettingsFile), this);
  FTrackViewer->show();
  FTrackViewer->raise();
  FTrackViewer->activateWindow();
}

void TMainForm::actCtrlPauseExecute() {
  FCadencer->SetMode(TCadencerMode::cmManual);
  FSimulation->Pause();
  FCadencer->SetEnabled(false);
  btnPauseResume->setDefaultAction(actCtrlResume);
}

void TMainForm::actCtrlResumeExecute() {
  FCadencer->SetMode(TCadencerMode::cmASAP);
  FCadencer->SetMaxDeltaTime(0.0);
  FSimulation->Resume();
  FCadencer->SetEnabled(true);
  btnPauseResume->setDefaultAction(actCtrlPause);
}

void TMainForm::actCtrlStepExecute() {
  // The step delay is taken by the clock as seconds: it bounds nothing in practice, since the
  // clock only counts the short time it is enabled here.
  FCadencer->SetMaxDeltaTime(edStepDelay->value());
  FCadencer->SetEnabled(true);
  FCadencer->Progress();
  QCoreApplication::processEvents();
  FCadencer->SetEnabled(false);
}

// --- runs ---

void TMainForm::StartRun() { FRunner->StartRun(); }

void TMainForm::StartNextRunMessage() {
  if (FClosing || FRunner->StopRequested()) return;
  try {
    StartRun();
  } catch (const std::exception& e) {
    // The batch cannot go on: say why, and end it as a batch ends, instead of leaving an
    // unattended program waiting for ever.
    LogMessage(QStringLiteral("[ERR] ") + QString::fromUtf8(e.what()));
    FBatchRun->Stop();
    if (FBatchRun->Enabled() && FBatchRun->ExitAtEnd()) close();
  }
  UpdateActions();
}

void TMainForm::RunSimulation() {
  if (FDisplayDisabled) {
    RunFastSimulation();
    return;
  }
  ResetSensorMeters();
  const QString trackFile = edTrackFile->text().trimmed();
  if (!trackFile.isEmpty()) {
    FSimulation->SetTrackFileName(S(trackFile));
    FSimulation->SetTrackRecording(chkTrackRecording->isChecked());
  } else {
    FSimulation->SetTrackRecording(false);
  }
  FSimulation->Start(FBatchRun->RunIndex(), FBatchRun->IsLastRun());
  FCadencer->SetMode(TCadencerMode::cmASAP);
  btnPauseResume->setDefaultAction(actCtrlPause);
}

void TMainForm::RunFastSimulation() {
  // The runner's own fast loop, the one the headless runner plays; FastLoopIdle services the
  // window between its steps.
  LowPriorityTasks->stop();
  struct TRestart {
    QTimer* Timer;
    QWidget* Console;
    ~TRestart() {
      Console->setUpdatesEnabled(true);
      Timer->start();
    }
  } restart{LowPriorityTasks, Console};
  FSinceService.invalidate(); // both due after the first step: the window shows the run started
  FSinceConsole.invalidate();
  Console->setUpdatesEnabled(false);
  FRunner->RunFast();
  UpdateRobotHud();
  UpdateClockHud();
}

void TMainForm::FastLoopIdle() {
  // The event queue (Stop, the check box, closing the window, the track recorder's timer) is
  // serviced every few milliseconds, not after every step; the console is drawn only every
  // FastLoopConsoleMs: a burst of lines (a robot rubbing along a wall) would otherwise cost more
  // drawing than simulating.
  if (FSinceService.isValid() && FSinceService.elapsed() < FastLoopServiceMs) return;
  const bool showConsole = !FSinceConsole.isValid() || FSinceConsole.elapsed() >= FastLoopConsoleMs;
  if (showConsole) Console->setUpdatesEnabled(true); // asks for one repaint, made just below
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (showConsole) {
    Console->setUpdatesEnabled(false);
    FSinceConsole.start();
  }
  FSinceService.start();
}

void TMainForm::SimulationMatchStarted() {
  if (!FDisplayDisabled) FCadencer->SetEnabled(true);
  UpdateActions();
}

void TMainForm::SimulationMatchEnded() {
  FCadencer->SetEnabled(false);
  UpdateActions();
}

void TMainForm::SimulationEnded() {
  if (FBatchRun->Enabled() && FBatchRun->ExitAtEnd())
    // Closed once the engine's stop has returned: the window owns the engine.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// --- run loop ---

void TMainForm::GLCadencerProgress(double deltaTime, double newTime) {
  if (!FSimulation->Running()) {
    FCadencer->SetEnabled(false);
    return;
  }
  const int steps = FRunner->AdvanceFrame(deltaTime, newTime);
  UpdateRobotHud();
  UpdateMotorGauges();
  UpdateSensorMeters();
  UpdateClockHud();
  FLastDeltaTime = deltaTime;
  FLastStepCount = steps;
}

void TMainForm::LowPriorityTasksTimer() {
  UpdateActions();
  const int r = RoundToInt(FSimulation->TimeLeft());
  FTimeLeftCaption = FSimulation->Running() && r > 0 ? Q(fmt::format("{:3d}", r)) : QString();
  ledTTL->display(FTimeLeftCaption);
  UpdateStatusPanes(FLastStepCount, FLastDeltaTime);
}

void TMainForm::UpdateStatusPanes(int stepCount, double deltaTime) {
  if (!FCadencer->Enabled()) {
    RzspFPS->clear();
    RzspDT->clear();
    return;
  }
  RzspFPS->setText(Q(fmt::format("FPS : {:.0f}", GLSceneViewer->FramesPerSecond())));
  RzspDT->setText(Q(fmt::format("dt: {:03d} ms - sim/disp : {:03d}", RoundToInt(deltaTime * 1000.0), stepCount)));
}

// --- displays ---

void TMainForm::UpdateRobotHud() {
  const TRobot& robot = FSimulation->Robot();
  GLHUDText->SetText("X: " + FormatCoordinate(robot.X()) + "\r\nY: " + FormatCoordinate(robot.Y()) +
                     "\r\nHd:" + FormatCoordinate(robot.Heading()) +
                     fmt::format("\r\nCov: {}%", FSimulation->CoverageCount()));
  GLSceneViewer->Redraw();
}

void TMainForm::UpdateClockHud() {
  GLHUDClock->SetText(fmt::format("Elapsed : {:.2f}\r\nRemain : {:.2f}", FSimulation->ElapsedTime(),
                                  FSimulation->TimeLeft()));
  GLSceneViewer->Redraw();
}

void TMainForm::UpdateTimeMultiplierHud() {
  const float multiplier = FSimulation->TimeMultiplier();
  if (multiplier != 1.0f) {
    GLHUDTimeMult->SetText(fmt::format("time x {:.2f}", multiplier));
    GLHUDTimeMult->SetVisible(true);
  } else {
    GLHUDTimeMult->SetVisible(false);
  }
  GLSceneViewer->Redraw();
}

void TMainForm::UpdateMotorGauges() {
  const TRobot& robot = FSimulation->Robot();
  mtrLeftMotor->SetValue(robot.LeftSpeed() * 100.0);
  mtrRightMotor->SetValue(robot.RightSpeed() * 100.0);
}

void TMainForm::UpdateSensorMeters() {
  // Only ten meters: sensors beyond the tenth are not shown.
  const TRobot& robot = FSimulation->Robot();
  const int count = std::min(robot.SensorCount(), static_cast<int>(FMeters.size()));
  for (int i = 0; i < count; ++i) {
    const int value = RoundToInt(robot.SensorValue(i));
    FMeters[static_cast<std::size_t>(i)]->setValue(std::clamp(value, 0, 40)); // the bar holds 0 .. 40
  }
}

void TMainForm::ResetSensorMeters() {
  for (QProgressBar* meter : FMeters) meter->setValue(0);
}

void TMainForm::SetCameraMode(int mode) {
  switch (mode) {
  case -1:
    GLSceneViewer->SetCamera(nullptr);
    break;
  case 0:
    GLCamera1->SetTargetObject(GCS);
    GLSceneViewer->SetCamera(GLCamera1);
    break;
  case 1:
    GLCamera1->SetTargetObject(&FSimulation->Robot().GLObject());
    GLSceneViewer->SetCamera(GLCamera1);
    break;
  case 2:
    GLSceneViewer->SetCamera(GLCamera2);
    break;
  default:
    break;
  }
}

void TMainForm::rgpCameraClick(int index) {
  // With the displays off the view has no camera; the choice applies when they come back.
  if (!FDisplayDisabled) SetCameraMode(index);
}

void TMainForm::SetDisplayDisabled(bool value) {
  if (value == FDisplayDisabled) return;
  FDisplayDisabled = value;
  if (value) {
    SetCameraMode(-1);
    if (!FSplitterCollapsed) {
      FSplitterSizes = RzSplitterViewer->sizes();
      FSplitterCollapsed = true;
      const int total = FSplitterSizes.value(0) + FSplitterSizes.value(1);
      RzSplitterViewer->setSizes({0, std::max(total, 1)});
    }
  } else {
    SetCameraMode(rgpCamera->checkedId());
    if (FSplitterCollapsed) {
      FSplitterCollapsed = false;
      RzSplitterViewer->setSizes(FSplitterSizes);
    }
    if (GLSceneViewer->SurfaceDeferred()) {
      GLSceneViewer->SetSurfaceDeferred(false);
      GLSceneViewer->ReportStatus();
    }
  }
  grpCamera->setEnabled(!value);
}

void TMainForm::RzSplitterViewerResize() {
  const int width = GLSceneViewer->width();
  GLHUDClock->SetX(static_cast<float>(width - 10));
  GLHUDClock->SetY(10.0f);
  GLHUDTimeMult->SetX(static_cast<float>(width / 2));
  GLHUDTimeMult->SetY(10.0f);
  GLHUDText->SetPosition(10.0f, 10.0f, 0.0f);
}

void TMainForm::GLSceneViewerMouseDown(Qt::MouseButton, int x, int y) {
  FMouseX = x;
  FMouseY = y;
}

void TMainForm::GLSceneViewerMouseMove(Qt::MouseButtons buttons, int x, int y) {
  if (GLSceneViewer->Camera() != GLCamera1) return;
  const int dx = FMouseX - x;
  const int dy = FMouseY - y;
  FMouseX = x;
  FMouseY = y;
  if (buttons & Qt::LeftButton) {
    GLCamera1->MoveAroundTarget(static_cast<float>(dy), static_cast<float>(dx));
    GLSceneViewer->Redraw();
  }
}

bool TMainForm::FormMouseWheel(int wheelDelta) {
  TSceneCamera* camera = GLSceneViewer->Camera();
  if (!camera) return false;
  camera->AdjustDistanceToTarget(static_cast<float>(std::pow(1.1, wheelDelta / 120.0)));
  GLSceneViewer->Redraw();
  return true;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() == this) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (FormMouseWheel(wheel->angleDelta().y())) {
        wheel->accept();
        return true;
      }
    }
  }
  if (watched == RzSplitterViewer && event->type() == QEvent::Resize) {
    // The divider keeps its share of the height.
    if (!FSplitterCollapsed) {
      const int height = RzSplitterViewer->height() - RzSplitterViewer->handleWidth();
      const int top = static_cast<int>(std::lround(height * FViewerShare));
      QMetaObject::invokeMethod(
          this,
          [this, top, height] {
            if (!FSplitterCollapsed) RzSplitterViewer->setSizes({top, height - top});
            RzSplitterViewerResize();
          },
          Qt::QueuedConnection);
    } else {
      QMetaObject::invokeMethod(this, [this] { RzSplitterViewerResize(); }, Qt::QueuedConnection);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

} // namespace zelka
