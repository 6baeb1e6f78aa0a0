// The camera side of the main window's 3D view: the camera modes (none, fixed, tracking,
// embedded, top-down), orbiting the fixed/tracking camera around its target with a left-button
// drag and moving it nearer or further (the top-down camera: showing more or less of the table)
// with the mouse wheel over the view.
#pragma once

#include <QtCore/qnamespace.h>

namespace zelka {

class TSceneCamera;
class TSceneObject;
class TSceneView;

class TCameraControl {
public:
  // The view shows the scene through camera (fixed/tracking, aimed at tableCentre or at robot)
  // or through embedded (carried by the robot). Nothing is owned.
  TCameraControl(TSceneView& view, TSceneCamera& camera, TSceneCamera& embedded, TSceneCamera& top,
                 TSceneObject& tableCentre, TSceneObject& robot);

  // -1: no camera (the view draws nothing); 0 fixed; 1 tracking; 2 embedded; 3 top-down; other
  // values: nothing.
  void SetMode(int mode);
  // Puts the top-down camera straight above the centre of a table of the given size (table
  // units), showing all of it and a small margin.
  void FitTopCamera(float tableLength, float tableWidth);

  // Remembers where a button went down.
  void MouseDown(int x, int y);
  // While the view shows the orbiting camera: a drag with the left button turns it around its
  // target by (dx, dy) degrees; any move updates the remembered position.
  void MouseMove(Qt::MouseButtons buttons, int x, int y);
  // The distance to the target times 1.1 per notch (120) away from the user; false when the
  // view has no camera (nothing moved).
  bool Wheel(int wheelDelta);

  int MouseX() const { return FMouseX; }
  int MouseY() const { return FMouseY; }

private:
  TSceneView& FView;
  TSceneCamera& FCamera;
  TSceneCamera& FEmbedded;
  TSceneCamera& FTop;
  TSceneObject& FTableCentre;
  TSceneObject& FRobot;
  int FMouseX = 0;
  int FMouseY = 0;
};

} // namespace zelka
