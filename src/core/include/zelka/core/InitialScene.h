// The scene every front end starts from: the table with its walls, the robot, the opponent,
// lights, cameras and head-up texts. The simulation finds its objects by name; front ends take
// the typed handles.
#pragma once

#include "Scene.h"

#include <array>
#include <memory>

namespace zelka {

// Builds the initial scene:
//   GCS (root's child, dummy container at the origin)
//     GLRobot (cube 40, at (0, 20, 0); collision cube, group 0) with GLRightEye, GLLeftEye
//     GLOpponent (cube 40, hidden at (0, -100, 0); collision cube, group 2) with GLSphere1, GLSphere2
//     GLGroundPlane (plane 210 x 300, direction (0, 1, 0), up (0, 0, -1): the table frame)
//       GLNorthWall, GLSouthWall, GLEastWall, GLWestWall (cubes, collision cube, group 1)
//     GLLightSource1, GLLightSource2
//   GLCamera1, GLCamera2, GLHUDText, GLHUDClock, GLHUDTimeMult (root's children)
// and registers the collision objects with the scene's manager "CollisionManager".
struct TInitialScene {
  std::unique_ptr<TScene> Scene;
  // Typed handles on the objects above, owned by the scene.
  TSceneDummyCube* GCS = nullptr;
  TSceneCube* Robot = nullptr;
  TSceneCube* Opponent = nullptr;
  TScenePlane* GroundPlane = nullptr;
  std::array<TSceneLight*, 2> Lights{};
  TSceneCamera* Camera1 = nullptr; // fixed or tracking camera
  TSceneCamera* Camera2 = nullptr; // the robot's embedded camera
  TSceneText* HUDText = nullptr;
  TSceneText* HUDClock = nullptr;
  TSceneText* HUDTimeMult = nullptr;
};
TInitialScene BuildInitialScene();

// The scene alone, for callers that need no handles.
std::unique_ptr<TScene> CreateInitialScene();

} // namespace zelka
