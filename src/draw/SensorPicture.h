// The robot of a definition seen from above and from the side: its body, its wheels and every
// distance sensor with its position, direction, aperture and sweep rays out to the far clip,
// with the heights of the walls and obstacles in the side view, so that a sensor that looks
// over the walls or into the table shows at once.
#pragma once

#include "PlanDrawing.h"

#include <QSize>
#include <QString>

#include <glm/vec3.hpp>

#include <optional>
#include <vector>

class QPainter;

namespace zelka {

class TRobot;
class TTerrain;

// Coordinates in the robot's frame: x ahead, y to its left, z up from the table.
struct TSensorLayout {
  int Index = 0;
  QString Profile;
  glm::vec3 Origin{0.0f};
  std::vector<glm::vec3> Rays; // unit directions of the sweep, first to last
  double Climb = 0.0;          // of every ray, per unit of length
  int NearClip = 0;
  int FarClip = 0;
  int Aperture = 0;
  // True when the rays meet the height band of the walls before their far clip.
  bool SeesWalls(float wallHeight) const;
};

// A range of heights some obstacles of the table occupy.
struct TObstacleBand {
  QString Kinds; // "walls", "box", "cylinder, box" ...
  float Bottom = 0;
  float Top = 0;
};

struct TRobotLayout {
  float Length = 0, Width = 0, Height = 0;
  std::vector<TSensorLayout> Sensors;
  float WallHeight = 0;
  std::vector<TObstacleBand> Bands; // lowest top first
};

// Reads the robot's body and sensors (the sweep rays as the sensors cast them) and the terrain's
// heights from a loaded simulation.
TRobotLayout RobotLayoutOf(TRobot& robot, const TTerrain& terrain);

struct TSensorViews {
  TPlanMapping Top;  // robot x, y
  TPlanMapping Side; // robot x, z
};

// The top view left, the side view right, the legend column beside them.
TSensorViews DrawSensorPicture(QPainter& painter, QSize size, const TRobotLayout& layout, const QString& title);

} // namespace zelka
