// The visible side of the main window: head-up texts, sensor meters and motor gauges (the
// robot panel), the camera choice and mouse control (the camera control), the switch to fast
// simulation mode and the splitter between the 3D view and the console.
#include "MainForm.h"

#include "CameraControl.h"
#include "MainFormSupport.h"
#include "RobotPanel.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "SceneView.h"
#include "zelka/core/Simulation.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QSplitter>

#include <fmt/format.h>

#include <cmath>

namespace zelka {

using namespace mainform;

// Turns the engine's state into what the window shows and passes mouse input on to the camera
// control. The text, meter and gauge updaters read the simulation at the moment of the call and
// keep no copy, so they belong after the engine has moved. FDisplayDisabled holds back the path
// overlay and the camera choice, while FSplitterCollapsed tells the resize handling whether the
// divider stands where the user left it or was closed by SetDisplayDisabled.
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

const std::vector<QProgressBar*>& TMainForm::SensorMeters() const { return FRobotPanel->Meters(); }

void TMainForm::StartPathOverlay() {
  // Emptied first, so that the robot's present position becomes the new path's first point.
  GLSceneViewer->SetOverlayPath({});
  ExtendPathOverlay();
}

void TMainForm::ExtendPathOverlay() {
  if (!chkShowPath->isChecked() || FDisplayDisabled) return;
  glm::vec3 at = FSimulation->Robot().GLObject().AbsolutePosition();
  at.y = 0.5f; // on the table, under the robot
  const std::vector<glm::vec3>& path = GLSceneViewer->OverlayPath();
  // A robot standing still adds no points. The height has to be set before this test, because the
  // stored points carry 0.5 as well.
  if (!path.empty() && path.back() == at) return;
  GLSceneViewer->AddOverlayPoint(at);
}

void TMainForm::UpdateMotorGauges() { FRobotPanel->UpdateMotorGauges(FSimulation->Robot()); }

void TMainForm::UpdateSensorMeters() { FRobotPanel->UpdateSensorMeters(FSimulation->Robot()); }

void TMainForm::ResetSensorMeters() { FRobotPanel->ResetSensorMeters(); }

void TMainForm::SetCameraMode(int mode) { FCameraControl->SetMode(mode); }

void TMainForm::rgpCameraClick(int index) {
  // With the displays off the view has no camera; the choice applies when they come back.
  if (!FDisplayDisabled) SetCameraMode(index);
}

void TMainForm::SetDisplayDisabled(bool value) {
  if (value == FDisplayDisabled) return;
  FDisplayDisabled = value;
  if (value) {
    // Goes straight to SetCameraMode and leaves the checked button alone, so the way back can read
    // the user's choice from rgpCamera.
    SetCameraMode(-1);
    if (!FSplitterCollapsed) {
      // Read before the collapse: afterwards the sizes would hold 0 for the view, and switching
      // back would restore a closed view.
      FSplitterSizes = RzSplitterViewer->sizes();
      FSplitterCollapsed = true;
      // value() gives 0 for a missing entry, and the total is kept at 1 or more. Sizes of 300 and
      // 100 become 0 and 400.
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

void TMainForm::GLSceneViewerMouseDown(Qt::MouseButton, int x, int y) { FCameraControl->MouseDown(x, y); }

void TMainForm::GLSceneViewerMouseMove(Qt::MouseButtons buttons, int x, int y) {
  FCameraControl->MouseMove(buttons, x, y);
}

bool TMainForm::FormMouseWheel(int wheelDelta) { return FCameraControl->Wheel(wheelDelta); }

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RzSplitterViewer && event->type() == QEvent::Resize) {
    // The divider keeps its share of the height.
    if (!FSplitterCollapsed) {
      // The handle takes part of the height. With 605 high, a handle of 5 and a share of 0.75, the
      // view gets 450 and the console 150.
      const int height = RzSplitterViewer->height() - RzSplitterViewer->handleWidth();
      const int top = static_cast<int>(std::lround(height * FViewerShare));
      // The filter sees the resize before the splitter does, so the new sizes are queued until the
      // splitter has handled it.
      QMetaObject::invokeMethod(
          this,
          [this, top, height] {
            // Tested again because the displays may have been switched off since the call was
            // queued.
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
