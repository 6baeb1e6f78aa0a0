#include "Sensors.h"

#include "Clock.h"
#include "Lanes.h"
#include "Random.h"
#include "Robots.h"
#include "Scene.h"
#include "SensorPlugin.h"
#include "SimErrors.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace zelka {

namespace {

constexpr float SensorNodeSize = 5.0f;
constexpr float FrustumThickness = 2.0f;
constexpr TColor SensorEdgeColor{0.1961f, 0.8f, 0.1961f, 1.0f};
constexpr TColor MarkerEdgeColor{1.0f, 0.0f, 0.0f, 1.0f};
constexpr TColor FrustumColor{1.0f, 1.0f, 1.0f, 0.2f};

// Puts a node's turn angle back when a sweep of one object ends, whichever way it ends.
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

void TSensorSample::ClearValues() {
  std::fill(Values.begin(), Values.end(), 0.0f);
  Measured.assign(Values.size(), 0);
}

// ---------------------------------------------------------------------------------------------
// TSensor

std::unique_ptr<TSensor> TSensor::Create(TSimulatorObject* robot) {
  if (!robot) throw Error<ESensor>(msg::RobotNotSet);
  auto* owner = dynamic_cast<TRobot*>(robot);
  if (!owner) throw Error<ESensor>(msg::RobotTypeMismatch);
  return TSimulatorObject::Create<TSensor>(&owner->Scene(), nullptr, *owner);
}

TSensor::TSensor(TConstructToken token, TRobot& robot) : TSimulatorObject(token), FRobot(robot) {}

TSensor::~TSensor() {
  if (FMarker) FMarker->Scene().Delete(FMarker);
}

TSceneObject* TSensor::DoCreateGLObject(TScene& scene) {
  auto* node = scene.Add<TSceneDummyCube>(&FRobot.GLObject(), "");
  node->SetCubeSize(SensorNodeSize);
  node->SetVisibleAtRunTime(true);
  node->SetShowAxes(false);
  node->SetEdgeColor(SensorEdgeColor);

  // The marker lives under the root, so its position is the absolute hit point.
  FMarker = scene.Add<TSceneDummyCube>(nullptr, "");
  FMarker->SetCubeSize(SensorNodeSize);
  FMarker->SetVisibleAtRunTime(true);
  FMarker->SetShowAxes(false);
  FMarker->SetVisible(false);
  FMarker->SetEdgeColor(MarkerEdgeColor);

  // The frustum's height axis runs along the sensor's -x axis: with its origin moved to
  // FarClip ahead, its base lies at FarClip and its apex at the sensor.
  FFrustum = scene.Add<TSceneFrustum>(node, "");
  FFrustum->SetOrientation(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
  FFrustum->Material().Diffuse = FrustumColor;
  FFrustum->Material().Blending = TBlendingMode::bmTransparency;
  FFrustum->SetBaseWidth(FrustumThickness);
  FFrustum->SetShowAxes(false);
  FFrustum->SetVisible(true);
  return node;
}

void TSensor::SetFarClip(std::int32_t value) {
  FFarClip = value;
  FLawStale = true;
  if (!FFrustum) return;
  FFrustum->SetApexHeight(static_cast<float>(value));
  FFrustum->SetHeight(static_cast<float>(value));
  FFrustum->SetX(static_cast<float>(value));
  UpdateFrustumDepth();
}

void TSensor::SetAperture(std::int32_t degrees) {
  if (degrees <= 0) throw Error<ESensor>(msg::InvalidSensorAperture, degrees);
  FAperture = degrees;
  if (FFrustum) UpdateFrustumDepth();
}

void TSensor::UpdateFrustumDepth() {
  // The full aperture's tangent: a little wider than the fan for small apertures.
  const double radians = static_cast<double>(FAperture) * std::numbers::pi / 180.0;
  FFrustum->SetBaseDepth(static_cast<float>(std::tan(radians) * static_cast<double>(FFarClip)));
}

void TSensor::SetLookup(TLookupTable table) {
  FLookup = std::move(table);
  FReadingNoise = TReadingNoise(FNoise, FLookup.HasNoise());
}

void TSensor::SetPeriod(double milliseconds) {
  const bool valid = std::isfinite(milliseconds) && milliseconds > 0.0;
  FPeriod = valid ? milliseconds : 0.0;
  FPeriodTicks = valid ? std::max<std::int64_t>(1, TSimulationClock::ToTicks(milliseconds / 1000.0)) : 0;
}

void TSensor::SetNoise(const TSensorNoise& noise) {
  FNoise = noise;
  FNoise.Sanitize();
  FReadingNoise = TReadingNoise(FNoise, FLookup.HasNoise());
}

void TSensor::SetShowFrustum(bool show) {
  if (FFrustum) FFrustum->SetVisible(show);
}

const TAABB& TSensor::SensedLocalBox() const {
  const std::array<float, 3> frustum{FFrustum->BaseWidth(), FFrustum->BaseDepth(), FFrustum->Height()};
  // Compared bit for bit: a NaN dimension makes a new box each time, as before.
  if (FSensedLocalValid && std::memcmp(frustum.data(), FSensedLocalFrustum.data(), sizeof frustum) == 0 &&
      FSensedLocalAperture == FAperture && FSensedLocalFarClip == FFarClip)
    return FSensedLocal;
  const float halfWidth = frustum[0] / 2.0f;
  TAABB local;
  if (FAperture < 90) {
    const float halfDepth = frustum[1] / 2.0f;
    local.Include(glm::vec3(-halfWidth, 0.0f, -halfDepth));
    local.Include(glm::vec3(halfWidth, frustum[2], halfDepth));
  } else {
    // From 90 degrees on the frustum no longer covers the fan (its tangent even turns
    // negative): take the whole disc of radius FarClip around the sensor instead.
    const float radius = static_cast<float>(FFarClip);
    local.Include(glm::vec3(-halfWidth, 0.0f, -radius));
    local.Include(glm::vec3(halfWidth, 2.0f * radius, radius));
  }
  FSensedLocal = local;
  FSensedLocalFrustum = frustum;
  FSensedLocalAperture = FAperture;
  FSensedLocalFarClip = FFarClip;
  FSensedLocalValid = true;
  return FSensedLocal;
}

TAABB TSensor::SensedBox() const {
  // Aperture and far clip reach the box through the frustum's geometry, which moves its stamp.
  const std::uint64_t stamp = FFrustum->AbsoluteStamp();
  if (stamp == FSensedStamp) return FSensedBox;
  FSensedBox = SensedLocalBox().Transformed(FFrustum->AbsoluteMatrix());
  FSensedStamp = stamp;
  return FSensedBox;
}

void TSensor::PrepareOffsets(float half, float step) {
  if (FRayAperture == FAperture && FRaySteps == FSweepSteps) return;
  FRayAperture = FAperture;
  FRaySteps = FSweepSteps;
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

void TSensor::PrepareRays(float half, float step) {
  TSceneObject& node = GLObject();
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
    return;
  }
  PrepareOffsets(half, step);
  // Turning about the up axis by an offset o maps the look axis x to cos(o) x - sin(o) z.
  const glm::dvec3 x(node.LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)));
  const glm::dvec3 z(node.LocalToAbsolute(glm::vec3(0.0f, 0.0f, 1.0f)));
  for (std::size_t k = 0; k < FRays.size(); ++k)
    FRays[k].second = glm::vec3(FRayTrig[k].first * x - FRayTrig[k].second * z);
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

bool TSensor::RebuildFrameFan(std::int32_t far) {
  const TSceneObject& node = GLObject();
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

bool TSensor::PrepareFlatRays() {
  TSceneObject& node = GLObject();
  // Kept while the node neither moves nor turns, which its parent's stamp and its own local
  // changes tell without computing its matrix, and the offsets and clips stay (the general
  // rays' turning changes the node's frame).
  const TSceneObject* parent = node.Parent();
  const std::uint64_t stamp = parent ? parent->AbsoluteStamp() : node.AbsoluteStamp();
  const std::int32_t far = std::max(std::max(FNearClip, FFarClip), 0);
  if (stamp == FFlatStamp && parent == FFlatParent && node.LocalChanges() == FFlatLocalChanges &&
      FRayAperture == FAperture && FRaySteps == FSweepSteps && far == FFlatFar)
    return FFlat;
  FFlatStamp = stamp;
  FFlatParent = parent;
  FFlatLocalChanges = node.LocalChanges();
  FFlatFar = far;
  FFlat = false;
  if (node.PitchAngle() != 0.0f || node.RollAngle() != 0.0f) return false;
  if (FRayAperture != FAperture || FRaySteps != FSweepSteps)
    PrepareOffsets(static_cast<float>(FAperture) / 2.0f,
                   static_cast<float>(FAperture) / static_cast<float>(FSweepSteps));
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
  if (scale > 0.0f && PrepareFrameFan(far)) {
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

TAABB TSensor::ReachBox() { return PrepareFlatRays() ? FReach : SensedBox(); }

const std::vector<std::pair<float, glm::vec3>>& TSensor::SweepRays() {
  const float step = static_cast<float>(FAperture) / static_cast<float>(FSweepSteps);
  PrepareRays(static_cast<float>(FAperture) / 2.0f, step);
  return FRays;
}

TSceneObject* TSensor::Measure(const TDetectableObjects& objects, float& value) {
  return Measure(objects, {}, value);
}

float TSensor::GetValue(const TDetectableObjects& objects, std::span<const TAABB> boxes) {
  float value = 0.0f;
  Measure(objects, boxes, value);
  return value;
}

TSceneObject* TSensor::Measure(const TDetectableObjects& objects, std::span<const TAABB> boxes, float& value) {
  FGivenNodes.resize(objects.size());
  std::transform(objects.begin(), objects.end(), FGivenNodes.begin(),
                 [](TSimulatorObject* object) { return object ? &object->GLObject() : nullptr; });
  FGivenLanes.resize(boxes.size() == objects.size() ? boxes.size() : 0);
  std::transform(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(FGivenLanes.size()), FGivenLanes.begin(),
                 TBoxLanes::Of);
  return MeasureNodes(FGivenNodes, FGivenLanes, false, value);
}

float TSensor::GetCandidatesValue(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes) {
  float value = 0.0f;
  MeasureNodes(nodes, boxes, true, value);
  return value;
}

TSceneObject* TSensor::MeasureNodes(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                                    float& value) {
  const bool boxesGiven = boxes.size() == nodes.size();
  FMarker->SetVisible(false);

  // The best reading so far in slot 0: value, object, hit point and the relative noise of the
  // lookup point it came from. A reading is written to slot 0 when it beats it and to the spare
  // slot 1 otherwise, which keeps the best without a branch: whether a ray beats the rays before
  // it is as good as random, and a mispredicted branch costs more than the copy.
  struct TReading {
    float Value;
    TSceneObject* Object;
    glm::vec3 Point;
    double Noise;
  };
  TReading readings[2]; // slot 1 is only ever written
  readings[0] = {static_cast<float>(FFarValue), nullptr, glm::vec3(0.0f), 0.0};

  const float nearValue = static_cast<float>(FNearValue);
  if (FLawStale) {
    // A zero divisor gives an infinity or a NaN, never a trap: with NearClip = FarClip every
    // in-range hit then reads NaN, which never beats the best value.
    FSlope = static_cast<float>(static_cast<double>(std::int64_t{FNearValue} - FFarValue) /
                                static_cast<double>(std::int64_t{FNearClip} - FFarClip));
    // A hit farther than both clips reads FarValue, which never beats the best value: it is
    // dropped before its square root when its squared distance exceeds (clip + 1)^2, as the
    // correctly rounded square root is then surely above the clip.
    FFarther = std::max(FNearClip, FFarClip);
    FFartherSquared =
        FFarther >= 0 ? (FFarther + 1.0) * (FFarther + 1.0) : std::numeric_limits<double>::infinity();
    FLawStale = false;
  }
  const float slope = FSlope;
  const int far = FFarther;
  const double farSquared = FFartherSquared;
  const bool flat = vetted ? FFlat : PrepareFlatRays();
  const glm::vec3 origin = flat ? FFlatOrigin : GLObject().AbsolutePosition();
  const TBoxLanes sensed = flat ? FReachLanes : TBoxLanes::Of(SensedBox());
  const glm::dvec3 from(origin);

  // The objects whose bounds meet the sensed box, in list order, picked without a branch on the
  // box test: its answer is as good as random from object to object.
  FMet.resize(nodes.size());
  std::size_t met = 0;
  if (vetted && boxesGiven) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      FMet[met] = static_cast<std::uint32_t>(i);
      met += boxes[i].Intersects(sensed) ? 1 : 0;
    }
  } else {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const TSceneObject* target = nodes[i];
      if (!target || !target->Visible()) continue;
      FMet[met] = static_cast<std::uint32_t>(i);
      if (boxesGiven)
        met += boxes[i].Intersects(sensed) ? 1 : 0;
      else
        met += TBoxLanes::Of(target->BoundingBox(target->AbsoluteMatrix())).Intersects(sensed) ? 1 : 0;
    }
  }

  // A hit's reading; true when nothing can beat it (the rest of the object's rays are skipped).
  // Strictly greater: ties keep the earlier object and the earlier ray.
  const auto offer = [&](double distance, float offset, const glm::vec3& point, TSceneObject& target) -> bool {
    float candidate;
    double candidateNoise = 0.0;
    if (distance < FNearClip)
      candidate = nearValue;
    else if (distance > FFarClip)
      candidate = static_cast<float>(FFarValue);
    else if (FPlugin) {
      candidate = FPlugin->DistToValue(FIndex, static_cast<float>(distance), offset);
      // NaN would read as "nothing seen" and an infinity would reach the controller.
      if (!std::isfinite(candidate))
        throw Error<ESensor>(msg::InvalidSensorValue, candidate, FIndex, FRobot.Name(), FPlugin->GetName());
    } else if (!FLookup.Empty())
      candidate = static_cast<float>(FLookup.Evaluate(distance, candidateNoise));
    else
      candidate = static_cast<float>((distance - FFarClip) * slope + FFarValue);
    const bool better = candidate > readings[0].Value;
    readings[better ? 0 : 1] = {candidate, &target, point, candidateNoise};
    return better & (candidate >= nearValue);
  };

  // Every candidate is probed by the same rays: the general ones are worked out at the first
  // candidate that needs them.
  bool raysReady = false;
  for (std::size_t m = 0; m < met; ++m) {
    TSceneObject& target = *nodes[FMet[m]];
    // Horizontal rays at an upright object: all of them at once, in its horizontal section. The
    // ray parameter times the direction's length is the distance.
    if (flat && target.FlatRayCast(origin, FFlatX.data(), FFlatZ.data(), FFlatX.size(), FFlatT.data())) {
      // Ray k's hit; true when the rest of the object's rays are skipped.
      const auto hitOf = [&](std::size_t k) {
        const float t = FFlatT[k];
        const double distance = static_cast<double>(t) * FFlatLengths[k];
        if (distance > far) return false;
        return offer(distance, FRays[k].first, origin + t * glm::vec3(FFlatX[k], 0.0f, FFlatZ[k]), target);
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
      continue;
    }
    if (!raysReady) {
      PrepareRays(static_cast<float>(FAperture) / 2.0f, static_cast<float>(FAperture) / static_cast<float>(FSweepSteps));
      raysReady = true;
    }
    const TSceneObject::TRayStart start = target.PrepareRayCast(origin);
    for (const auto& [offset, direction] : FRays) {
      glm::vec3 point;
      if (target.RayCastIntersect(start, direction, &point)) {
        const glm::dvec3 gap = glm::dvec3(point) - from;
        const double squared = glm::dot(gap, gap);
        if (squared > farSquared) continue;
        if (offer(std::sqrt(squared), offset, point, target)) break;
      }
    }
  }

  float best = readings[0].Value;
  TSceneObject* hit = readings[0].Object;
  if (FReadingNoise.Active()) {
    // The noise stays within every value the sensor can read.
    double low = std::min(FNearValue, FFarValue), high = std::max(FNearValue, FFarValue);
    if (!FLookup.Empty()) {
      low = std::min(low, FLookup.MinValue());
      high = std::max(high, FLookup.MaxValue());
    }
    if (!FReadingNoise.Apply(RandomGenerator(), hit != nullptr, readings[0].Noise, low, high, best)) hit = nullptr;
  }

  if (hit) {
    FMarker->SetPosition(readings[0].Point);
    FMarker->SetVisible(true);
    value = best;
  } else {
    value = static_cast<float>(FFarValue);
  }
  return hit;
}

float TSensor::GetValue(const TDetectableObjects& objects) {
  float value = 0.0f;
  Measure(objects, value);
  return value;
}

} // namespace zelka
