// The program's main window: owns the scene, the simulation, the batch run and the command
// line; loads the definition file, keeps the user's settings, offers the actions, turns the
// simulation's events into console lines, drives batch runs, makes simulated time pass (frame
// clock with displays on, a tight loop in fast simulation mode) and shows the 3D view, the
// head-up texts, the sensor meters and the motor gauges.
//
// Its code is spread by job: MainForm.cpp (life, actions, events, console), MainFormWidgets.cpp
// (widget construction), MainFormSettings.cpp, MainFormRunLoop.cpp and MainFormDisplays.cpp;
// the robot panel (TRobotPanel) and the camera control (TCameraControl) are classes of their
// own, which the window's operations forward to.
#pragma once

#include "zelka/core/ProgramOptions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QGroupBox;
class QLabel;
class QLCDNumber;
class QLineEdit;
class QProgressBar;
class QSpinBox;
class QSplitter;
class QTimer;
class QToolButton;

namespace zelka {

class TAnalogMeter;
class TBatchRun;
class TCameraControl;
class TepConsole;
class TFrameClock;
class TMatchReplay;
class TResultsView;
class TTimeline;
class TRobotPanel;
class TScene;
class TSceneCamera;
class TSceneObject;
class TSceneText;
class TSceneView;
class TSimulation;
class TSimulationRunner;
class TTrackViewer;

// The application object: an exception that escapes an event handler is handed to OnException
// (the main window shows it in a message box) instead of ending the program.
class TZelkaApplication : public QApplication {
  Q_OBJECT

public:
  TZelkaApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  std::function<void(const QString& message)> OnException;
};

// Where the window finds its inputs; the defaults are the process's own.
struct TMainFormOptions {
  QStringList Arguments;  // the program's path first, then its arguments
  // The command line already read by the program's main (then Arguments is not read again).
  std::optional<TProgramOptions> CommandLine;
  QString ProgramDir;     // folder of "default.sdf" and of definition names without a folder
  QString SettingsFile;   // the program's path with ".ini"
  static TMainFormOptions FromApplication();
};

// Text of at least four characters: the value rounded to an integer (halves to even), a blank
// in front of values >= 0, blanks in front up to four characters.
std::string FormatCoordinate(float value);

// The status text of a batch run's start: "run 360 of 2000 · ETA 0:14" (h:mm:ss from an hour
// on), the time left estimated from the elapsed wall-clock time of the runs done; without a
// run done yet, "run 1 of 2000".
std::string BatchProgressText(int runIndex, int runCount, double elapsedMs);

// Whether a console text reports an error: "[ERROR] " (start-up), "[ERR] " (a run or a library
// that cannot start), "***" (inside a simulation step or a collision).
bool IsErrorText(const QString& text);
// Whether a console text is a warning: "[WARN] ".
bool IsWarningText(const QString& text);

// A match to replay: the definition (empty: the one loaded), the process seed (none: the one in
// use), the run's parameter line, run and match, and the result text it should give.
struct TReplayRequest {
  QString Definition;
  std::optional<std::uint64_t> Seed;
  std::string Params;
  int Run = 1;
  int Match = 1; // 0: the run's last match
  // Paired layouts (0: off; with K the match plays layout Match); nothing: as the definition
  // and the command line say.
  std::optional<int> Layouts;
  std::optional<std::string> ExpectedResult;
};

class TMainForm : public QMainWindow {
  Q_OBJECT

public:
  explicit TMainForm(TMainFormOptions options = TMainFormOptions::FromApplication(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // --- what runs ---
  TSimulation& Simulation() const { return *FSimulation; }
  TBatchRun& BatchRun() const { return *FBatchRun; }
  TScene& Scene() const { return *FScene; }
  TFrameClock& GLCadencer() const { return *FCadencer; }
  const QString& DefinitionFileName() const { return FDefinitionFileName; }
  bool UsingDefaultFile() const { return FUsingDefaultFile; }
  bool DisplayDisabled() const { return FDisplayDisabled; }
  double LastDeltaTime() const { return FLastDeltaTime; }
  int LastStepCount() const { return FLastStepCount; }
  const QString& SettingsFile() const { return FOptions.SettingsFile; }
  // Every sensor meter: RzMeter0 .. RzMeter9, then those of sensors 10 and up.
  const std::vector<QProgressBar*>& SensorMeters() const;
  TTrackViewer* TrackViewer() const;
  // The caption last written to the time-left display ("%3d" or empty).
  const QString& TimeLeftCaption() const { return FTimeLeftCaption; }
  // Error lines logged since the last load or start (shown in the status bar).
  int ErrorCount() const { return FErrorCount; }
  // Warning lines logged since the last load or start (shown beside the errors).
  int WarningCount() const { return FWarningCount; }
  // The last configuration load failed: Start stays disabled until a load succeeds.
  bool LoadFailed() const { return FLoadFailed; }

  // --- operations of the window ---
  void LogMessage(const QString& text);
  void LoadConfiguration(const QString& fileName);
  // The window's side of a load that succeeded: findings, camera, displays.
  void ConfigurationLoaded();
  // Runs an action's enabled rule, then executes it when enabled (as a key press does). Works
  // for the actions that are not shown, too.
  void ExecuteAction(QAction* action);
  // The enabled state the action's update handler gave last (hidden actions included, which
  // the toolkit keeps disabled on its own).
  bool ActionEnabled(QAction* action) const;
  void UpdateActions();
  // One frame of the frame clock: the whole fixed steps that the frame's clock time and the
  // time carried from the previous frames hold (TSimulationRunner::AdvanceFrame), then the
  // displays. newTime, the clock's own time, plays no part.
  void GLCadencerProgress(double deltaTime, double newTime);
  void LowPriorityTasksTimer();
  void SetDisplayDisabled(bool value);
  void SetCameraMode(int mode);
  void UpdateRobotHud();
  void UpdateClockHud();
  void UpdateMotorGauges();
  void UpdateSensorMeters();
  // The robot's path overlay: begun anew at a match start, extended with the robot's present
  // place, shown while chkShowPath is checked.
  void StartPathOverlay();
  void ExtendPathOverlay();
  void UpdateTimeMultiplierHud();
  void ResetSensorMeters();
  // --- results and replays ---
  // Shows a sweep table or a batch result file in the results view beside the 3D view.
  void OpenResults(const QString& fileName);
  // Replays the match of a row of the results view (its source row).
  void ReplayResultRow(int sourceRow);
  // Loads the definition afresh, surveys the match, shows its start and plays it (unless
  // play is false). Errors propagate; the window is then out of the replay.
  void Replay(const TReplayRequest& request, bool play = true);
  // Shows a step of the replayed match: the view, the displays and the console as they were.
  void SeekReplay(int step);
  void SetReplayPlaying(bool playing);
  bool Replaying() const { return FReplaying; }
  bool ReplayPlaying() const;
  TMatchReplay* MatchReplay() const { return FReplay.get(); }
  // The replayed match gave the expected result text (true when none was expected).
  bool ReplayResultMatches() const { return FReplayResultMatches; }

  // Shows an exception nothing else caught in a modal message box.
  void ApplicationException(const QString& message);

  // Milliseconds of wall-clock time between two event services of the fast simulation loop.
  int FastLoopServiceMs = 5;
  // Milliseconds of wall-clock time between two drawings of the console in that loop.
  int FastLoopConsoleMs = 100;
  // Shortest time between two immediate repaints of the console.
  int ConsoleRepaintMs = 20;

  // --- components (designer names) ---
  TSceneView* GLSceneViewer = nullptr;
  TepConsole* Console = nullptr;
  QSplitter* RzSplitterViewer = nullptr;
  std::vector<QProgressBar*> FMeters; // RzMeter0 .. RzMeter9, not owning
  TAnalogMeter* mtrLeftMotor = nullptr;
  TAnalogMeter* mtrRightMotor = nullptr;
  QToolButton* btnCtrlStart = nullptr;
  QToolButton* btnCtrlStop = nullptr;
  QToolButton* btnPauseResume = nullptr;
  QToolButton* RzButton1 = nullptr; // Reload config
  QToolButton* RzButton2 = nullptr; // Open config...
  QToolButton* RzButton3 = nullptr; // Step
  QSpinBox* edStepDelay = nullptr;
  QLCDNumber* ledTTL = nullptr;
  QButtonGroup* rgpCamera = nullptr;
  QGroupBox* grpCamera = nullptr;
  QComboBox* cbAntiAliasing = nullptr;
  QComboBox* cbShading = nullptr;
  QCheckBox* chkNoDisplay = nullptr;
  QCheckBox* chkClearConsole = nullptr;
  QCheckBox* chkShowPath = nullptr; // the robot's path in the present match over the 3D view
  QCheckBox* chkTrackRecording = nullptr;
  QLineEdit* edTrackFile = nullptr;
  QLabel* spMessage = nullptr;
  QLabel* spErrors = nullptr; // count of error lines since the last load or start
  QLabel* spWarnings = nullptr; // count of warning lines since the last load or start
  QLabel* RzspDT = nullptr;
  QLabel* RzspFPS = nullptr;
  QLabel* spVersion = nullptr;
  QDockWidget* dckResults = nullptr;
  TResultsView* ResultsView = nullptr;
  TTimeline* Timeline = nullptr;
  QTimer* LowPriorityTasks = nullptr;

  QAction* actCtrlStart = nullptr;
  QAction* actCtrlStop = nullptr;
  QAction* actSimReload = nullptr;
  QAction* actCtrlPause = nullptr;
  QAction* actCtrlResume = nullptr;
  QAction* actCtrlStep = nullptr;
  QAction* actOpen = nullptr;
  QAction* actQuit = nullptr;
  QAction* actShowTrackViewer = nullptr;
  QAction* actOpenResults = nullptr;

  TSceneText* GLHUDText = nullptr;
  TSceneText* GLHUDClock = nullptr;
  TSceneText* GLHUDTimeMult = nullptr;
  TSceneCamera* GLCamera1 = nullptr;
  TSceneCamera* GLCamera2 = nullptr;
  TSceneCamera* GLCameraTop = nullptr; // straight down on the table, orthographic
  TSceneObject* GCS = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateComponents();
  QWidget* CreateRightPanel();
  QGroupBox* CreateSimulationGroup(QWidget* parent);
  QGroupBox* CreateCameraGroup(QWidget* parent);
  QGroupBox* CreateDisplayGroup(QWidget* parent);
  QGroupBox* CreateTrackRecordingGroup(QWidget* parent);
  void CreateStatusBar();
  void CreateClocks();
  void CreateActions();
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void LoadSettings();
  void SaveSettings();
  void FillAntiAliasingList();
  void FillShadingList();
  void cbAntiAliasingClick();
  void cbShadingClick();
  void chkNoDisplayClick();
  void rgpCameraClick(int index);
  void RzSplitterViewerResize();

  void actCtrlStartExecute();
  void actCtrlStopExecute();
  void actSimReloadExecute();
  void actCtrlPauseExecute();
  void actCtrlResumeExecute();
  void actCtrlStepExecute();
  void actOpenExecute();
  void actShowTrackViewerExecute();
  void actQuitExecute();
  void actOpenResultsExecute();

  void CreateReplayWidgets();
  void ReplayFromCommandLine();
  // Ends a replay: the match stopped without a word, the batch as loaded, the timeline hidden.
  void LeaveReplay();
  void ShowReplayMoment();
  void ReplayTick();
  // Runs work on the engine with the runner's window hooks off and its console lines sent to
  // `console` (null: dropped).
  void Quietly(const std::function<void()>& work, const std::function<void(const std::string&)>& console);

  void StartRun();
  // Sets the error count; the warning count with it (both count from the same load or start).
  void SetErrorCount(int count, int warnings = 0);
  void StartNextRunMessage();
  void RunSimulation();
  void RunFastSimulation();
  void FastLoopIdle();
  // Ends a fast-mode session (one run, or the runs of a batch): the console is drawn again and
  // the low-priority timer runs again.
  void EndFastSession();
  void UpdateStatusPanes(int stepCount, double deltaTime);
  // The displays after a frame of deltaTime clock seconds that played steps steps.
  void FrameShown(int steps, double deltaTime);
  void SimulationMatchStarted();
  void SimulationMatchEnded();
  void SimulationEnded();
  void GLSceneViewerMouseDown(Qt::MouseButton button, int x, int y);
  void GLSceneViewerMouseMove(Qt::MouseButtons buttons, int x, int y);
  bool FormMouseWheel(int wheelDelta);
  // Runs a handler; an exception it raises goes to ApplicationException.
  void Guarded(const std::function<void()>& handler);

  TMainFormOptions FOptions;
  std::unique_ptr<TScene> FScene;
  std::unique_ptr<TSimulation> FSimulation;
  std::unique_ptr<TBatchRun> FBatchRun;
  std::unique_ptr<TSimulationRunner> FRunner;
  std::unique_ptr<TProgramOptions> FCommandLine;
  std::unique_ptr<TRobotPanel> FRobotPanel;
  std::unique_ptr<TCameraControl> FCameraControl;
  TFrameClock* FCadencer = nullptr;
  QPointer<TTrackViewer> FTrackViewer;

  QString FDefinitionFileName;
  QString FCommandLineError; // why the command line could not be read
  bool FUsingDefaultFile = false;
  bool FSettingsReady = false; // the settings file is known (creation went that far)
  bool FDisplayDisabled = false;
  double FLastDeltaTime = 0.0;
  int FLastStepCount = 0;
  QString FTimeLeftCaption;
  int FErrorCount = 0;
  int FWarningCount = 0;
  double FBatchStart = 0.0; // wall-clock date-time of the batch's first run
  bool FLoadFailed = false;
  QElapsedTimer FRepaintClock;
  QElapsedTimer FSinceService; // the fast loop's last event service
  QElapsedTimer FSinceConsole; // its last drawing of the console
  bool FFastSession = false;    // a fast run, or a batch of them, is under way
  bool FNextRunPosted = false;  // the batch's next run waits in the event queue
  bool FShown = false;
  bool FClosing = false;
  QList<int> FSplitterSizes; // divider position while collapsed
  double FViewerShare = 0.7; // the 3D view's share of the splitter's height
  bool FSplitterCollapsed = false;
  // The action list, in order: each action with its enabled rule (update handler), its execute
  // handler and the state the rule gave last.
  struct TActionEntry {
    QAction* Action;
    std::function<bool()> Rule;
    std::function<void()> Execute;
    bool Enabled = false;
  };
  std::vector<TActionEntry> FActionList;
  TActionEntry* FindAction(QAction* action);

  std::unique_ptr<TMatchReplay> FReplay;
  bool FReplaying = false;
  bool FReplayBatchEnabled = false;
  bool FReplayResultMatches = true;
  QStringList FReplayHeader;                          // the replay's own lines, first
  std::vector<std::pair<int, QString>> FReplayLines;  // the match's console lines and their steps
  int FReplayLinesShown = 0;
  QTimer* FReplayTimer = nullptr;
  QElapsedTimer FReplayClock;
  double FReplayCarry = 0.0; // steps due but not yet played
};

} // namespace zelka
