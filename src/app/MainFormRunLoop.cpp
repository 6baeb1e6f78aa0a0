// The main window's run loop: runs with the frame clock (displays on) or in the tight fast
// loop (displays off), the batch cycle between runs, pause/resume/step, and the low-priority
// timer that keeps the actions, the time-left display and the status panes up to date.
#include "MainForm.h"

#include "zelka/core/BatchRun.h"
#include "Console.h"
#include "FrameClock.h"
#include "MainFormSupport.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"
#include "zelka/core/Terrain.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <fmt/format.h>

namespace zelka {

using namespace mainform;

void TMainForm::actCtrlPauseExecute() {
  FCadencer->SetMode(TCadencerMode::cmManual);
  FSimulation->Pause();
  FRunner->ClearCarriedFrameTime();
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
  // One whole step of the engine, shown as a frame: the paused match goes on exactly as it
  // would have run.
  const int steps = FRunner->AdvanceSteps(1);
  FrameShown(steps, steps * static_cast<double>(FSimulation->MaxDeltaTime()));
  GLSceneViewer->Redraw();
  QCoreApplication::processEvents();
}

// --- runs ---

void TMainForm::StartRun() { FRunner->StartRun(); }

void TMainForm::StartNextRunMessage() {
  FNextRunPosted = false;
  if (FClosing || FRunner->StopRequested()) {
    EndFastSession();
    return;
  }
  try {
    StartRun();
  } catch (const std::exception& e) {
    EndFastSession();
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
  EndFastSession(); // the displays were turned on between two runs of a batch
  ResetSensorMeters();
  const QString trackFile = edTrackFile->text().trimmed();
  if (!trackFile.isEmpty()) {
    FSimulation->SetTrackFileName(S(trackFile));
    FSimulation->SetTrackRecording(chkTrackRecording->isChecked());
  } else {
    FSimulation->SetTrackRecording(false);
  }
  FRunner->StartEngine();
  FCadencer->SetMode(TCadencerMode::cmASAP);
  btnPauseResume->setDefaultAction(actCtrlPause);
}

void TMainForm::RunFastSimulation() {
  // The runner's own fast loop, the one the headless runner plays; FastLoopIdle services the
  // window between its steps. The runs of a batch make one session: the console stays held
  // back from one run to the next instead of being drawn in full at each run's end.
  if (!FFastSession) {
    FFastSession = true;
    LowPriorityTasks->stop();
    Console->SetHeld(true);
    Console->setUpdatesEnabled(false);
    FSinceService.invalidate(); // both due after the first step: the window shows the run started
    FSinceConsole.invalidate();
  }
  struct TSessionEnd {
    TMainForm& Form;
    ~TSessionEnd() {
      // The session goes on over the batch's next run, posted or pending.
      if (Form.FClosing || !(Form.FRunner->NextRunPending() || Form.FNextRunPosted)) Form.EndFastSession();
    }
  } sessionEnd{*this};
  FRunner->RunFast();
  UpdateRobotHud();
  UpdateClockHud();
}

void TMainForm::EndFastSession() {
  if (!FFastSession) return;
  FFastSession = false;
  Console->SetHeld(false);
  Console->setUpdatesEnabled(true);
  LowPriorityTasks->start();
}

void TMainForm::FastLoopIdle() {
  // The event queue (Stop, the check box, closing the window, the track recorder's timer) is
  // serviced every few milliseconds, not after every step; the console is drawn only every
  // FastLoopConsoleMs: a burst of lines (a robot rubbing along a wall) would otherwise cost more
  // drawing than simulating.
  if (FSinceService.isValid() && FSinceService.elapsed() < FastLoopServiceMs) return;
  // After a run's last step the loop returns to the event loop, which starts the batch's next
  // run: started from here, each run would nest in the previous one's loop.
  if (!FSimulation->Running()) return;
  const bool showConsole = !FSinceConsole.isValid() || FSinceConsole.elapsed() >= FastLoopConsoleMs;
  if (showConsole) {
    Console->Flush();
    Console->setUpdatesEnabled(true); // asks for one repaint, made just below
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (showConsole && FFastSession) { // the session may have ended in the events just serviced
    Console->setUpdatesEnabled(false);
    FSinceConsole.start();
  }
  FSinceService.start();
}

void TMainForm::SimulationMatchStarted() {
  StartPathOverlay();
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

void TMainForm::GLCadencerProgress(double deltaTime, double /*newTime*/) {
  if (!FSimulation->Running() || FReplaying) {
    FCadencer->SetEnabled(false);
    return;
  }
  // Whole fixed steps, the frame's remainder carried to the next frame; the view then shows
  // the last step's state.
  FrameShown(FRunner->AdvanceFrame(deltaTime), deltaTime);
}

void TMainForm::FrameShown(int steps, double deltaTime) {
  ExtendPathOverlay();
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

} // namespace zelka
