// The scene every front end starts from: the table with its walls, the robot, the opponent,
// lights, cameras and head-up texts, looked up by name by the simulation.
#pragma once

#include "Scene.h"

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
std::unique_ptr<TScene> CreateInitialScene();

} // namespace zelka
