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

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelka {

class TRobot;
class TSensorPlugin;

// One single-precision value per sensor, in sensor order.
using TSensorValuesArray = std::vector<float>;

// The readings of all sensors of one step, stamped with the time it was made on the robot's clock.
class TSensorSample : public TDatedObject {
public:
  explicit TSensorSample(std::size_t count = 0, const Clock* clock = nullptr)
      : TDatedObject(clock), Values(count, 0.0f), Measured(count, 0) {}

  // Every value 0, measured at the clock's start (a match's start on the simulation clock).
  void ClearValues();

  TSensorValuesArray Values;
  // When each value was measured, in the robot's clock ticks (TRobot::ClockTicks): the sample's
  // own time, or earlier for a value held by its sensor's period.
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
  void SetIndex(std::int32_t value) { FIndex = value; }
  const std::string& Profile() const { return FProfile; }
  void SetProfile(std::string value) { FProfile = std::move(value); }
  // Shared: owned by the robot's plugin list.
  TSensorPlugin* Plugin() const { return FPlugin; }
  void SetPlugin(TSensorPlugin* plugin) { FPlugin = plugin; }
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
  // none), the parent, the node's local changes and the farther clip; whether it is flat, and
  // then its origin and ReachBox().
  std::uint64_t FFlatStamp = 0;
  const TSceneObject* FFlatParent = nullptr;
  std::uint64_t FFlatLocalChanges = 0;
  std::int32_t FFlatFar = 0;
  bool FFlat = false;
  glm::vec3 FFlatOrigin{0.0f};
  TAABB FReach;
  // Counts the rebuilds of the offsets' trigonometry.
  std::uint64_t FOffsetsChanges = 0;
  // The flat fan in the node's parent's frame, for the local changes, offsets and farther clip it
  // was made for: rays, lengths, points at the farther clip, the node's origin; Level when the
  // node's axes are level in that frame.
  struct TFrameFan {
    std::uint64_t LocalChanges = ~std::uint64_t{0}, Offsets = 0;
    std::int32_t Far = 0;
    bool Level = false;
    std::vector<float> X, Z, Length, EndX, EndZ;
    glm::vec3 Origin{0.0f};
  } FFrame;
  TBoxLanes FReachLanes;
  // From the clips and values, worked out again after a change: the linear law's slope, the
  // farther clip and the square of one more than it (see MeasureNodes).
  float FSlope = 0.0f;
  std::int32_t FFarther = 0;
  double FFartherSquared = 1.0;
  bool FLawStale = true;
  // Measure's list of the objects whose bounds meet the sensed box (kept to spare allocations).
  std::vector<std::uint32_t> FMet;
  // Measure's objects' nodes (null for a null object) and boxes, for MeasureNodes.
  std::vector<TSceneObject*> FGivenNodes;
  std::vector<TBoxLanes> FGivenLanes;
  // Measure on scene nodes; boxes holds one box per node, or none to take their bounds.
  // Vetted: the nodes are all shown (none is null) and ReachBox() has prepared the fan.
  TSceneObject* MeasureNodes(std::span<TSceneObject* const> nodes, std::span<const TBoxLanes> boxes, bool vetted,
                             float& value);
  // SensedBox() and the frustum's absolute stamp it was made at; the box in the frustum's own
  // frame and what it was made from (the frustum's base and height, aperture and far clip), which
  // rarely change while the pose changes every step.
  mutable TAABB FSensedBox;
  mutable std::uint64_t FSensedStamp = 0;
  mutable TAABB FSensedLocal;
  mutable std::array<float, 3> FSensedLocalFrustum{};
  mutable std::int32_t FSensedLocalAperture = 0, FSensedLocalFarClip = 0;
  mutable bool FSensedLocalValid = false;
  const TAABB& SensedLocalBox() const;
  // The offsets of FRays and their trigonometry, kept while the aperture and step count stay.
  void PrepareOffsets(float half, float step);
  // Fills FRays for the node's present pose.
  void PrepareRays(float half, float step);
  // Prepares the flat fan for the node's present pose (FRays' offsets too) when it is stale;
  // false when a ray of the fan is not horizontal or the node's frame is not finite.
  bool PrepareFlatRays();
  // Brings FFrame up to date; true when the fan is level in the parent's frame. The node's own
  // frame is its parent's (the robot body's) frame: the fan in it changes only with the node's
  // local frame, the offsets and the farther clip.
  bool PrepareFrameFan(std::int32_t far) {
    if (GLObject().LocalChanges() == FFrame.LocalChanges && FFrame.Offsets == FOffsetsChanges && far == FFrame.Far)
      return FFrame.Level;
    return RebuildFrameFan(far);
  }
  bool RebuildFrameFan(std::int32_t far);
};

} // namespace zelka
