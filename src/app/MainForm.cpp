// The main window's life (creation, showing, closing), its actions, the configuration load,
// the simulation's events and the console. Widgets, settings, the run loop and the displays
// have files of their own (MainFormWidgets, MainFormSettings, MainFormRunLoop,
// MainFormDisplays).
#include "MainForm.h"

#include "zelka/core/BatchRun.h"
#include "zelka/core/Clock.h"
#include "CameraControl.h"
#include "zelka/core/ProgramOptions.h"
#include "Console.h"
#include "zelka/core/DefinitionFiles.h"
#include "FrameClock.h"
#include "zelka/core/InitialScene.h"
#include "MainFormSupport.h"
#include "zelka/core/Random.h"
#include "RobotPanel.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "zelka/core/Terrain.h"
#include "MatchReplay.h"
#include "TrackViewer.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace zelka {

using namespace mainform;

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

std::string BatchProgressText(int runIndex, int runCount, double elapsedMs) {
  std::string text = fmt::format("run {} of {}", runIndex, runCount);
  const int done = runIndex - 1;
  if (done <= 0 || runCount < runIndex) return text;
  const auto seconds = static_cast<long long>(std::llround(elapsedMs / done * (runCount - done) / 1000.0));
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  text += h > 0 ? fmt::format(" \u00b7 ETA {}:{:02d}:{:02d}", h, m, s) : fmt::format(" \u00b7 ETA {}:{:02d}", m, s);
  return text;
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
  TInitialScene initial = BuildInitialScene();
  FScene = std::move(initial.Scene);
  GCS = initial.GCS;
  GLCamera1 = initial.Camera1;
  GLCamera2 = initial.Camera2;
  GLCameraTop = FScene->Add<TSceneCamera>(nullptr, "GLCameraTop");
  GLHUDText = initial.HUDText;
  GLHUDClock = initial.HUDClock;
  GLHUDTimeMult = initial.HUDTimeMult;
  FRobotPanel = std::make_unique<TRobotPanel>();
  CreateActions();
  CreateComponents();
  FormCreate();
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
    if (label.empty()) return; // no batch: the pane keeps its text
    // A batch: how far it has come and, from the pace of the runs done, when it will end.
    const int index = FBatchRun->RunIndex();
    if (index <= 1) FBatchStart = Now();
    spMessage->setText(
        Q(BatchProgressText(index, FBatchRun->RunCount(), static_cast<double>(MillisecondsBetween(FBatchStart, Now())))));
  };
  FRunner->OnRunSimulation = [this] { RunSimulation(); };
  FRunner->OnIdle = [this] { FastLoopIdle(); }; // between the steps of the fast loop
  FRunner->OnNextRunRequested = [this] {
    // After the engine's stop has returned to the event loop.
    FNextRunPosted = true;
    QMetaObject::invokeMethod(this, &TMainForm::StartNextRunMessage, Qt::QueuedConnection);
  };
  FRunner->OnMatchStarted = [this](int, int) { SimulationMatchStarted(); };
  FRunner->OnMatchEnded = [this](TStopReason) { SimulationMatchEnded(); };
  FRunner->OnSimulationEnded = [this](TStopReason) { SimulationEnded(); };

  // The embedded camera moves and turns with the robot.
  GLCamera2->MoveTo(&FSimulation->Robot().GLObject());
  FCameraControl = std::make_unique<TCameraControl>(*GLSceneViewer, *GLCamera1, *GLCamera2, *GLCameraTop, *GCS,
                                                    FSimulation->Robot().GLObject());
  FCameraControl->FitTopCamera(FSimulation->Terrain().DimX(), FSimulation->Terrain().DimY());
  GLSceneViewer->SetCamera(GLCamera1);
  CreateReplayWidgets();

  FCommandLine = std::make_unique<TProgramOptions>();
  try {
    if (FOptions.CommandLine) {
      *FCommandLine = *FOptions.CommandLine;
    } else {
      std::vector<std::string> args;
      for (const QString& a : FOptions.Arguments) args.push_back(S(a));
      *FCommandLine = ParseProgramOptions(pgDesktop, args);
    }
  } catch (const std::exception& e) {
    // Shown once the window is up; the window opens anyway, without file and settings.
    FCommandLineError = QString::fromUtf8(e.what());
    QMetaObject::invokeMethod(this, [this] { ApplicationException(FCommandLineError); }, Qt::QueuedConnection);
    return;
  }

  // Fast simulation mode from the start: the 3D view makes its OpenGL surface only when the
  // displays are turned on, so that the driver's loading does not slow the start.
  GLSceneViewer->SetSurfaceDeferred(FCommandLine->Has("no3D"));

  // A bare name is looked up in the working folder first, then beside the program; none named:
  // the default file beside the program.
  FUsingDefaultFile = FCommandLine->Params.empty();
  FDefinitionFileName =
      Q(DefinitionToLoad(FUsingDefaultFile ? std::string() : FCommandLine->Params[0], S(FOptions.ProgramDir)));
  FSettingsReady = !FOptions.SettingsFile.isEmpty();
  if (FSettingsReady) LoadSettings();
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
  chkNoDisplay->setChecked(FCommandLine->Has("no3D"));
  SetDisplayDisabled(chkNoDisplay->isChecked());
  if (!FCommandLineError.isEmpty()) {
    // Nothing to load from a command line that could not be read.
    LogMessage(QStringLiteral("[ERROR] ") + FCommandLineError);
    UpdateActions();
    return;
  }
  // "--seed=N" makes the random layouts and start poses reproducible, as in the headless runner.
  std::optional<std::uint64_t> seed;
  QString badSeed;
  if (FCommandLine->Has("seed")) {
    const std::string text = FCommandLine->Value("seed");
    seed = ParseSeed(text);
    if (!seed) badSeed = Q(text);
  }
  // "--layouts=K": paired layouts, as in the headless runner (ConfigurationLoaded applies it).
  QString badLayouts;
  if (FCommandLine->Has("layouts") && !ParseLayouts(FCommandLine->Value("layouts")))
    badLayouts = Q(FormatText(msg::InvalidLayouts, "--layouts", FCommandLine->Value("layouts"), MaxLayouts));
  FRunner->OnInitializing = [this, badSeed, badLayouts] {
    GLSceneViewer->ReportStatus(); // a view that cannot draw says why
    // With --runs the replay refuses the seed, as the headless runner does.
    if (!badSeed.isEmpty() && !FCommandLine->Has("runs")) LogMessage(QStringLiteral("[ERROR] Invalid seed : ") + badSeed);
    if (!badLayouts.isEmpty() && !FCommandLine->Has("runs")) LogMessage(QStringLiteral("[ERROR] ") + badLayouts);
  };
  FRunner->OnConfigurationLoaded = [this] { ConfigurationLoaded(); };
  FRunner->DefaultDefinitionRequired = false; // the window opens empty; a file can be opened
  FLoadFailed = true;
  const bool started =
      FRunner->StartUp(FUsingDefaultFile ? std::string() : S(FDefinitionFileName), S(FOptions.ProgramDir), seed);
  FRunner->OnInitializing = nullptr;
  FRunner->OnConfigurationLoaded = nullptr;
  if (!started) {
    QApplication::beep();
  } else {
    FLoadFailed = false; // loaded, or no default file: nothing half-loaded
    FillAntiAliasingList();
    FillShadingList();
    // "--results=FILE" shows a sweep's results beside the view.
    if (FCommandLine->Has("results")) Guarded([this] { OpenResults(Q(FCommandLine->Value("results"))); });
    // "--runs=K" replays that run of the batch in the view, as the headless runner plays it.
    if (FCommandLine->Has("runs")) {
      try {
        ReplayFromCommandLine();
      } catch (const std::exception& e) {
        LogMessage(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
      }
    } else if (FBatchRun->ExitAtEnd()) {
      ExecuteAction(actCtrlStart);
    }
  }
  UpdateActions();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing is never refused. A run in progress (maybe the fast loop, which is then on the
  // stack below us) is stopped first, so that nothing keeps running behind a closed window.
  FClosing = true;
  LeaveReplay();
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
  if (auto* app = qobject_cast<TZelkaApplication*>(QCoreApplication::instance())) app->OnException = nullptr;
  if (FSettingsReady) SaveSettings();
  LowPriorityTasks->stop();
  FCadencer->SetEnabled(false);
  FCadencer->OnProgress = nullptr;
  GLSceneViewer->OnLog = nullptr;
  GLSceneViewer->SetCamera(nullptr);
  delete FTrackViewer.data();
  if (FReplayTimer) FReplayTimer->stop();
  FReplay.reset();
  FRunner.reset();
  FBatchRun.reset();
  FSimulation.reset();
  FMeters.clear();
  FCommandLine.reset();
  // The scene goes last: the view still points at it until the widgets are destroyed.
  GLSceneViewer->SetScene(nullptr);
}

// --- console and errors ---

bool IsErrorText(const QString& text) {
  return text.startsWith(QLatin1String("[ERROR] ")) || text.startsWith(QLatin1String("[ERR] ")) ||
         text.startsWith(QLatin1String("***"));
}

bool IsWarningText(const QString& text) { return text.startsWith(QLatin1String("[WARN] ")); }

void TMainForm::LogMessage(const QString& text) {
  const bool error = IsErrorText(text);
  const bool warning = !error && IsWarningText(text);
  Console->AddLine(text, error ? TLineKind::lkError : warning ? TLineKind::lkWarning : TLineKind::lkNormal);
  if (error) SetErrorCount(FErrorCount + 1, FWarningCount);
  if (warning) SetErrorCount(FErrorCount, FWarningCount + 1);
  if (Console->Held()) return; // shown at the fast loop's next drawing of the console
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

void TMainForm::SetErrorCount(int count, int warnings) {
  FErrorCount = count;
  FWarningCount = warnings;
  spErrors->setText(count == 0 ? QString() : count == 1 ? QStringLiteral("1 error") : QStringLiteral("%1 errors").arg(count));
  spWarnings->setText(warnings == 0   ? QString()
                      : warnings == 1 ? QStringLiteral("1 warning")
                                      : QStringLiteral("%1 warnings").arg(warnings));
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
  // A load that fails half-way leaves a mixture of the old and the new definition: nothing to
  // start until a load succeeds.
  FLoadFailed = true;
  FRunner->LoadConfiguration(S(fileName));
  ConfigurationLoaded();
}

void TMainForm::ConfigurationLoaded() {
  FLoadFailed = false;
  // The command line's paired layouts stand for [batchrun] layouts of every definition loaded.
  if (FCommandLine->Has("layouts"))
    if (const auto layouts = ParseLayouts(FCommandLine->Value("layouts"))) FBatchRun->SetLayouts(*layouts);
  const std::string& fileName = FRunner->DefinitionFileName();
  // What the loader took silently: unknown names, malformed values, missing sections or files.
  for (const std::string& line : FRunner->Findings()) LogMessage(QStringLiteral("[WARN] ") + Q(line));
  FCadencer->SetTimeMultiplier(FSimulation->TimeMultiplier());

  const std::optional<TCameraConfig>& camera = FSimulation->Config().Robot.Camera;
  rgpCamera->button(2)->setEnabled(camera.has_value());
  if (camera) {
    GLCamera2->SetPosition(camera->Position);
    GLCamera2->SetRollAngle(camera->Rotation.x);
    GLCamera2->SetTurnAngle(camera->Rotation.y);
    GLCamera2->SetPitchAngle(camera->Rotation.z);
    GLCamera2->SetFocalLength(camera->Focal);
  }
  FCameraControl->FitTopCamera(FSimulation->Terrain().DimX(), FSimulation->Terrain().DimY());
  rgpCamera->button(0)->setChecked(true);
  FRobotPanel->SetSensorCount(FSimulation->Robot().SensorCount());

  UpdateRobotHud();
  UpdateClockHud();
  UpdateSensorMeters();
  UpdateTimeMultiplierHud();
  edTrackFile->setText(WithoutExtension(Q(fileName)));
}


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
  LeaveReplay();
  SetErrorCount(0);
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
  LeaveReplay();
  LogMessage(QStringLiteral("Reloading configuration..."));
  Console->clear();
  SetErrorCount(0);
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
  LeaveReplay();
  FDefinitionFileName = dialog.selectedFiles().first();
  FUsingDefaultFile = false;
  SetErrorCount(0);
  LoadConfiguration(FDefinitionFileName);
}

void TMainForm::actShowTrackViewerExecute() {
  if (!FTrackViewer) FTrackViewer = new TTrackViewer(S(FOptions.SettingsFile), this);
  FTrackViewer->show();
  FTrackViewer->raise();
  FTrackViewer->activateWindow();
}


} // namespace zelka

