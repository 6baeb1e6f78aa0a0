// Exact intersection tests of the collision manager's bounding volumes.
#pragma once

#include <glm/glm.hpp>

namespace zelka {

// A bounding volume in scene coordinates: the parallelepiped Center + sum(s_k * Axes[k]) with
// every s_k in -1 .. 1 (an oriented box when the axes are perpendicular), or the ellipsoid
// inscribed in it (Center + Axes * u with |u| <= 1).
struct TCollisionShape {
  glm::dvec3 Center{0.0};
  glm::dvec3 Axes[3]{};
  bool Ellipsoid = false;
};

// Separating-axis test of two boxes (parallelepipeds); touching boxes intersect.
bool BoxesIntersect(const TCollisionShape& a, const TCollisionShape& b);
// Whether the two volumes meet: the separating-axis test for two boxes, a convex test on
// support functions (libccd's MPR) as soon as one of them is an ellipsoid.
bool ShapesIntersect(const TCollisionShape& a, const TCollisionShape& b);

} // namespace zelka
