/*
 * Measures what a robot's sensor reads from the objects around it and shows the sensing volume and
 * the hit point in the scene. A measurement refreshes the value law if a setter has outdated it,
 * keeps the objects whose bounds meet the sensed box, casts the fan's rays at those and retains
 * the best reading, which may then get noise. The steps share the buffers and the fan in FSensing,
 * so one sensor's measurements must not overlap. GetCandidatesValue relies on a fan prepared
 * beforehand by PrepareFlatFan or ReachBox, while the other measuring calls prepare it themselves.
 */
#include "Sensors.h"

#include "Clock.h"
#include "Random.h"
#include "Robots.h"
#include "Scene.h"
#include "SensorPlugin.h"
#include "SimErrors.h"
#include "sensing/Sensing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelka {

namespace {

constexpr float SensorNodeSize = 5.0f;
constexpr float FrustumThickness = 2.0f;
constexpr TColor SensorEdgeColor{0.1961f, 0.8f, 0.1961f, 1.0f};
constexpr TColor MarkerEdgeColor{1.0f, 0.0f, 0.0f, 1.0f};
constexpr TColor FrustumColor{1.0f, 1.0f, 1.0f, 0.2f};

} // namespace

void TSensorSample::ClearValues() {
  std::fill(Values.begin(), Values.end(), 0.0f);
  Taken = 0;
  Measured.clear();
}

// ---------------------------------------------------------------------------------------------
// TSensor

std::unique_ptr<TSensor> TSensor::Create(TSimulatorObject* robot) {
  if (!robot) throw Error<ESensor>(msg::RobotNotSet);
  auto* owner = dynamic_cast<TRobot*>(robot);
  if (!owner) throw Error<ESensor>(msg::RobotTypeMismatch);
  return TSimulatorObject::Create<TSensor>(&owner->Scene(), nullptr, *owner);
}

TSensor::TSensor(TConstructToken token, TRobot& robot)
    : TSimulatorObject(token), FRobot(robot), FSensing(std::make_unique<TSensing>()) {}

TSensor::~TSensor() {
  // The marker is no child of the sensor's node, so it has to be deleted separately.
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
  // Set before the early return, so the next measurement rebuilds the law even when there is no
  // frustum to resize.
  FLawStale = true;
  if (!FFrustum) return;
  // Equal apex height and height bring the frustum to a point. With a value of 80 both are 80 and
  // the origin moves to x = 80.
  FFrustum->SetApexHeight(static_cast<float>(value));
  FFrustum->SetHeight(static_cast<float>(value));
  FFrustum->SetX(static_cast<float>(value));
  UpdateFrustumDepth();
}

void TSensor::SetAperture(std::int32_t degrees) {
  // Thrown before anything is stored, so a refused aperture leaves the former one in force.
  if (degrees <= 0) throw Error<ESensor>(msg::InvalidSensorAperture, degrees);
  FAperture = degrees;
  if (FFrustum) UpdateFrustumDepth();
}

void TSensor::UpdateFrustumDepth() {
  // The full aperture's tangent: a little wider than the fan for small apertures.
  const double radians = static_cast<double>(FAperture) * std::numbers::pi / 180.0;
  // At 30 degrees and a far clip of 100 the depth is about 57.7; twice the tangent of the half
  // angle would give 53.6.
  FFrustum->SetBaseDepth(static_cast<float>(std::tan(radians) * static_cast<double>(FFarClip)));
}

void TSensor::SetLookup(TLookupTable table) {
  FLookup = std::move(table);
  FLawStale = true;
  // The noise depends on both the settings and the table, so it is rebuilt here, after the new
  // table is in place.
  FReadingNoise = TReadingNoise(FNoise, FLookup.HasNoise());
}

void TSensor::SetPeriod(double milliseconds) {
  const bool valid = std::isfinite(milliseconds) && milliseconds > 0.0;
  FPeriod = valid ? milliseconds : 0.0;
  // A valid period lasts at least one tick, however short it is; 20 ms becomes 0.02 s, or
  // 20,000,000 ticks. Zero, negative, infinite and NaN periods all end as 0 in both fields.
  FPeriodTicks = valid ? std::max<std::int64_t>(1, TSimulationClock::ToTicks(milliseconds / 1000.0)) : 0;
}

void TSensor::SetNoise(const TSensorNoise& noise) {
  FNoise = noise;
  // Works on the stored copy and comes before the rebuild, so FReadingNoise sees the sanitized
  // settings.
  FNoise.Sanitize();
  FReadingNoise = TReadingNoise(FNoise, FLookup.HasNoise());
}

void TSensor::SetShowFrustum(bool show) {
  if (FFrustum) FFrustum->SetVisible(show);
}

TAABB TSensor::SensedBox() const { return FSensing->Fan.SensedBox(*FFrustum, FAperture, FFarClip); }

bool TSensor::PrepareFlatFan() {
  // The reach is the larger clip, whichever of the two that is, and never below 0: clips of 10 and
  // 80 give 80.
  return FSensing->Fan.PrepareFlat(GLObject(), FAperture, FSweepSteps, std::max(std::max(FNearClip, FFarClip), 0));
}

TAABB TSensor::ReachBox() { return PrepareFlatFan() ? FSensing->Fan.Reach() : SensedBox(); }

const std::vector<std::pair<float, glm::vec3>>& TSensor::SweepRays() {
  return FSensing->Fan.PrepareRays(GLObject(), FAperture, FSweepSteps);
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
  TSensing& s = *FSensing;
  s.GivenNodes.resize(objects.size());
  // Null objects stay in the list as null nodes, so that index i still means the same object in
  // nodes and boxes.
  std::transform(objects.begin(), objects.end(), s.GivenNodes.begin(),
                 [](TSimulatorObject* object) { return object ? &object->GLObject() : nullptr; });
  // Boxes count only when there is one per object. Given 5 objects and 4 boxes, no lanes are
  // passed on and SelectMet works out the bounds itself.
  s.GivenLanes.resize(boxes.size() == objects.size() ? boxes.size() : 0);
  std::transform(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(s.GivenLanes.size()),
                 s.GivenLanes.begin(), TBoxLanes::Of);
  return MeasureNodes(s.GivenNodes, s.GivenLanes, false, value);
}

// The fan must have been prepared for the sensor's present pose, as it is used here as it stands.
// With one box per node, the nodes are also not tested for null or visibility, so the caller has
// to have left such nodes out.
float TSensor::GetCandidatesValue(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes) {
  float value = 0.0f;
  MeasureNodes(nodes, boxes, true, value);
  return value;
}

float TSensor::GetValue(const TDetectableObjects& objects) {
  float value = 0.0f;
  Measure(objects, value);
  return value;
}

TSceneObject* TSensor::MeasureNodes(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                                    float& value) {
  // Hidden first, so that a measurement without a hit does not leave the previous hit's marker
  // showing.
  FMarker->SetVisible(false);
  TSensing& s = *FSensing;
  if (FLawStale) {
    s.Law.Set(FNearClip, FNearValue, FFarClip, FFarValue, FPlugin, FIndex, &FRobot.Name(), &FLookup);
    FLawStale = false;
  }
  const bool flat = vetted ? s.Fan.Flat() : PrepareFlatFan();
  const glm::vec3 origin = flat ? s.Fan.Origin() : GLObject().AbsolutePosition();
  const TBoxLanes sensed = flat ? s.Fan.ReachLanes() : TBoxLanes::Of(SensedBox());
  const std::size_t met = SelectMet(nodes, boxes, vetted, sensed);
  TBestReading best(s.Law.FarValue());
  Sweep(nodes, met, flat, origin, best);
  return Conclude(best, value);
}

std::size_t TSensor::SelectMet(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                               const TBoxLanes& sensed) {
  // The objects whose bounds meet the sensed box, in list order, picked without a branch on the
  // box test: its answer is as good as random from object to object.
  std::vector<std::uint32_t>& picked = FSensing->Met;
  const bool boxesGiven = boxes.size() == nodes.size();
  // Room for every node: met never exceeds i, so the writes below stay in range. Entries from met
  // onward are leftovers, and only the returned count tells how many are valid.
  picked.resize(nodes.size());
  std::size_t met = 0;
  if (vetted && boxesGiven) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The index is written each time but kept only if met moves on; otherwise the next one
      // overwrites it. If nodes 0 and 2 of three meet the box, slot 1 first takes 1, then 2,
      // leaving 0, 2 and a count of 2.
      picked[met] = static_cast<std::uint32_t>(i);
      met += boxes[i].Intersects(sensed) ? 1 : 0;
    }
    return met;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TSceneObject* target = nodes[i];
    // Unvetted lists may hold null or hidden objects; they are dropped before their bounds are
    // used.
    if (!target || !target->Visible()) continue;
    picked[met] = static_cast<std::uint32_t>(i);
    if (boxesGiven)
      met += boxes[i].Intersects(sensed) ? 1 : 0;
    else
      met += TBoxLanes::Of(target->BoundingBox(target->AbsoluteMatrix())).Intersects(sensed) ? 1 : 0;
  }
  return met;
}

void TSensor::Sweep(std::span<TSceneObject* const> nodes, std::size_t met, bool flat, const glm::vec3& origin,
                    TBestReading& best) {
  TSensing& s = *FSensing;
  const TValueLaw& law = s.Law;
  // Every candidate is probed by the same rays: the general ones are worked out at the first
  // candidate that needs them.
  bool raysReady = false;
  for (std::size_t m = 0; m < met; ++m) {
    TSceneObject& target = *nodes[s.Met[m]];
    // A hit's reading; true when nothing can beat it (the rest of the object's rays are skipped).
    const auto offer = [&](double distance, float offset, const glm::vec3& point) -> bool {
      double noise;
      // Value has to run before Offer, which takes the noise it delivers along with the candidate.
      const float candidate = law.Value(distance, offset, noise);
      // The single & evaluates both sides without a branch. The rays stop only if Offer returns
      // true and the candidate has reached the near value.
      return best.Offer(candidate, &target, point, noise) & (candidate >= law.NearValue());
    };
    // Horizontal rays at an upright object: all of them at once, in its horizontal section.
    if (flat && s.Fan.CastFlat(target, law.Farther(), offer)) continue;
    // Reached when the fan is not flat or CastFlat did not handle this object, so a sweep settled
    // by flat casts never pays for the general rays.
    if (!raysReady) {
      s.Fan.PrepareRays(GLObject(), FAperture, FSweepSteps);
      raysReady = true;
    }
    s.Fan.CastEach(target, origin, law.FartherSquared(), offer);
  }
}

TSceneObject* TSensor::Conclude(const TBestReading& best, float& value) {
  float reading = best.Value();
  TSceneObject* hit = best.Object();
  if (FReadingNoise.Active()) {
    // The noise stays within every value the sensor can read.
    double low, high;
    FSensing->Law.Range(low, high);
    // Noise comes before the marker is placed because it can cancel the hit; the object is then
    // dropped as if no ray had met it.
    if (!FReadingNoise.Apply(FRobot.RandomGenerator(), hit != nullptr, best.Noise(), low, high, reading)) hit = nullptr;
  }
  if (hit) {
    FMarker->SetPosition(best.Point());
    FMarker->SetVisible(true);
    value = reading;
  } else {
    // Nothing met and a hit lost to noise end alike: the far value, a null result and a hidden
    // marker. A reading altered by noise is not used without a hit.
    value = static_cast<float>(FFarValue);
  }
  return hit;
}

} // namespace zelka
