// Rules on a sensor's geometry that the checker and the pictures share.
#include "Config.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelka {

double RayClimb(double rollDegrees, double pitchDegrees) {
  constexpr double DegToRad = std::numbers::pi / 180.0;
  return std::sin(rollDegrees * DegToRad) * std::cos(pitchDegrees * DegToRad);
}

bool RaysMeetWalls(double startHeight, double climb, double farClip, double wallHeight) {
  const double end = startHeight + farClip * climb;
  return std::min(startHeight, end) <= wallHeight && std::max(startHeight, end) >= 0.0;
}

} // namespace zelka
