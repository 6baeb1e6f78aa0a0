// The simulated two-wheeled, differential-drive robot and its opponent: body, motors with a
// speed base and an acceleration limit, distance sensors with their plugins, and the two delay
// lines that hold back what the controller sees (sensor samples) and what it orders (motor
// orders). The robot decides nothing: a controller reads its sample and pose and hands it orders.
#pragma once

#include "Config.h"
#include "NoiseModels.h"
#include "PluginsBase.h"
#include "Random.h"
#include "Sensors.h"
#include "SimulationTypes.h"
#include "SimulatorObjects.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TSceneCube;
class TStaticIndex;

// One pair of motor speeds ordered, stamped with the time it was made on the robot's clock.
class TMotorOrders : public TDatedObject {
public:
  TMotorOrders() = default;
  TMotorOrders(float left, float right, const Clock* clock = nullptr)
      : TDatedObject(clock), Left(left), Right(right), OrderedLeft(left), OrderedRight(right) {}

  float Left = 0.0f;
  float Right = 0.0f;
  // What the controller asked for, before the acceleration limit: told when an order fails.
  float OrderedLeft = 0.0f;
  float OrderedRight = 0.0f;
};

// A pose on the table: heading in degrees, position in table units.
struct TRobotAttitude {
  TRobotAttitude() = default;
  TRobotAttitude(float x, float y, float heading) : Heading(heading), X(x), Y(y) {}

  float Heading = 0.0f;
  float X = 0.0f;
  float Y = 0.0f;
};

// A pose of the body's centre for the differential-drive step: heading in degrees.
struct TDrivePose {
  float X = 0, Y = 0, Heading = 0;
};

// The body's pose after its left and right wheels travelled dl and dr from `from`, in 32-bit
// floats: the axle's middle (axleX ahead of the centre) follows an exact arc, straight when the
// travels are within 1e-5 of each other; without a wheel base above 0 the body cannot turn.
// The heading comes back within -180 .. 180 after a turn.
TDrivePose DriveStep(const TDrivePose& from, float dl, float dr, float wheelBase, float axleX);

// What the robot knows of its own motion from its wheel encoders: the pose integrated from the
// counted wheel travel (heading in degrees, position in table units, of the body's centre like
// the true pose) and both encoders' counts. It starts at the pose the robot is put at.
struct TOdometryState {
  float X = 0, Y = 0, Heading = 0;
  std::int64_t LeftCount = 0, RightCount = 0;
};

class TRobot : public TSimulatorObject {
public:
  using TOdometryState = zelka::TOdometryState;
  using TLogEvent = std::function<void(TRobot* sender, const std::string& text)>;

  explicit TRobot(TConstructToken token);
  ~TRobot() override;

  // --- overrides ---
  void Initialize() override;
  // Fallback body, a 40 x 40 x 40 cube (the engine binds the scene's robot cubes).
  TSceneObject* DoCreateGLObject(TScene& scene) override;
  // Raises the height by half the body height, so the body rests on the table.
  void SetPosition(const glm::vec3& position) override;
  std::string GetTypeName() const override { return "robot"; }
  // Takes the robot description: body, delays, speed base, acceleration limit, sensors with
  // their profiles and plugins, controller settings and camera.
  //   Throws ERobot (msg::TooManySensors) for more than MaxSensors sensors.
  //   Throws EPlugin "Invalid argument value" / "File not found : <path>" for a sensor plugin
  //   path; the sensors taken before stay, the controller and camera settings keep their values.
  //   Throws ESensor for an aperture of 0 or less.
  void Configure(const TRobotConfig& config);
  // Configure with the description the file gives under DescriptionPrefix.
  void LoadFromDefinition(const TDefinitionFile& file) override;

  // --- own virtual operations ---
  // Clamps each order to the speed in force +- AccelMax * dt when AccelMax > 0.
  virtual void LimitAcceleration(float& left, float& right, double dt, double time);
  virtual void SetMotorOrders(float left, float right);
  // Queues the orders in the output delay line and applies at most one pair that has come due.
  // Dropped while not prepared.
  //   Throws ERobot "Invalid motor speed : <ordered> ordered for the <left|right> motor..." when a
  //   due order is outside -1 .. 1 or NaN. The ordered values are the controller's own, before
  //   the acceleration limit made them left and right.
  virtual void QueueMotorOrders(float left, float right, float orderedLeft, float orderedRight);
  void QueueMotorOrders(float left, float right) { QueueMotorOrders(left, right, left, right); }

  // --- pose ---
  float X() const { return Position().x; }
  float Y() const { return -Position().z; }
  float Heading() const { return FHeading; }
  void SetXY(float x, float y);
  void SetHeading(float degrees);
  void SetAttitude(const TRobotAttitude& attitude);
  // Body length (along its direction of travel), height and width (the wheel distance).
  void SetDimensions(float length, float height, float width);
  float Height() const;

  // The differential-drive step over dt seconds with the speeds in force, in 32-bit floats.
  // Only dt enters the motion. The wheels turn at the speeds in force made less perfect by the
  // motor model, when there is one; a speed below the dead band turns its wheel not at all. The
  // encoders count the wheels' travel whether the body moves or not, and the odometry follows. Among solid obstacles, a move that would make the body
  // meet one it did not already meet is not made: the body only turns on the spot when that
  // meets none, else it stays; BlockedBy then names the obstacle. With sliding contacts the
  // move is made up to the contact, the rest of its travel slides along the obstacle and the
  // rest of its turn is made as far as it meets nothing new.
  void Move(double dt, double time);
  // Obstacles the body cannot enter (not owned); the engine sets them at each match start,
  // empty unless the definition makes obstacles solid.
  TDetectableObjects& SolidObstacles() { return FSolidObstacles; }
  // The solid obstacle that refused the last move; null when it was made.
  TSimulatorObject* BlockedBy() const { return FBlockedBy; }
  // Whether a refused move slides along the obstacle instead of being dropped.
  bool SlidingContacts() const { return FSlidingContacts; }
  void SetSlidingContacts(bool value) { FSlidingContacts = value; }

  // --- motors ---
  float LeftSpeed() const { return FLeftSpeed; }
  float RightSpeed() const { return FRightSpeed; }
  // Range check, then store.
  //   Throws ERobot "Invalid motor speed : <speed>" outside -1 .. 1 and for NaN.
  void SetLeftSpeed(float speed);
  void SetRightSpeed(float speed);
  float SpeedBase() const { return FSpeedBase; }
  void SetSpeedBase(float value) { FSpeedBase = value; }
  // Noise and fixed error of the wheels ("motor.noise", "motor.bias.left", "motor.bias.right").
  const TMotorModel& MotorModel() const { return FMotorModel; }
  void SetMotorModel(const TMotorModel& model) {
    FMotorModel = model;
    FMotorModel.Sanitize();
  }
  float AccelMax() const { return FAccelMax; }
  void SetAccelMax(float value) { FAccelMax = value; }
  float WheelDistance() const { return FWheelDistance; }
  // The wheel base: the distance between the wheels. SetDimensions makes it the width.
  void SetWheelDistance(float value) { FWheelDistance = value; }
  // Where the axle is along the body, ahead of its centre (negative: behind); the body turns
  // about the axle's middle.
  float AxleX() const { return FAxleX; }
  void SetAxleX(float value) { FAxleX = std::isfinite(value) ? value : 0.0f; }
  // Speeds in force whose magnitude is below this turn no wheel ("motor.deadband").
  float MotorDeadband() const { return FMotorDeadband; }
  void SetMotorDeadband(float value) { FMotorDeadband = std::isfinite(value) && value > 0.0f ? value : 0.0f; }

  // --- odometry ---
  // The pose integrated from the encoders, and the counts.
  TOdometryState Odometry() const {
    if (!FOdometryOnPose) return FOdometry;
    return {X(), Y(), FHeading, FOdometry.LeftCount, FOdometry.RightCount};
  }
  const TOdometryModel& OdometryModel() const { return FOdometryModel; }
  void SetOdometryModel(const TOdometryModel& model);
  // The odometry starts again at the present pose with both counts 0; SetAttitude does it.
  void ResetOdometry();

  // The generator the motor and odometry noise, the sensors' noise and their refresh phases draw
  // from (not owned; the engine's). A robot on its own draws from one of its own.
  void SetRandomGenerator(TRandomGenerator& generator) { FRandomGenerator = &generator; }
  TRandomGenerator& RandomGenerator() const { return *FRandomGenerator; }

  // --- delays (milliseconds on the robot's clock; a changed delay empties its line) ---
  // The clock that samples and orders are stamped on and age by: the engine's simulation clock,
  // or the process-wide wall clock when null (a robot on its own). Empties both lines.
  void SetClock(const Clock* clock);
  // The present time on that clock in nanoseconds: the simulation clock's ticks (simulated time
  // since the match start), else the wall clock's time.
  std::int64_t ClockTicks() const { return FSimulationClock ? FSimulationClock->Ticks() : WallClockTicks(); }
  void SetInputDelay(std::int32_t milliseconds) { FInputDelayLine.SetDelay(milliseconds); }
  void SetOutputDelay(std::int32_t milliseconds) { FOutputDelayLine.SetDelay(milliseconds); }
  const TDelayLine<TSensorSample>& InputDelayLine() const { return FInputDelayLine; }
  const TDelayLine<TMotorOrders>& OutputDelayLine() const { return FOutputDelayLine; }

  // --- sensors ---
  // Measures every sensor against DetectableObjects into a new sample, queues it in the input
  // delay line and makes the sample that has come due (at most one) current. Nothing while
  // not prepared. A sensor with a period is measured at the match's first reading and then at
  // its refresh times, phase + k * period (the first reading at or after each), and holds its
  // value in between.
  void ReadSensors();
  // Sensor i's refresh phase in this match, in clock ticks: drawn at the match start from the
  // random generator, in 0 .. period, for the sensors with a period (0 for the others).
  std::int64_t SensorPhase(int index) const;
  bool HasSample() const { return FCurrentSample != nullptr; }
  // Gives a robot without a sample the all-zero sample that a robot which has played before
  // keeps between matches: a worker process that starts in the middle of a batch plays the run
  // as the process that played the batch from its start would.
  void EnsureSample();
  const TSensorSample* CurrentSample() const { return FCurrentSample.get(); }
  int SensorCount() const { return static_cast<int>(FSensors.size()); }
  // The current sample's value; 0 without a sample or outside the sensor list.
  float SensorValue(int index) const;
  TSensor& Sensors(int index) const { return *FSensors.at(static_cast<std::size_t>(index)); }
  TPluginList& SensorPlugins() { return FSensorPlugins; }
  // What the sensors can see; the engine sets it at each match start.
  TDetectableObjects& DetectableObjects() { return FDetectableObjects; }

  // --- life cycle ---
  // Loads, binds, describes and initialises the sensor plugins with the text, then Reset.
  // Nothing when already prepared.
  //   Throws EPlugin when a plugin cannot be loaded or bound, ERobot "Sensor plugin <name>
  //   initialization gave return code <code>"; the robot then stays unprepared.
  void Prepare(const std::string& text);
  // Speeds to 0, delay lines emptied, sample values cleared, sensor plugins released.
  void Unprepare();
  bool Prepared() const { return FPrepared; }
  // Empties both delay lines, clears the current sample's values (it stays current) and
  // forgets the contact. The motor speeds are not touched.
  void Reset();

  // --- collisions ---
  void ClearCollisionFlag() { FInCollision = false; }
  void EndCollisionCheck();
  // Logs "collided with <name>" when the object differs from the present contact.
  void SetCollidedWith(TSimulatorObject* object);
  TSimulatorObject* CollidedWith() const { return FCollidedWith; }
  bool InCollision() const { return FInCollision; }
  void SetInCollision(bool value) { FInCollision = value; }

  // How often the controller decides, in clock ticks ([robot.controller] period); 0: every step.
  // The controller's library and the camera are the simulation's and the window's business: they
  // read them from the configuration.
  std::int64_t ControllerPeriodTicks() const { return FControllerPeriod; }

  // Calls OnLog with "[" + Name + "] " + text.
  void Log(const std::string& text);
  TLogEvent OnLog;

protected:
  // Names the description's sections: "Robot" here, "Opponent" for the opponent.
  virtual std::string DescriptionPrefix() const { return "Robot"; }

private:
  void CheckMotorSpeed(float speed, float ordered, std::string_view motor) const;
  void AddSensor(const TSensorConfig& config, int index, const std::string& folder);
  void ConfigureController(const TControllerConfig& config);
  void DescribeSensorPlugins();
  // Draws the refresh phase of each sensor with a period (nothing without one) and forgets the
  // readings held.
  void StartSensorSchedule();
  // With some sensor's period: the values held go into the sample, the sensors due into FDue.
  void HoldPeriodicSensors(TSensorSample& sample, std::int64_t now);
  // Takes note of the values the sensors due have just measured.
  void KeepRefreshed(TSensorSample& sample, std::int64_t now);
  void InitializeSensorPlugins(const std::string& text);
  // The current sample, sized to the sensor count, every value 0.
  void ClearSample();

  float FAccelMax = 0.0f;
  float FWheelDistance = 0.0f;
  float FAxleX = 0.0f;
  float FMotorDeadband = 0.0f;
  TOdometryState FOdometry;
  TOdometryModel FOdometryModel;
  // Travel the encoders counted since the odometry started, and the speeds (units/s) ordered at
  // the last step, which slip compares with.
  double FCountedLeft = 0.0;
  double FCountedRight = 0.0;
  float FLastOrderLeft = 0.0f;
  float FLastOrderRight = 0.0f;
  // Exact encoders whose pose is the body's own (it left them at no contact yet): the odometry
  // pose is then read from the body, not kept, and FOdometry holds only the counts.
  bool FOdometryOnPose = false;
  void UpdateOdometry(float dl, float dr, float orderLeft, float orderRight, const TDrivePose& to);
  // Writes the body's pose into the odometry before the body moves other than by its wheels.
  void DetachOdometry();
  std::int64_t WallClockTicks() const;
  TSimulatorObject* FCollidedWith = nullptr;
  bool FInCollision = false;
  float FHeading = 0.0f;
  TDelayLine<TSensorSample> FInputDelayLine;
  float FLeftSpeed = 0.0f;
  float FRightSpeed = 0.0f;
  TDetectableObjects FDetectableObjects;
  TDelayLine<TMotorOrders> FOutputDelayLine;
  bool FPrepared = false;
  TPluginList FSensorPlugins;
  std::vector<std::unique_ptr<TSensor>> FSensors;
  std::unique_ptr<TSensorSample> FCurrentSample;
  float FSpeedBase = 20.0f;

  TMotorModel FMotorModel;
  TDetectableObjects FSolidObstacles;
  TSimulatorObject* FBlockedBy = nullptr;
  // Per solid obstacle: whether the pose before the move already met it (kept between steps).
  std::vector<char> FMetBefore;
  // Puts the body at the pose unless that meets a solid obstacle the present pose does not.
  void MoveAmongSolids(float x, float y, float heading);
  TSimulatorObject* NewlyMetSolid() const;
  bool FSlidingContacts = false;
  // What one straight advance made: the share of the way, and what held back the rest (with the
  // contact normal in table coordinates, pointing from the obstacle to the body).
  struct TAdvance {
    float Made = 1.0f;
    TSimulatorObject* Blocker = nullptr;
    double NormalX = 0.0;
    double NormalY = 0.0;
  };
  TAdvance AdvanceFree(float dx, float dy, float dheading);
  void Slide(float x, float y, float heading);

  // The body cube, when the scene object is one.
  TSceneCube* FBody = nullptr;
  const Clock* FClock = nullptr;
  const TSimulationClock* FSimulationClock = nullptr; // FClock when it is one
  TRandomGenerator FOwnGenerator;
  TRandomGenerator* FRandomGenerator = &FOwnGenerator;
  std::int64_t FControllerPeriod = 0;
  // Per sensor, its refresh schedule and the reading it holds (ticks of the robot's clock).
  struct TRefresh {
    std::int64_t Phase = 0;
    std::int64_t Next = 0;     // the next refresh time
    std::int64_t Measured = 0; // when the value held was measured
    float Value = 0.0f;
    bool Held = false;
  };
  std::vector<TRefresh> FRefresh;
  bool FPeriodicSensors = false; // some sensor has a period in this match
  std::vector<std::uint32_t> FDue; // the sensors that measure in this reading
  // Items that left a delay line, kept for the next step so that a step allocates nothing.
  std::unique_ptr<TSensorSample> FSpareSample;
  std::unique_ptr<TMotorOrders> FSpareOrders;
  // The detectable objects that some sensor may see in this reading, in list order, with
  // their absolute bounds: worked out once per reading for all sensors.
  std::vector<TSceneObject*> FCandidates; // the candidates' scene nodes, shown
  std::vector<TBoxLanes> FCandidateBoxes;
  void SelectCandidates();
  // The childless detectable objects (obstacles, which rarely change) keep their visibility and
  // absolute bounds in the static index, and among many of them those that may meet the sensors'
  // reach are looked up in its grid; objects with children are looked at each time. Rebuilt when
  // the list or a watched object changes.
  static constexpr std::size_t MinIndexedObjects = 64;
  void RefreshIndex();
  TDetectableObjects FIndexedObjects; // the list the index was made for
  std::unique_ptr<TStaticIndex> FIndex;
};

// The same robot in the role of the opponent; reads the "Opponent" description.
class TOpponent : public TRobot {
public:
  using TRobot::TRobot;
  std::string GetTypeName() const override { return "opponent"; }

protected:
  std::string DescriptionPrefix() const override { return "Opponent"; }
};

} // namespace zelka
