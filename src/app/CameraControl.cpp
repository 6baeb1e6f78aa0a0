#include "CameraControl.h"

#include "zelka/core/Scene.h"
#include "SceneView.h"

#include <cmath>

namespace zelka {

TCameraControl::TCameraControl(TSceneView& view, TSceneCamera& camera, TSceneCamera& embedded,
                               TSceneObject& tableCentre, TSceneObject& robot)
    : FView(view), FCamera(camera), FEmbedded(embedded), FTableCentre(tableCentre), FRobot(robot) {}

void TCameraControl::SetMode(int mode) {
  switch (mode) {
  case -1:
    FView.SetCamera(nullptr);
    break;
  case 0:
    FCamera.SetTargetObject(&FTableCentre);
    FView.SetCamera(&FCamera);
    break;
  case 1:
    FCamera.SetTargetObject(&FRobot);
    FView.SetCamera(&FCamera);
    break;
  case 2:
    FView.SetCamera(&FEmbedded);
    break;
  default:
    break;
  }
}

void TCameraControl::MouseDown(int x, int y) {
  FMouseX = x;
  FMouseY = y;
}

void TCameraControl::MouseMove(Qt::MouseButtons buttons, int x, int y) {
  if (FView.Camera() != &FCamera) return;
  const int dx = FMouseX - x;
  const int dy = FMouseY - y;
  FMouseX = x;
  FMouseY = y;
  if (buttons & Qt::LeftButton) {
    FCamera.MoveAroundTarget(static_cast<float>(dy), static_cast<float>(dx));
    FView.Redraw();
  }
}

bool TCameraControl::Wheel(int wheelDelta) {
  TSceneCamera* camera = FView.Camera();
  if (!camera) return false;
  camera->AdjustDistanceToTarget(static_cast<float>(std::pow(1.1, wheelDelta / 120.0)));
  FView.Redraw();
  return true;
}

} // namespace zelka
