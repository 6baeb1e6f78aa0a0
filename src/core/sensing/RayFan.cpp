#include "sensing/RayFan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelka {

namespace {

// Puts a node's turn angle back when the general rays are worked out, whichever way it ends.
class TTurnRestorer {
public:
  TTurnRestorer(TSceneObject& node, float turn) : FNode(node), FTurn(turn) {}
  ~TTurnRestorer() { FNode.SetTurnAngle(FTurn); }
  TTurnRestorer(const TTurnRestorer&) = delete;
  TTurnRestorer& operator=(const TTurnRestorer&) = delete;

private:
  TSceneObject& FNode;
  float FTurn;
};

} // namespace

const TAABB& TRayFan::SensedLocalBox(const TSceneFrustum& node, std::int32_t aperture, std::int32_t farClip) {
  const std::array<float, 3> frustum{node.BaseWidth(), node.BaseDepth(), node.Height()};
  // Compared bit for bit: a NaN dimension makes a new box each time, as before.
  if (FSensedLocalValid && std::memcmp(frustum.data(), FSensedLocalFrustum.data(), sizeof frustum) == 0 &&
      FSensedLocalAperture == aperture && FSensedLocalFarClip == farClip)
    return FSensedLocal;
  const float halfWidth = frustum[0] / 2.0f;
  TAABB local;
  if (aperture < 90) {
    const float halfDepth = frustum[1] / 2.0f;
    local.Include(glm::vec3(-halfWidth, 0.0f, -halfDepth));
    local.Include(glm::vec3(halfWidth, frustum[2], halfDepth));
  } else {
    // From 90 degrees on the frustum no longer covers the fan (its tangent even turns
    // negative): take the whole disc of radius FarClip around the sensor instead.
    const float radius = static_cast<float>(farClip);
    local.Include(glm::vec3(-halfWidth, 0.0f, -radius));
    local.Include(glm::vec3(halfWidth, 2.0f * radius, radius));
  }
  FSensedLocal = local;
  FSensedLocalFrustum = frustum;
  FSensedLocalAperture = aperture;
  FSensedLocalFarClip = farClip;
  FSensedLocalValid = true;
  return FSensedLocal;
}

TAABB TRayFan::SensedBox(const TSceneFrustum& frustum, std::int32_t aperture, std::int32_t farClip) {
  // Aperture and far clip reach the box through the frustum's geometry, which moves its stamp.
  const std::uint64_t stamp = frustum.AbsoluteStamp();
  if (stamp == FSensedStamp) return FSensedBox;
  FSensedBox = SensedLocalBox(frustum, aperture, farClip).Transformed(frustum.AbsoluteMatrix());
  FSensedStamp = stamp;
  return FSensedBox;
}

void TRayFan::RebuildOffsets(std::int32_t aperture, std::int32_t steps) {
  const float half = static_cast<float>(aperture) / 2.0f;
  const float step = static_cast<float>(aperture) / static_cast<float>(steps);
  FRayAperture = aperture;
  FRaySteps = steps;
  ++FOffsetsChanges;
  FRays.clear();
  FRayTrig.clear();
  for (float offset = -half;;) {
    const double r = static_cast<double>(offset) * (3.14159265358979323846 / 180.0);
    FRays.emplace_back(offset, glm::vec3(0.0f));
    FRayTrig.emplace_back(std::cos(r), std::sin(r));
    const float next = offset + step;
    if (!(next > offset) || !(next <= half)) break;
    offset = next;
  }
  // The flat fan's lanes; the padding rays look along x.
  const std::size_t padded = (FRays.size() + 3) / 4 * 4;
  FFlatCos.assign(padded, 1.0f);
  FFlatSin.assign(padded, 0.0f);
  for (std::size_t k = 0; k < FRays.size(); ++k) {
    FFlatCos[k] = static_cast<float>(FRayTrig[k].first);
    FFlatSin[k] = static_cast<float>(FRayTrig[k].second);
  }
  FFlatX.resize(padded);
  FFlatZ.resize(padded);
  FFlatLength.resize(padded);
  FFlatT.resize(padded);
}

const std::vector<std::pair<float, glm::vec3>>& TRayFan::PrepareRays(TSceneObject& node, std::int32_t aperture,
                                                                     std::int32_t steps) {
  const float half = static_cast<float>(aperture) / 2.0f;
  const float step = static_cast<float>(aperture) / static_cast<float>(steps);
  if (node.PitchAngle() != 0.0f || node.RollAngle() != 0.0f) {
    // The general case: turn the node to each ray.
    FRays.clear();
    const float turn = node.TurnAngle();
    TTurnRestorer restore(node, turn);
    for (float offset = -half;;) {
      node.SetTurnAngle(turn + offset);
      FRays.emplace_back(offset, node.LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)));
      const float next = offset + step;
      if (!(next > offset) || !(next <= half)) break;
      offset = next;
    }
    FRayAperture = 0; // the trigonometry is not kept
    return FRays;
  }
  PrepareOffsets(aperture, steps);
  // Turning about the up axis by an offset o maps the look axis x to cos(o) x - sin(o) z.
  const glm::dvec3 x(node.LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)));
  const glm::dvec3 z(node.LocalToAbsolute(glm::vec3(0.0f, 0.0f, 1.0f)));
  for (std::size_t k = 0; k < FRays.size(); ++k)
    FRays[k].second = glm::vec3(FRayTrig[k].first * x - FRayTrig[k].second * z);
  return FRays;
}

namespace {

// The box of a fan's points at its reach (the origin included), relative to the origin.
struct TFanBox {
  TFloat4 MinX = TFloat4::All(0.0f), MaxX = MinX, MinZ = MinX, MaxZ = MinX;
  void Include(TFloat4 x, TFloat4 z) {
    MinX = Min(MinX, x);
    MaxX = Max(MaxX, x);
    MinZ = Min(MinZ, z);
    MaxZ = Max(MaxZ, z);
  }
};

// The rays cos(o) x - sin(o) z of a fan on the level axes x and z, lane by lane: their x and z,
// their lengths and, in the box, their points at the reach (also kept when endX is given).
TFanBox LevelFan(const std::vector<float>& cos, const std::vector<float>& sin, const glm::vec3& x, const glm::vec3& z,
                 float reach, float* rayX, float* rayZ, float* length, float* endX = nullptr, float* endZ = nullptr) {
  const TFloat4 xx = TFloat4::All(x.x), xz = TFloat4::All(x.z), zx = TFloat4::All(z.x), zz = TFloat4::All(z.z);
  const TFloat4 far = TFloat4::All(reach);
  TFanBox box;
  for (std::size_t k = 0; k < cos.size(); k += 4) {
    const TFloat4 c = TFloat4::Load(cos.data() + k), s = TFloat4::Load(sin.data() + k);
    const TFloat4 rx = c * xx - s * zx, rz = c * xz - s * zz;
    const TFloat4 l = Sqrt(rx * rx + rz * rz);
    rx.Store(rayX + k);
    rz.Store(rayZ + k);
    l.Store(length + k);
    const TFloat4 scale = far / l;
    box.Include(rx * scale, rz * scale);
    if (endX) {
      (rx * scale).Store(endX + k);
      (rz * scale).Store(endZ + k);
    }
  }
  return box;
}

} // namespace

bool TRayFan::RebuildFrameFan(const TSceneObject& node, std::int32_t far) {
  FFrame.LocalChanges = node.LocalChanges();
  FFrame.Offsets = FOffsetsChanges;
  FFrame.Far = far;
  FFrame.Level = false;
  const glm::mat4& local = node.LocalMatrix();
  const glm::vec3 x(local[0]), z(local[2]);
  if (x.y != 0.0f || z.y != 0.0f) return false;
  const std::size_t padded = FFlatCos.size();
  for (auto* lanes : {&FFrame.X, &FFrame.Z, &FFrame.Length, &FFrame.EndX, &FFrame.EndZ}) lanes->resize(padded);
  const TFanBox box = LevelFan(FFlatCos, FFlatSin, x, z, static_cast<float>(far), FFrame.X.data(), FFrame.Z.data(),
                               FFrame.Length.data(), FFrame.EndX.data(), FFrame.EndZ.data());
  FFrame.Origin = local[3];
  // A ray of length zero or a frame that is not finite: the general casts.
  FFrame.Level = std::isfinite(box.MinX.Least() + box.MaxX.Greatest() + box.MinZ.Least() + box.MaxZ.Greatest() +
                               FFrame.Origin.x + FFrame.Origin.y + FFrame.Origin.z);
  return FFrame.Level;
}

bool TRayFan::PrepareFlat(TSceneObject& node, std::int32_t aperture, std::int32_t steps, std::int32_t far) {
  // Kept while the node neither moves nor turns, which its parent's stamp and its own local
  // changes tell without computing its matrix, and the offsets and clips stay (the general
  // rays' turning changes the node's frame).
  const TSceneObject* parent = node.Parent();
  const std::uint64_t stamp = parent ? parent->AbsoluteStamp() : node.AbsoluteStamp();
  if (stamp == FFlatStamp && parent == FFlatParent && node.LocalChanges() == FFlatLocalChanges &&
      FRayAperture == aperture && FRaySteps == steps && far == FFlatFar)
    return FFlat;
  FFlatStamp = stamp;
  FFlatParent = parent;
  FFlatLocalChanges = node.LocalChanges();
  FFlatFar = far;
  FFlat = false;
  if (node.PitchAngle() != 0.0f || node.RollAngle() != 0.0f) return false;
  PrepareOffsets(aperture, steps);
  // The rays, their lengths and the box around the origin and each ray's point at the farther
  // clip: a reading comes from a hit no farther than that on one of the rays, and the segments
  // from the origin to those points lie in the box.
  TFanBox box;
  glm::vec3 origin;
  // A robot body turned about the up axis only (and scaled alike in x and z): its fan is the
  // one prepared in its frame, turned, with the same lengths. x' = a x + b z, z' = a z - b x.
  const glm::mat4* body = parent ? &parent->AbsoluteMatrix() : nullptr;
  const bool turnOnly = body && (*body)[0].y == 0.0f && (*body)[2].y == 0.0f && (*body)[0].x == (*body)[2].z &&
                        (*body)[0].z == -(*body)[2].x;
  const float scale = turnOnly ? std::sqrt((*body)[0].x * (*body)[0].x + (*body)[0].z * (*body)[0].z) : 0.0f;
  if (scale > 0.0f && PrepareFrameFan(node, far)) {
    const glm::mat4& p = *body;
    const float a = p[0].x / scale, b = p[2].x / scale;
    const TFloat4 aa = TFloat4::All(a), bb = TFloat4::All(b);
    for (std::size_t k = 0; k < FFlatX.size(); k += 4) {
      const TFloat4 x = TFloat4::Load(FFrame.X.data() + k), z = TFloat4::Load(FFrame.Z.data() + k);
      (aa * x + bb * z).Store(FFlatX.data() + k);
      (aa * z - bb * x).Store(FFlatZ.data() + k);
      const TFloat4 ex = TFloat4::Load(FFrame.EndX.data() + k), ez = TFloat4::Load(FFrame.EndZ.data() + k);
      box.Include(aa * ex + bb * ez, aa * ez - bb * ex);
    }
    FFlatLengths = FFrame.Length.data();
    const glm::vec3& o = FFrame.Origin;
    const TFloat4 point = TFloat4::Load(&p[0].x) * TFloat4::All(o.x) + TFloat4::Load(&p[1].x) * TFloat4::All(o.y) +
                          TFloat4::Load(&p[2].x) * TFloat4::All(o.z) + TFloat4::Load(&p[3].x);
    alignas(16) float column[4];
    point.Store(column);
    origin = glm::vec3(column[0], column[1], column[2]);
  } else {
    // The node's look axis x and its z, the first and third columns of its matrix. When neither
    // leans out of the horizontal, no ray of the fan does.
    const glm::mat4& matrix = node.AbsoluteMatrix();
    const glm::vec3 x(matrix[0]), z(matrix[2]);
    if (x.y != 0.0f || z.y != 0.0f) return false;
    box = LevelFan(FFlatCos, FFlatSin, x, z, static_cast<float>(far), FFlatX.data(), FFlatZ.data(),
                   FFlatLength.data());
    FFlatLengths = FFlatLength.data();
    origin = glm::vec3(matrix[3]);
  }
  // A margin far above the rounding of the points, the lengths and the casts.
  const float margin = 1e-4f * (1.0f + static_cast<float>(far) + std::max(std::fabs(origin.x), std::fabs(origin.z)));
  const TAABB reach = TAABB::FromMinMax(origin + glm::vec3(box.MinX.Least(), 0.0f, box.MinZ.Least()) - margin,
                                        origin + glm::vec3(box.MaxX.Greatest(), 0.0f, box.MaxZ.Greatest()) + margin);
  // A ray of length zero or a node that is not finite: the general casts.
  if (!std::isfinite(reach.Min.x + reach.Min.y + reach.Min.z + reach.Max.x + reach.Max.y + reach.Max.z)) return false;
  FFlatOrigin = origin;
  FReach = reach;
  FReachLanes = TBoxLanes::Of(reach);
  FFlat = true;
  return true;
}

} // namespace zelka
