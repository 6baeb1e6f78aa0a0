// What a distance sensor measures with: its value law, its ray fan, the best reading of a sweep
// and the lists of one measurement (kept to spare allocations).
#pragma once

#include "zelka/core/Scene.h"
#include "sensing/RayFan.h"
#include "sensing/ValueLaw.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace zelka {

// The best reading of a sweep so far: value, object, hit point and the relative noise of the
// lookup point it came from. A reading is written to slot 0 when it beats it and to the spare
// slot 1 otherwise, which keeps the best without a branch: whether a ray beats the rays before
// it is as good as random, and a mispredicted branch costs more than the copy.
class TBestReading {
public:
  // Nothing seen yet: the far value.
  explicit TBestReading(float farValue) { FSlots[0] = {farValue, nullptr, glm::vec3(0.0f), 0.0}; }
  // True when the reading beats the best so far and becomes it. Strictly greater: ties keep the
  // earlier object and the earlier ray.
  bool Offer(float value, TSceneObject* object, const glm::vec3& point, double noise) {
    const bool better = value > FSlots[0].Value;
    FSlots[better ? 0 : 1] = {value, object, point, noise};
    return better;
  }
  float Value() const { return FSlots[0].Value; }
  // Null while nothing was seen.
  TSceneObject* Object() const { return FSlots[0].Object; }
  const glm::vec3& Point() const { return FSlots[0].Point; }
  double Noise() const { return FSlots[0].Noise; }

private:
  struct TSlot {
    float Value;
    TSceneObject* Object;
    glm::vec3 Point;
    double Noise;
  };
  TSlot FSlots[2]; // slot 1 is only ever written
};

struct TSensing {
  TValueLaw Law;
  TRayFan Fan;
  // The objects (by their place in the list measured) whose bounds meet the sensed box.
  std::vector<std::uint32_t> Met;
  // Measure's objects' nodes (null for a null object) and boxes.
  std::vector<TSceneObject*> GivenNodes;
  std::vector<TBoxLanes> GivenLanes;
};

} // namespace zelka
