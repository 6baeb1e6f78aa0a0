// The main window's results view and replays: a sweep's table beside the 3D view, any of its
// matches replayed exactly (as the headless runner played it) and shown at any step through
// the timeline under the view.
#include "MainForm.h"

#include "zelka/core/BatchRun.h"
#include "zelka/core/BatchSwitches.h"
#include "zelka/core/ProgramOptions.h"
#include "Console.h"
#include "FrameClock.h"
#include "MainFormSupport.h"
#include "MatchReplay.h"
#include "zelka/core/Random.h"
#include "ResultsView.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "Timeline.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelka {

using namespace mainform;

// Plays one match again and shows it at any of its steps. ReplayResultRow and
// ReplayFromCommandLine fill a request; Replay loads the definition afresh, has FReplay play the
// match and collects its console lines by step. From then on the timeline and the playback timer
// both move through SeekReplay, and ShowReplayMoment brings the window into line with the position
// reached. FReplaying marks the mode, and LeaveReplay ends it and gives the batch its enabled
// state back.
void TMainForm::CreateReplayWidgets() {
  ResultsView = new TResultsView(this);
  dckResults = new QDockWidget(QStringLiteral("Results"), this);
  dckResults->setObjectName(QStringLiteral("dckResults"));
  dckResults->setWidget(ResultsView);
  dckResults->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
  addDockWidget(Qt::LeftDockWidgetArea, dckResults);
  dckResults->hide();
  connect(ResultsView, &TResultsView::RowActivated, this,
          [this](int row) { Guarded([this, row] { ReplayResultRow(row); }); });
  connect(Timeline, &TTimeline::SeekRequested, this, [this](int step) {
    Guarded([this, step] {
      // Playback stops first, or the next tick would move on from the step just chosen.
      SetReplayPlaying(false);
      SeekReplay(step);
    });
  });
  connect(Timeline, &TTimeline::PlayToggled, this, [this] { Guarded([this] { SetReplayPlaying(!ReplayPlaying()); }); });
  FReplayTimer = new QTimer(this);
  FReplayTimer->setObjectName(QStringLiteral("ReplayTimer"));
  // Sets only how often the view moves: ReplayTick works out the steps from measured time, so a
  // late tick does not slow the replay.
  FReplayTimer->setInterval(15);
  connect(FReplayTimer, &QTimer::timeout, this, [this] { Guarded([this] { ReplayTick(); }); });
  FReplay = std::make_unique<TMatchReplay>(*FSimulation);
}

void TMainForm::actOpenResultsExecute() {
  QFileDialog dialog(this, QStringLiteral("Results of a sweep"));
  dialog.setObjectName(QStringLiteral("OpenResultsDialog"));
  dialog.setNameFilters({QStringLiteral("Sweep tables and result files (*.csv *.txt *.out *.res)"),
                         QStringLiteral("All files (*)")});
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!FDefinitionFileName.isEmpty()) dialog.setDirectory(QFileInfo(FDefinitionFileName).absolutePath());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenResults(dialog.selectedFiles().first());
}

void TMainForm::OpenResults(const QString& fileName) {
  // Loaded before the dock is shown: if this throws, the dock stays as it was.
  ResultsView->Load(fileName);
  dckResults->show();
  dckResults->raise();
}

void TMainForm::ReplayResultRow(int sourceRow) {
  if (FDefinitionFileName.isEmpty() || FLoadFailed)
    throw std::runtime_error("Open the sweep's definition first: the results name no definition");
  const TResultRow row = ResultsView->Row(sourceRow);
  TReplayRequest request;
  request.Seed = row.Seed;
  request.Params = S(row.Params);
  request.Run = row.Run;
  request.Match = row.Match;
  request.Layouts = row.Layout;
  // Serves only for the comparison after the replay and does not steer it.
  request.ExpectedResult = S(row.Result);
  Replay(request);
}

// Runs work with the runner's callbacks replaced: the match and simulation events go nowhere, and
// console lines go to the given function, or nowhere when it is null. The saved callbacks return
// in a destructor, so they are back even when work throws.
void TMainForm::Quietly(const std::function<void()>& work, const std::function<void(const std::string&)>& console) {
  struct TSaved {
    TSimulationRunner& Runner;
    // Members are initialised in the order of declaration, so Runner has to stay first: these
    // copies read through it.
    decltype(Runner.OnConsole) Console = Runner.OnConsole;
    decltype(Runner.OnMatchStarted) MatchStarted = Runner.OnMatchStarted;
    decltype(Runner.OnMatchEnded) MatchEnded = Runner.OnMatchEnded;
    decltype(Runner.OnSimulationEnded) SimulationEnded = Runner.OnSimulationEnded;
    ~TSaved() {
      Runner.OnConsole = Console;
      Runner.OnMatchStarted = MatchStarted;
      Runner.OnMatchEnded = MatchEnded;
      Runner.OnSimulationEnded = SimulationEnded;
    }
  } saved{*FRunner};
  FRunner->OnConsole = console;
  FRunner->OnMatchStarted = nullptr;
  FRunner->OnMatchEnded = nullptr;
  FRunner->OnSimulationEnded = nullptr;
  work();
}

void TMainForm::Replay(const TReplayRequest& request, bool play) {
  // Comes first so that the batch's enabled state is restored before it is saved again below;
  // otherwise a second replay would save the false set by the first.
  LeaveReplay();
  if (FSimulation->Running()) FRunner->StopAction();
  FCadencer->SetEnabled(false);
  SetErrorCount(0);
  if (request.Seed) FSimulation->RandomGenerator().SeedProgram(request.Seed);
  if (!request.Definition.isEmpty()) {
    FDefinitionFileName = request.Definition;
    FUsingDefaultFile = false;
  }
  // Loaded afresh, as the headless runner loads it for a run played alone; the camera stays.
  const int camera = rgpCamera->checkedId();
  LoadConfiguration(FDefinitionFileName);
  // A camera whose button is gone or disabled after the load is not forced; the choice then stays
  // as the load left it.
  if (QAbstractButton* button = rgpCamera->button(camera); button && button->isEnabled()) button->setChecked(true);
  // Paired layouts as the sweep played them: match k plays layout k, whatever run it is in.
  FSimulation->SetLayouts(request.Layouts.value_or(FBatchRun->Layouts()));
  // Paired layouts decide the number of matches when there are any: 8 layouts allow matches 1 to
  // 8. Without them MatchesPerRun counts, with 0 taken as 1.
  const int matches = FSimulation->Layouts() > 0 ? FSimulation->Layouts() : std::max(FSimulation->MatchesPerRun(), 1);
  TReplayTarget target{request.Params, request.Run, request.Match};
  // Match 0 stands for the run's last match, so with 8 matches it becomes 8.
  if (target.Match == 0) target.Match = matches;
  if (target.Match > matches)
    throw std::runtime_error(fmt::format("Match {} of run {} : the run plays {} match(es)", target.Match, target.Run,
                                         matches));
  FReplayBatchEnabled = FBatchRun->Enabled();
  FBatchRun->SetEnabled(false); // no result records, no next run
  FSimulation->SetTrackRecording(false);
  // Set before the match is played, because LeaveReplay returns at once while this is false: a
  // failure in SetTarget would then leave the batch disabled.
  FReplaying = true;
  FReplayLines.clear();
  try {
    Quietly([&] { FReplay->SetTarget(target); },
            [this](const std::string& text) {
              // Lines are kept with their step during the survey only, so later seeks over the
              // same steps do not add them twice.
              if (FReplay->Surveying()) FReplayLines.emplace_back(FReplay->CurrentStep(), Q(text));
            });
  } catch (...) {
    LeaveReplay();
    throw;
  }
  const std::string& result = FReplay->ResultText();
  // A request without an expected result counts as matching; the verdict text is then empty.
  FReplayResultMatches = !request.ExpectedResult || *request.ExpectedResult == result;
  FReplayHeader = QStringList{
      Q(fmt::format("Replaying match {} of run {} (seed {}) of {}", target.Match, target.Run,
                    FSimulation->RandomGenerator().ProcessSeed(), S(FDefinitionFileName))),
      Q(fmt::format("Result : {}", result))};
  if (request.ExpectedResult) {
    FReplayHeader << (FReplayResultMatches ? QStringLiteral("The result is the row's result")
                                           : Q("[WARN] The row's result was : " + *request.ExpectedResult));
  }
  Timeline->SetMatch(FReplay->EndStep(), FReplay->TimeAt(1), FReplay->CollisionSteps());
  Timeline->SetVerdict(!request.ExpectedResult ? QString()
                       : FReplayResultMatches  ? QStringLiteral("result as in the row")
                                               : QStringLiteral("result differs from the row"),
                       FReplayResultMatches);
  Timeline->show();
  FReplayLinesShown = -1; // the console is written afresh
  ShowReplayMoment();
  UpdateActions();
  if (play) SetReplayPlaying(true);
}

void TMainForm::LeaveReplay() {
  if (!FReplaying) return;
  SetReplayPlaying(false);
  // Stopped while the batch is still disabled and the callbacks are silent, so that giving up a
  // replay does not count as the end of a batch run.
  if (FSimulation->Running()) Quietly([this] { FSimulation->Stop(TStopReason::srAbortedByUser); }, nullptr);
  FBatchRun->SetEnabled(FReplayBatchEnabled);
  FReplaying = false;
  Timeline->hide();
  GLSceneViewer->SetOverlayPath({});
  UpdateActions();
}

void TMainForm::SeekReplay(int step) {
  if (!FReplaying) return;
  // No console function is needed here: ShowReplayMoment writes the lines collected during the
  // survey.
  Quietly([this, step] { FReplay->Seek(step); }, nullptr);
  ShowReplayMoment();
}

void TMainForm::ShowReplayMoment() {
  const int at = FReplay->Position();
  Timeline->ShowStep(at);
  // The console holds the lines written up to this step.
  int due = 0;
  while (due < static_cast<int>(FReplayLines.size()) && FReplayLines[static_cast<std::size_t>(due)].first <= at) ++due;
  // Going forward appends the missing lines; going back writes everything anew. With lines at
  // steps 5, 9 and 20, step 10 shows two of them, and a seek back to step 6 clears the console and
  // writes the header and the first line.
  if (due < FReplayLinesShown || FReplayLinesShown < 0) {
    Console->clear();
    SetErrorCount(0);
    for (const QString& line : FReplayHeader) LogMessage(line);
    FReplayLinesShown = 0;
  }
  for (; FReplayLinesShown < due; ++FReplayLinesShown) LogMessage(FReplayLines[static_cast<std::size_t>(FReplayLinesShown)].second);
  if (chkShowPath->isChecked()) {
    std::vector<glm::vec3> path = FReplay->Path();
    // The height ExtendPathOverlay uses, set in the local vector only.
    for (glm::vec3& point : path) point.y = 0.5f;
    GLSceneViewer->SetOverlayPath(std::move(path));
  }
  UpdateRobotHud();
  UpdateClockHud();
  UpdateMotorGauges();
  UpdateSensorMeters();
}

// The timer itself is the playing state; there is no separate flag to keep in step with it.
bool TMainForm::ReplayPlaying() const { return FReplayTimer && FReplayTimer->isActive(); }

void TMainForm::SetReplayPlaying(bool playing) {
  // A wish to play outside a replay or at the last step turns into a stop.
  playing = playing && FReplaying && FReplay->Position() < FReplay->EndStep();
  if (playing == ReplayPlaying()) return;
  if (playing) {
    // Carry and clock start afresh, so the time spent paused is not made up in the first tick.
    FReplayCarry = 0.0;
    FReplayClock.start();
    FReplayTimer->start();
  } else {
    FReplayTimer->stop();
  }
  Timeline->SetPlaying(playing);
}

void TMainForm::ReplayTick() {
  // Whole steps of simulated time as the wall clock (times the time multiplier) goes by; the
  // rest is carried to the next tick.
  const double seconds = static_cast<double>(FReplayClock.restart()) / 1000.0;
  // Written as a negation so that NaN is refused along with zero and negative values, since the
  // next line divides by this step length.
  if (!(FReplay->TimeAt(1) > 0.0)) return;
  // With steps of 0.01 s, 16 ms at a multiplier of 2 make 3.2 steps: three are shown and 0.2 is
  // carried.
  FReplayCarry += seconds * FSimulation->TimeMultiplier() / FReplay->TimeAt(1);
  const double steps = std::floor(FReplayCarry);
  FReplayCarry -= steps;
  // The cap keeps the conversion to int in range. A tick worth less than one step seeks nothing
  // and just adds to the carry.
  if (steps > 0) SeekReplay(FReplay->Position() + static_cast<int>(std::min(steps, 1e6)));
  if (FReplay->Position() >= FReplay->EndStep()) SetReplayPlaying(false);
}

void TMainForm::ReplayFromCommandLine() {
  // The headless runner's batch switches, read and applied to the definition's batch by the same
  // code as there: --runs=K (or A-B: run A), --params, --runcount, --layouts; and its --seed.
  const TProgramOptions& line = *FCommandLine;
  TBatchSwitches switches = ReadRunSwitches(line).Batch;
  switches.OutFile.clear(); // a replay writes no result file
  TBatchRun batch;
  LoadBatchRun(FRunner->DefinitionFileName(), batch);
  // The switches go over the definition's batch before the parameters and layouts are read from
  // it, so both reflect the command line.
  ApplyBatchSwitches(switches, batch);
  TReplayRequest request;
  request.Run = switches.FirstRun;
  request.Params = batch.ParamsOfRun(request.Run);
  request.Layouts = batch.Layouts();
  if (line.Has("match")) request.Match = WholeSwitchNumber("match", line.Value("match"), 1);
  // The request names no definition and no expected result, so Replay loads FDefinitionFileName
  // and gives no verdict.
  Replay(request);
}

} // namespace zelka
