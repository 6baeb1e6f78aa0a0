// Distance sensors. A sensor is fixed to its robot's body and, at each step, sweeps a fan of
// horizontal rays across its opening angle through the scene. Each hit distance becomes a value
// (between the two clipping distances: the sensor plugin's answer when there is a plugin,
// otherwise the lookup table when there is one, otherwise a linear law); the reading is the
// largest value, larger meaning nearer, with the sensor's noise on it when it has any. The sensed volume is shown as a
// translucent frustum and the detected point is marked with a small cube.
#pragma once

#include "NoiseModels.h"
#include "SimulationTypes.h"
#include "Scene.h"
#include "SimulatorObjects.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelka {

class TBestReading;
class TRobot;
class TSensorPlugin;
struct TSensing;

// One single-precision value per sensor, in sensor order.
using TSensorValuesArray = std::vector<float>;

// The readings of all sensors of one step, stamped with the time it was made on the robot's clock.
class TSensorSample : public TDatedObject {
public:
  explicit TSensorSample(std::size_t count = 0, const Clock* clock = nullptr)
      : TDatedObject(clock), Values(count, 0.0f) {}

  // Every value 0, measured at the clock's start (a match's start on the simulation clock).
  void ClearValues();
  // When value i was measured, in the robot's clock ticks (TRobot::ClockTicks).
  std::int64_t MeasuredAt(std::size_t i) const { return i < Measured.size() ? Measured[i] : Taken; }

  TSensorValuesArray Values;
  // When the sample was taken, in the robot's clock ticks.
  std::int64_t Taken = 0;
  // Per value, when it was measured: earlier than Taken for a value held by its sensor's period.
  // Empty when every value was measured at Taken (no sensor has a period).
  std::vector<std::int64_t> Measured;
};

// Objects the sensors can see (not owned).
using TDetectableObjects = std::vector<TSimulatorObject*>;

class TSensor : public TSimulatorObject {
public:
  // Makes a sensor on the robot's body.
  //   Throws ESensor "Robot object not set" without a robot, "Robot type mismatch" when the
  //   object is not a robot (an opponent is one).
  static std::unique_ptr<TSensor> Create(TSimulatorObject* robot);

  TSensor(TConstructToken token, TRobot& robot);
  // Destroys the marker; the sensor's own node goes with the base (the frustum with it).
  ~TSensor() override;

  // A dummy node under the robot's body, looking along its local +x axis, with the marker
  // (under the scene root) and the frustum (under the node).
  TSceneObject* DoCreateGLObject(TScene& scene) override;
  // Sensors have no kind word of their own; they never reach a controller.
  std::string GetTypeName() const override { return "sensor"; }

  // Length of the frustum and the distance from which hits read FarValue.
  void SetFarClip(std::int32_t value);
  // Full opening angle in degrees, greater than 0.
  //   Throws ESensor for 0 or less.
  void SetAperture(std::int32_t degrees);
  void SetShowFrustum(bool show);

  // One sweep against the objects (in list order). Returns the scene object detected, or null,
  // and the reading in value. The sensor's turn is restored even when a plugin call fails.
  TSceneObject* Measure(const TDetectableObjects& objects, float& value);
  float GetValue(const TDetectableObjects& objects);
  // The same with the objects' absolute bounding boxes computed beforehand, one per object
  // (a robot measures all its sensors against the same boxes).
  TSceneObject* Measure(const TDetectableObjects& objects, std::span<const TAABB> boxes, float& value);
  float GetValue(const TDetectableObjects& objects, std::span<const TAABB> boxes);
  // The value against a robot's candidates: scene nodes that are all shown, and their boxes,
  // picked with ReachBox() for the present pose (the fan it prepared is used as it is).
  float GetCandidatesValue(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes);

  // The scene box a candidate's bounds must meet to be swept: the frustum's box in scene
  // coordinates (kept while the frustum neither moves nor changes).
  TAABB SensedBox() const;
  // The scene box Measure and the robot's candidate selection use: for a fan of horizontal rays
  // the box around the rays out to the farther clip (with a margin for rounding), which every
  // reading comes from; otherwise SensedBox().
  TAABB ReachBox();
  // The rays one sweep casts, as Measure casts them: offset in degrees and absolute direction.
  const std::vector<std::pair<float, glm::vec3>>& SweepRays();

  std::int32_t Aperture() const { return FAperture; }
  std::int32_t FarClip() const { return FFarClip; }
  std::int32_t FarValue() const { return FFarValue; }
  void SetFarValue(std::int32_t value) {
    FFarValue = value;
    FLawStale = true;
  }
  std::int32_t NearClip() const { return FNearClip; }
  void SetNearClip(std::int32_t value) {
    FNearClip = value;
    FLawStale = true;
  }
  std::int32_t NearValue() const { return FNearValue; }
  void SetNearValue(std::int32_t value) {
    FNearValue = value;
    FLawStale = true;
  }
  std::int32_t SweepSteps() const { return FSweepSteps; }
  void SetSweepSteps(std::int32_t value) { FSweepSteps = value; }
  std::int32_t Index() const { return FIndex; }
  void SetIndex(std::int32_t value) {
    FIndex = value;
    FLawStale = true;
  }
  const std::string& Profile() const { return FProfile; }
  void SetProfile(std::string value) { FProfile = std::move(value); }
  // Shared: owned by the robot's plugin list.
  TSensorPlugin* Plugin() const { return FPlugin; }
  void SetPlugin(TSensorPlugin* plugin) {
    FPlugin = plugin;
    FLawStale = true;
  }
  TRobot& Robot() const { return FRobot; }
  // Distance -> value between the clipping distances instead of the linear law; a plugin
  // still has the last word. Empty: the linear law.
  const TLookupTable& Lookup() const { return FLookup; }
  void SetLookup(TLookupTable table);
  // Noise on the readings; all zero: readings exactly as measured, and no random draw.
  const TSensorNoise& Noise() const { return FNoise; }
  void SetNoise(const TSensorNoise& noise);
  // How often the reading refreshes, in milliseconds of simulated time; between refreshes the
  // robot holds the last one. 0 (also for a negative or non-finite value): at every step. Taken
  // at the robot's next match start.
  double Period() const { return FPeriod; }
  void SetPeriod(double milliseconds);
  // The period in the robot's clock ticks.
  std::int64_t PeriodTicks() const { return FPeriodTicks; }

  TSceneFrustum& Frustum() const { return *FFrustum; }
  TSceneDummyCube& Marker() const { return *FMarker; }

private:
  void UpdateFrustumDepth();

  std::int32_t FAperture = 10;
  std::int32_t FFarClip = 0;
  std::int32_t FFarValue = 0;
  TSceneFrustum* FFrustum = nullptr;
  TSceneDummyCube* FMarker = nullptr;
  std::int32_t FIndex = 0;
  std::int32_t FNearClip = 0;
  std::int32_t FNearValue = 0;
  TSensorPlugin* FPlugin = nullptr;
  std::string FProfile;
  TRobot& FRobot;
  std::int32_t FSweepSteps = 10;
  TLookupTable FLookup;
  TSensorNoise FNoise;
  TReadingNoise FReadingNoise;
  double FPeriod = 0.0;
  std::int64_t FPeriodTicks = 0;
  // The value law, the ray fan and the lists of a measurement (kept between measurements).
  std::unique_ptr<TSensing> FSensing;
  // Set when a clip, a value, the number, the plugin or the lookup table changed: the value law
  // takes them again at the next measurement.
  bool FLawStale = true;
  // Prepares the flat fan for the node's present pose when it is stale; false when the fan is
  // not flat (see TRayFan::PrepareFlat).
  bool PrepareFlatFan();
  // Measure on scene nodes; boxes holds one box per node, or none to take their bounds.
  // Vetted: the nodes are all shown (none is null) and ReachBox() has prepared the fan.
  TSceneObject* MeasureNodes(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                             float& value);
  // The first steps of MeasureNodes: the nodes whose boxes meet the sensed box, by their places
  // (the count returned); their hits offered to the best reading; the reading made from it.
  std::size_t SelectMet(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                        const TBoxLanes& sensed);
  void Sweep(std::span<TSceneObject* const> nodes, std::size_t met, bool flat, const glm::vec3& origin,
             TBestReading& best);
  TSceneObject* Conclude(const TBestReading& best, float& value);
};

} // namespace zelka
