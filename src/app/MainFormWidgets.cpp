// The main window's widgets: the splitter with the 3D view and the console, the right panel
// with one builder per group box, the status bar, the actions and menus, and the clocks.
#include "MainForm.h"

#include "Console.h"
#include "FrameClock.h"
#include "MainFormSupport.h"
#include "RobotPanel.h"
#include "SceneView.h"
#include "Timeline.h"
#include "zelka/core/ProgramOptions.h"
#include "zelka/core/Simulation.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace zelka {

using namespace mainform;

namespace {

// Makes a text button driven by an action: the caption, the tool tip and the enabled state follow
// the action, and a click triggers it. Visibility is not among the things a tool button takes from
// its default action. The action must exist already, and the parent owns the button.
QToolButton* ActionButton(QAction* action, QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

} // namespace

// Builds each action and records it in FActionList with its enabled test and its handler. It must
// run before CreateRightPanel, because the simulation group passes these action pointers to its
// buttons. The tests are stored here and not called, so they read the state of the simulation at
// the time they are evaluated.
void TMainForm::CreateActions() {
  auto make = [this](QAction*& action, const char* name, const char* category, const char* caption,
                     QKeySequence shortcut, void (TMainForm::*execute)(), std::function<bool()> enabled) {
    action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QLatin1String(name));
    action->setProperty("category", QString::fromLatin1(category));
    action->setIconText(action->text()); // buttons show the caption as it is, "..." included
    if (!shortcut.isEmpty()) {
      action->setShortcut(shortcut);
      // The shortcut works in whichever window of the application has the focus, not only in this
      // one.
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // The connected lambda outlives this call, so it holds its own copy of the pointer and not the
    // reference parameter.
    QAction* self = action;
    // A trigger from a menu, a button or a shortcut takes the same way through ExecuteAction; the
    // handler itself is not connected directly.
    connect(action, &QAction::triggered, this, [this, self] { ExecuteAction(self); });
    // A shortcut works only for an action that belongs to a widget. Adding it to the window makes
    // the keys independent of menus: Start, Stop and Reload have shortcuts but no menu entry.
    addAction(action);
    FActionList.push_back({action, std::move(enabled), [this, execute] { (this->*execute)(); }});
  };
  // A replay also runs the simulation, so Running() alone cannot decide. During a replay Start
  // stays available and Stop does not; in a normal run it is the other way round. After a failed
  // load Start is off in both cases.
  make(actCtrlStart, "actCtrlStart", "controller", "Start", QKeySequence(Qt::Key_F9), &TMainForm::actCtrlStartExecute,
       [this] { return (!FSimulation->Running() || FReplaying) && !FLoadFailed; });
  make(actCtrlStop, "actCtrlStop", "controller", "Stop", QKeySequence(Qt::Key_F5), &TMainForm::actCtrlStopExecute,
       [this] { return FSimulation->Running() && !FReplaying; });
  make(actSimReload, "actSimReload", "simulation", "Reload config", QKeySequence(Qt::CTRL | Qt::Key_F2),
       &TMainForm::actSimReloadExecute, [this] { return !FDefinitionFileName.isEmpty(); });
  make(actCtrlPause, "actCtrlPause", "controller", "Pause", {}, &TMainForm::actCtrlPauseExecute,
       [this] { return FSimulation->Running() && !FSimulation->Paused() && !FReplaying; });
  make(actCtrlResume, "actCtrlResume", "controller", "Resume", {}, &TMainForm::actCtrlResumeExecute,
       [this] { return FSimulation->Running() && FSimulation->Paused() && !FReplaying; });
  make(actCtrlStep, "actCtrlStep", "controller", "Step", {}, &TMainForm::actCtrlStepExecute,
       [this] { return FSimulation->Paused(); });
  make(actOpen, "actOpen", "File", "Open config...", {}, &TMainForm::actOpenExecute, [] { return true; });
  make(actQuit, "actQuit", "File", "Quit", {}, &TMainForm::actQuitExecute, [] { return true; });
  make(actShowTrackViewer, "actShowTrackViewer", "window", "Track viewer", {}, &TMainForm::actShowTrackViewerExecute,
       [] { return true; });
  make(actOpenResults, "actOpenResults", "File", "Open results...", {}, &TMainForm::actOpenResultsExecute,
       [] { return true; });
  // Pause, Resume and Step work but are not shown.
  for (QAction* hidden : {actCtrlPause, actCtrlResume, actCtrlStep}) hidden->setVisible(false);

  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  file->addAction(actOpen);
  file->addAction(actOpenResults);
  file->addSeparator();
  file->addAction(actQuit);
  QMenu* window = menuBar()->addMenu(QStringLiteral("Window"));
  window->setObjectName(QStringLiteral("mnuWindow"));
  window->addAction(actShowTrackViewer);
}

// Builds the window's contents, in an order that matters: the actions, FScene and FRobotPanel must
// exist beforehand, and the 3D view must exist before CreateClocks, which hands it to the frame
// clock. Widgets made here belong to their Qt parents and are not deleted by hand.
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
  // The 3D view with the replay's timeline under it (shown only while a match is replayed).
  auto* viewer = new QWidget(RzSplitterViewer);
  viewer->setObjectName(QStringLiteral("pnlViewer"));
  auto* viewerColumn = new QVBoxLayout(viewer);
  viewerColumn->setContentsMargins(0, 0, 0, 0);
  viewerColumn->setSpacing(0);
  GLSceneViewer = new TSceneView(viewer);
  GLSceneViewer->setObjectName(QStringLiteral("GLSceneViewer"));
  GLSceneViewer->SetScene(FScene.get());
  // A starting value only: LoadSettings takes the view's present setting as its default, so this
  // one stands when the settings file has no entry.
  GLSceneViewer->SetAntiAliasing(TAntiAliasing::aa4xHQ);
  GLSceneViewer->OnLog = [this](const QString& text) { LogMessage(text); };
  Console = new TepConsole(RzSplitterViewer);
  Console->setObjectName(QStringLiteral("Console"));
  Console->SetMaxLines(1000);
  Console->SetPrefix(TPrefixType::ptTime);
  Console->setStyleSheet(QStringLiteral("QPlainTextEdit { color: lime; background-color: green; }"));
  // Long lines (a definition finding, a plugin's message) wrap instead of running off the edge.
  Console->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Console->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Timeline = new TTimeline(viewer);
  Timeline->hide();
  // The stretch of 1 gives the spare height to the 3D view, while the timeline takes just the
  // height it needs and none while hidden.
  viewerColumn->addWidget(GLSceneViewer, 1);
  viewerColumn->addWidget(Timeline);
  // The order fixes the indexes used below: 0 is the pane with the 3D view, 1 is the console.
  RzSplitterViewer->addWidget(viewer);
  RzSplitterViewer->addWidget(Console);
  // The splitter's events now pass through this window's eventFilter before the splitter handles
  // them.
  RzSplitterViewer->installEventFilter(this);
  // Keeps the share of the height that the user gave to the 3D view: sizes of 600 and 200 store
  // 0.75. While the splitter is collapsed the share is left alone, so the last value from before
  // the collapse survives. The test on total avoids a division by zero when both panes have no
  // height.
  connect(RzSplitterViewer, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = RzSplitterViewer->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (!FSplitterCollapsed && total > 0) FViewerShare = static_cast<double>(sizes.value(0)) / total;
    RzSplitterViewerResize();
  });
  // Only the splitter stretches; the right panel has a fixed width of 235. At the minimum window
  // width of 750 the splitter therefore gets 515, and at the initial 955 it gets 720.
  layout->addWidget(RzSplitterViewer, 1);
  layout->addWidget(CreateRightPanel());
  setCentralWidget(central);

  CreateStatusBar();
  CreateClocks();
  connect(GLSceneViewer, &TSceneView::MouseDown, this,
          [this](Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) { GLSceneViewerMouseDown(button, x, y); });
  connect(GLSceneViewer, &TSceneView::MouseMove, this,
          [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) { GLSceneViewerMouseMove(buttons, x, y); });
  // The wheel zooms over the 3D view only: elsewhere (the console) it scrolls as usual.
  connect(GLSceneViewer, &TSceneView::Wheel, this, [this](QWheelEvent* wheel) {
    // The vertical angle is signed and is usually 120 for one notch of the wheel. The event is
    // accepted only when FormMouseWheel reports that it used the turn.
    if (FormMouseWheel(wheel->angleDelta().y())) wheel->accept();
  });
}

// Fills the status bar from left to right. The message label has the stretch and takes the spare
// width; the permanent widgets sit at the right end in the order they are added, where temporary
// status messages do not cover them.
void TMainForm::CreateStatusBar() {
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
  const std::string_view version = ZelkaVersion();
  // A string_view need not end in a null character, so its size is passed along with the pointer.
  spVersion = new QLabel(QStringLiteral("Version ") + QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())),
                         this);
  spVersion->setObjectName(QStringLiteral("spVersion"));
  // The errors of the present load or run, until the next start.
  spErrors = new QLabel(this);
  spErrors->setObjectName(QStringLiteral("spErrors"));
  spErrors->setToolTip(QStringLiteral("Error lines in the console since the last load or start"));
  spErrors->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
  spWarnings = new QLabel(this);
  spWarnings->setObjectName(QStringLiteral("spWarnings"));
  spWarnings->setToolTip(QStringLiteral("Warning lines in the console since the last load or start"));
  spWarnings->setStyleSheet(QStringLiteral("QLabel { color: #a06000; font-weight: bold; }"));
  statusBar()->addWidget(spMessage, 1);
  statusBar()->addPermanentWidget(spErrors);
  statusBar()->addPermanentWidget(spWarnings);
  statusBar()->addPermanentWidget(RzspDT);
  statusBar()->addPermanentWidget(RzspFPS);
  statusBar()->addPermanentWidget(spVersion);
  QFont statusFont = statusBar()->font();
  // Caps the font at 8 points without enlarging a smaller one: 10 becomes 8, 7 stays 7.
  // CreateRightPanel does the same for its panel.
  statusFont.setPointSizeF(std::min(statusFont.pointSizeF(), 8.0));
  statusBar()->setFont(statusFont);
  statusBar()->setFixedHeight(19 + 4);
}

// Needs GLSceneViewer to exist, since the frame clock is bound to it. Both clocks are children of
// the window and call their handlers through Guarded.
void TMainForm::CreateClocks() {
  // Clocks: the frame clock (off until a match starts) and the low-priority timer.
  FCadencer = new TFrameClock(this);
  FCadencer->setObjectName(QStringLiteral("GLCadencer"));
  FCadencer->SetViewer(GLSceneViewer);
  FCadencer->OnProgress = [this](double deltaTime, double newTime) {
    Guarded([&] { GLCadencerProgress(deltaTime, newTime); });
  };
  LowPriorityTasks = new QTimer(this);
  LowPriorityTasks->setObjectName(QStringLiteral("LowPriorityTasks"));
  // In milliseconds, so the low-priority work runs about twice a second. A tick is delivered by
  // the event loop and comes later when the loop is busy.
  LowPriorityTasks->setInterval(500);
  connect(LowPriorityTasks, &QTimer::timeout, this, [this] { Guarded([this] { LowPriorityTasksTimer(); }); });
  // Starting here is early but harmless to the construction order: the first timeout can arrive
  // only once the event loop runs.
  LowPriorityTasks->start();
}

// Stacks the group boxes from top to bottom in a scroll area of fixed width. The builders called
// here create the widgets that the member pointers refer to, so code that uses those members must
// come after them.
QWidget* TMainForm::CreateRightPanel() {
  // The panel scrolls when the window is too low to show all its groups at their size.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("pnlRight"));
  scroll->setFixedWidth(235);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Lets the contents follow the width of the scroll area, which is why the horizontal bar can
  // stay off and only the height scrolls.
  scroll->setWidgetResizable(true);
  auto* panel = new QWidget(scroll);
  panel->setObjectName(QStringLiteral("pnlRightContents"));
  QFont small = panel->font();
  small.setPointSizeF(std::min(small.pointSizeF(), 8.0));
  panel->setFont(small);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(4);
  column->addWidget(FRobotPanel->CreateSensorsGroup(panel));
  column->addWidget(FRobotPanel->CreateMotorsGroup(panel));
  column->addWidget(CreateSimulationGroup(panel));
  column->addWidget(CreateCameraGroup(panel));
  column->addWidget(CreateDisplayGroup(panel));
  column->addWidget(CreateTrackRecordingGroup(panel));
  // Takes up the height left over, so that the groups stay together at the top and do not spread
  // out.
  column->addStretch(1);
  // Fetched only after CreateSensorsGroup and CreateMotorsGroup have run; keep this order when
  // rearranging the groups.
  FMeters = FRobotPanel->Meters();
  mtrLeftMotor = FRobotPanel->LeftMotor();
  mtrRightMotor = FRobotPanel->RightMotor();

  // The three check boxes share one click handler.
  for (QCheckBox* box : {chkNoDisplay, chkClearConsole, chkTrackRecording})
    connect(box, &QCheckBox::clicked, this, [this] { Guarded([this] { chkNoDisplayClick(); }); });
  // The panel is handed over only now because a scroll area wants the layout of its widget to be
  // set beforehand. From here on the scroll area owns the panel.
  scroll->setWidget(panel);
  return scroll;
}

QGroupBox* TMainForm::CreateSimulationGroup(QWidget* parent) {
  // Reload/open, start/stop with the time left, the hidden pause/step row.
  QGroupBox* simulation = CreatePanelGroup(parent, "grpSimulation", " Simulation ");
  auto* simGrid = new QGridLayout(simulation);
  simGrid->setContentsMargins(6, 4, 6, 4);
  RzButton1 = ActionButton(actSimReload, simulation, "RzButton1");
  RzButton2 = ActionButton(actOpen, simulation, "RzButton2");
  simGrid->addWidget(RzButton1, 0, 0);
  // The grid has three columns. Open spans the last two, so that it lines up with Stop and the
  // time display in the row below.
  simGrid->addWidget(RzButton2, 0, 1, 1, 2);
  btnCtrlStart = ActionButton(actCtrlStart, simulation, "btnCtrlStart");
  btnCtrlStart->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: green; }"
                                             "QToolButton:disabled { color: gray; }"));
  btnCtrlStop = ActionButton(actCtrlStop, simulation, "btnCtrlStop");
  btnCtrlStop->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: red; }"
                                            "QToolButton:disabled { color: gray; }"));
  // Three digits hold whole numbers up to 999. The empty string shown below leaves the display
  // blank until a value is set.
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
  // The list type is spelled out because the pointers are of different widget classes. The widgets
  // are hidden one by one, and hidden widgets take no room in the layout. To bring the row back,
  // show them here and also make their actions visible again in CreateActions, as a button does
  // not follow its action's visibility.
  for (QWidget* w : std::initializer_list<QWidget*>{btnPauseResume, RzButton3, label1, edStepDelay, label2}) {
    hiddenRow->addWidget(w);
    w->setVisible(false);
  }
  simGrid->addLayout(hiddenRow, 2, 0, 1, 3);
  return simulation;
}

// Builds the camera choice as one exclusive button group spread over two rows. No button is
// checked here, so the first choice has to be made by other code.
QGroupBox* TMainForm::CreateCameraGroup(QWidget* parent) {
  grpCamera = CreatePanelGroup(parent, "grpCamera", " Camera ");
  auto* cameraRows = new QVBoxLayout(grpCamera);
  cameraRows->setContentsMargins(6, 2, 6, 2);
  cameraRows->setSpacing(0);
  auto* cameraRow = new QHBoxLayout();
  cameraRow->setSpacing(2);
  auto* secondRow = new QHBoxLayout();
  cameraRows->addLayout(cameraRow);
  cameraRows->addLayout(secondRow);
  rgpCamera = new QButtonGroup(grpCamera);
  rgpCamera->setObjectName(QStringLiteral("rgpCamera"));
  // The index becomes the button's id and is what rgpCameraClick receives: fixed is 0, tracking 1,
  // embedded 2 and top-down 3. Reordering the names below would therefore change which number each
  // one sends.
  int index = 0;
  // The three cameras in a row, the top-down one under them.
  for (const char* item : {"fixed", "tracking", "embedded", "top-down"}) {
    auto* radio = new QRadioButton(QString::fromLatin1(item), grpCamera);
    radio->setObjectName(QStringLiteral("rgpCamera_%1").arg(QLatin1String(item)));
    rgpCamera->addButton(radio, index);
    (index < 3 ? cameraRow : secondRow)->addWidget(radio);
    ++index;
  }
  secondRow->addStretch(1);
  // A change of camera toggles two buttons, the old one off and the new one on; acting only on the
  // checked one calls the handler once. The signal also comes when code checks a button, not just
  // on a user's click.
  connect(rgpCamera, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) Guarded([this, id] { rgpCameraClick(id); });
  });
  return grpCamera;
}

// Creates the two lists empty; FillAntiAliasingList and FillShadingList put in their entries. The
// click handler of chkNoDisplay and chkClearConsole is connected later, in CreateRightPanel.
QGroupBox* TMainForm::CreateDisplayGroup(QWidget* parent) {
  QGroupBox* display = CreatePanelGroup(parent, "grpDisplay", " Display control ");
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
  chkShowPath = new QCheckBox(QStringLiteral("show the robot's path"), display);
  chkShowPath->setObjectName(QStringLiteral("chkShowPath"));
  displayGrid->addWidget(chkShowPath, 5, 0, 1, 2);
  // Listens to toggled, so a change made by code starts the overlay handler as well as a click
  // does, and the handler runs both when the box is checked and when it is unchecked.
  connect(chkShowPath, &QCheckBox::toggled, this, [this] { Guarded([this] { StartPathOverlay(); }); });
  // The activated signal comes only from the user, so filling a list or setting its current index
  // does not set the 3D view's option again.
  connect(cbAntiAliasing, &QComboBox::activated, this, [this] { Guarded([this] { cbAntiAliasingClick(); }); });
  connect(cbShading, &QComboBox::activated, this, [this] { Guarded([this] { cbShadingClick(); }); });
  return display;
}

// Only lays out the widgets: LoadSettings gives them their values and SaveSettings stores them.
// The check box gets its click handler in CreateRightPanel.
QGroupBox* TMainForm::CreateTrackRecordingGroup(QWidget* parent) {
  QGroupBox* track = CreatePanelGroup(parent, "grpTrackRecording", " Track recording ");
  auto* trackGrid = new QGridLayout(track);
  trackGrid->setContentsMargins(6, 4, 6, 4);
  chkTrackRecording = new QCheckBox(QStringLiteral("active"), track);
  chkTrackRecording->setObjectName(QStringLiteral("chkTrackRecording"));
  edTrackFile = new QLineEdit(track);
  edTrackFile->setObjectName(QStringLiteral("edTrackFile"));
  trackGrid->addWidget(chkTrackRecording, 0, 0, 1, 2);
  trackGrid->addWidget(new QLabel(QStringLiteral("File name"), track), 1, 0);
  trackGrid->addWidget(edTrackFile, 1, 1);
  return track;
}

} // namespace zelka
