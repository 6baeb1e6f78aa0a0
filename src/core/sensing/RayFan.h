// A distance sensor's fan of rays: the horizontal rays spread over its opening angle from its
// node, prepared for the node's present pose, and their casts at one object. On a level table
// the fan is flat: kept in the robot body's frame, turned with the body each step, and cast at
// an upright object four rays at a time; otherwise each ray is cast on its own.
#pragma once

#include "Lanes.h"
#include "zelka/core/Scene.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zelka {

class TRayFan {
public:
  // Prepares the flat fan of a sensor node with this aperture (degrees) and step count and
  // reach (the farther clip, at least 0) for the node's present pose, when it is stale; false
  // when a ray of the fan is not horizontal or the node's frame is not finite.
  bool PrepareFlat(TSceneObject& node, std::int32_t aperture, std::int32_t steps, std::int32_t reach);
  // Whether the fan last prepared is flat, and then its origin and its reach box: the box around
  // the rays out to the reach (with a margin for rounding), which every reading comes from.
  bool Flat() const { return FFlat; }
  const glm::vec3& Origin() const { return FFlatOrigin; }
  const TAABB& Reach() const { return FReach; }
  const TBoxLanes& ReachLanes() const { return FReachLanes; }
  // The rays of the general casts for the node's present pose: offset in degrees and absolute
  // direction (a node pitched or rolled is turned to each ray and back).
  const std::vector<std::pair<float, glm::vec3>>& PrepareRays(TSceneObject& node, std::int32_t aperture,
                                                              std::int32_t steps);
  // The frustum's box in scene coordinates (kept while the frustum neither moves nor changes).
  TAABB SensedBox(const TSceneFrustum& frustum, std::int32_t aperture, std::int32_t farClip);

  // The flat fan cast at an upright object, all rays at once: for each ray that hits, in ray
  // order, offer(distance, offset, point) until it returns true. False, offering nothing, when
  // the object needs the general casts. Hits beyond the reach are dropped.
  template <class Offer>
  bool CastFlat(const TSceneObject& target, std::int32_t reach, Offer&& offer) {
    if (!target.FlatRayCast(FFlatOrigin, FFlatX.data(), FFlatZ.data(), FFlatX.size(), FFlatT.data())) return false;
    // Ray k's hit; true when the rest of the object's rays are skipped. The ray parameter times
    // the direction's length is the distance.
    const auto hitOf = [&](std::size_t k) {
      const float t = FFlatT[k];
      const double distance = static_cast<double>(t) * FFlatLengths[k];
      if (distance > reach) return false;
      return offer(distance, FRays[k].first, FFlatOrigin + t * glm::vec3(FFlatX[k], 0.0f, FFlatZ[k]));
    };
    const std::size_t count = FRays.size();
    constexpr float miss = std::numeric_limits<float>::infinity();
    if (count <= 64) {
      // The rays that hit, in order, from one bit per ray.
      std::uint64_t bits = 0;
      for (std::size_t k = 0; k < count; k += 4)
        bits |= static_cast<std::uint64_t>((TFloat4::Load(FFlatT.data() + k) < TFloat4::All(miss)).Bits()) << k;
      if (count < 64) bits &= (std::uint64_t{1} << count) - 1; // not the padding
      for (; bits != 0; bits &= bits - 1)
        if (hitOf(static_cast<std::size_t>(std::countr_zero(bits)))) break;
    } else {
      for (std::size_t k = 0; k < count; ++k)
        if (FFlatT[k] != miss && hitOf(k)) break;
    }
    return true;
  }
  // The rays of PrepareRays cast one by one from origin at the object, in order: for each hit
  // no farther than the square root of farSquared, offer(distance, offset, point) until it
  // returns true.
  template <class Offer>
  void CastEach(const TSceneObject& target, const glm::vec3& origin, double farSquared, Offer&& offer) const {
    const glm::dvec3 from(origin);
    const TSceneObject::TRayStart start = target.PrepareRayCast(origin);
    for (const auto& [offset, direction] : FRays) {
      glm::vec3 point;
      if (target.RayCastIntersect(start, direction, &point)) {
        const glm::dvec3 gap = glm::dvec3(point) - from;
        const double squared = glm::dot(gap, gap);
        if (squared > farSquared) continue;
        if (offer(std::sqrt(squared), offset, point)) break;
      }
    }
  }

private:
  // The offsets of FRays and their trigonometry, kept while the aperture and step count stay.
  void PrepareOffsets(std::int32_t aperture, std::int32_t steps) {
    if (FRayAperture != aperture || FRaySteps != steps) RebuildOffsets(aperture, steps);
  }
  void RebuildOffsets(std::int32_t aperture, std::int32_t steps);
  // Brings FFrame up to date; true when the fan is level in the parent's frame. The node's own
  // frame is its parent's (the robot body's) frame: the fan in it changes only with the node's
  // local frame, the offsets and the reach.
  bool PrepareFrameFan(const TSceneObject& node, std::int32_t reach) {
    if (node.LocalChanges() == FFrame.LocalChanges && FFrame.Offsets == FOffsetsChanges && reach == FFrame.Far)
      return FFrame.Level;
    return RebuildFrameFan(node, reach);
  }
  bool RebuildFrameFan(const TSceneObject& node, std::int32_t reach);
  const TAABB& SensedLocalBox(const TSceneFrustum& frustum, std::int32_t aperture, std::int32_t farClip);

  // The rays of one measurement: offset in degrees and absolute direction, and the cosine and
  // sine of each offset (kept while the aperture and the step count stay).
  std::vector<std::pair<float, glm::vec3>> FRays;
  std::vector<std::pair<double, double>> FRayTrig;
  std::int32_t FRayAperture = 0, FRaySteps = 0;
  // A flat fan in lanes (padded to a multiple of four): the offsets' cosines and sines, the
  // rays' x and z and lengths for the present pose, and the ray parameters of a cast.
  std::vector<float> FFlatCos, FFlatSin, FFlatX, FFlatZ, FFlatLength, FFlatT;
  // The present fan's lengths: FFlatLength, or the fan's in the parent's frame (FFrame.Length).
  const float* FFlatLengths = nullptr;
  // What the flat fan was prepared for: the stamp of the node's parent (of the node when it has
  // none), the parent, the node's local changes and the reach; whether it is flat, and then its
  // origin and reach box.
  std::uint64_t FFlatStamp = 0;
  const TSceneObject* FFlatParent = nullptr;
  std::uint64_t FFlatLocalChanges = 0;
  std::int32_t FFlatFar = 0;
  bool FFlat = false;
  glm::vec3 FFlatOrigin{0.0f};
  TAABB FReach;
  TBoxLanes FReachLanes;
  // Counts the rebuilds of the offsets' trigonometry.
  std::uint64_t FOffsetsChanges = 0;
  // The flat fan in the node's parent's frame, for the local changes, offsets and reach it was
  // made for: rays, lengths, points at the reach, the node's origin; Level when the node's axes
  // are level in that frame.
  struct TFrameFan {
    std::uint64_t LocalChanges = ~std::uint64_t{0}, Offsets = 0;
    std::int32_t Far = 0;
    bool Level = false;
    std::vector<float> X, Z, Length, EndX, EndZ;
    glm::vec3 Origin{0.0f};
  } FFrame;
  // SensedBox() and the frustum's absolute stamp it was made at; the box in the frustum's own
  // frame and what it was made from (the frustum's base and height, aperture and far clip), which
  // rarely change while the pose changes every step.
  TAABB FSensedBox;
  std::uint64_t FSensedStamp = 0;
  TAABB FSensedLocal;
  std::array<float, 3> FSensedLocalFrustum{};
  std::int32_t FSensedLocalAperture = 0, FSensedLocalFarClip = 0;
  bool FSensedLocalValid = false;
};

} // namespace zelka
