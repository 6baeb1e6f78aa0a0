/*
 * Selects the camera the view draws through and turns mouse input into camera movement. SetMode
 * hands the view one of three cameras, the first of them serving both the fixed and the tracking
 * mode with a different target. MouseMove works on differences from the remembered pointer
 * position, so MouseDown has to come before a drag or the first step jumps.
 */
#include "CameraControl.h"

#include "zelka/core/Scene.h"
#include "SceneView.h"

#include <algorithm>
#include <cmath>

namespace zelka {

TCameraControl::TCameraControl(TSceneView& view, TSceneCamera& camera, TSceneCamera& embedded, TSceneCamera& top,
                               TSceneObject& tableCentre, TSceneObject& robot)
    : FView(view), FCamera(camera), FEmbedded(embedded), FTop(top), FTableCentre(tableCentre), FRobot(robot) {}

void TCameraControl::FitTopCamera(float tableLength, float tableWidth) {
  // Looking down the scene's vertical, the table's north (scene -z) at the top of the picture.
  constexpr float Height = 500.0f;
  constexpr float Margin = 1.08f;
  FTop.SetPosition(0.0f, Height, 0.0f);
  FTop.SetDirection(glm::vec3(0.0f, -1.0f, 0.0f));
  // With the view straight down, an up vector along the vertical would leave the picture's
  // rotation undefined.
  FTop.SetUp(glm::vec3(0.0f, 0.0f, -1.0f));
  FTop.SetDepthOfView(2.0f * Height);
  // The extents are half sizes: a length of 200 gives 100 * 1.08 = 108.
  FTop.SetOrthographic(std::max(tableLength, 1.0f) / 2.0f * Margin, std::max(tableWidth, 1.0f) / 2.0f * Margin);
}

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
  case 3:
    FView.SetCamera(&FTop);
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
  // The power makes notches cancel out: 120 gives 1.1, -120 gives 1 / 1.1, and a half notch of 60
  // about 1.049.
  const auto factor = static_cast<float>(std::pow(1.1, wheelDelta / 120.0));
  if (camera->Orthographic())
    camera->SetOrthographic(camera->OrthoHalfWidth() * factor, camera->OrthoHalfHeight() * factor);
  else
    camera->AdjustDistanceToTarget(factor);
  FView.Redraw();
  return true;
}

} // namespace zelka
