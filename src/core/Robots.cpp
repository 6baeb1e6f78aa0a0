#include "Robots.h"
#include "Text.h"

#include "DefinitionFiles.h"
#include "Random.h"
#include "Scene.h"
#include "SensorPlugin.h"
#include "SimErrors.h"
#include "sensing/StaticIndex.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>

namespace zelka {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
constexpr float TwoPi = 2.0f * Pi;
constexpr float DegToRad = Pi / 180.0f;
constexpr float RadToDeg = 180.0f / Pi;
// Wheel travels closer than this count as equal: the robot goes straight.
constexpr float StraightTolerance = 0.00001f;

constexpr float DefaultBodySize = 40.0f;


// Halvings that find how far a blocked move gets: the body stops within 1/65536 of the move
// short of the contact.
constexpr int ContactHalvings = 16;
// Contacts one move may slide along after the first (a post by a wall).
constexpr int MaxSlides = 2;

float WrappedDegrees(float degrees) { return std::remainder(degrees, 360.0f); }

// The shape a scene object collides with, seen from above in table coordinates (x east, y
// north): its centre and its two most level half axes.
struct TPlanarShape {
  glm::dvec2 Centre{0.0};
  glm::dvec2 Axes[2];
  bool Round = false;
};

TPlanarShape PlanarShapeOf(const TSceneObject& object) {
  const TAABB box = object.GeometryBox();
  const glm::dmat4 m(object.AbsoluteMatrix());
  const glm::dvec3 half = glm::dvec3(box.Size()) * 0.5;
  const glm::dvec3 centre(m * glm::dvec4(glm::dvec3(box.Center()), 1.0));
  glm::dvec3 axes[3];
  int upright = 0;
  double steepest = -1.0;
  for (int k = 0; k < 3; ++k) {
    axes[k] = glm::dvec3(m[k]) * half[k];
    const double length = glm::length(axes[k]);
    const double steepness = length > 0.0 ? std::fabs(axes[k].y) / length : 0.0;
    if (steepness > steepest) {
      steepest = steepness;
      upright = k;
    }
  }
  TPlanarShape shape;
  shape.Centre = glm::dvec2(centre.x, -centre.z);
  for (int k = 0, n = 0; k < 3; ++k)
    if (k != upright) shape.Axes[n++] = glm::dvec2(axes[k].x, -axes[k].z);
  const TCollisionBehaviour* collision = object.Collision();
  shape.Round = collision && collision->BoundingMode() == TBoundingMode::bmEllipsoid;
  return shape;
}

// How far a shape reaches from its centre along a unit direction.
double Reach(const TPlanarShape& shape, const glm::dvec2& direction) {
  const double a = glm::dot(shape.Axes[0], direction);
  const double b = glm::dot(shape.Axes[1], direction);
  return shape.Round ? std::sqrt(a * a + b * b) : std::fabs(a) + std::fabs(b);
}

// The point of a box shape nearest to a point.
glm::dvec2 NearestPoint(const TPlanarShape& box, const glm::dvec2& point) {
  glm::dvec2 nearest = box.Centre;
  for (const glm::dvec2& axis : box.Axes) {
    const double length = glm::length(axis);
    if (!(length > 0.0)) continue;
    const glm::dvec2 unit = axis / length;
    nearest += unit * std::clamp(glm::dot(point - box.Centre, unit), -length, length);
  }
  return nearest;
}

// Direction in which two slightly overlapping shapes part soonest, pointing from the obstacle
// to the body: among the box faces' normals and, beside a round shape, the direction from its
// centre to the nearest point of the other, the one along which they overlap least.
glm::dvec2 ContactNormal(const TPlanarShape& body, const TPlanarShape& obstacle) {
  const glm::dvec2 apart = body.Centre - obstacle.Centre;
  glm::dvec2 candidates[6];
  int count = 0;
  const auto add = [&](const glm::dvec2& direction) {
    const double length = glm::length(direction);
    if (length > 0.0 && std::isfinite(length)) candidates[count++] = direction / length;
  };
  for (const TPlanarShape* shape : {&body, &obstacle})
    if (!shape->Round)
      for (const glm::dvec2& axis : shape->Axes) add(glm::dvec2(-axis.y, axis.x));
  if (obstacle.Round && !body.Round) add(NearestPoint(body, obstacle.Centre) - obstacle.Centre);
  if (body.Round && !obstacle.Round) add(body.Centre - NearestPoint(obstacle, body.Centre));
  add(apart);
  if (count == 0) return {0.0, 0.0};
  glm::dvec2 best = candidates[0];
  double least = std::numeric_limits<double>::infinity();
  for (int i = 0; i < count; ++i) {
    const double overlap =
        Reach(body, candidates[i]) + Reach(obstacle, candidates[i]) - std::fabs(glm::dot(apart, candidates[i]));
    if (overlap < least) {
      least = overlap;
      best = candidates[i];
    }
  }
  return glm::dot(apart, best) < 0.0 ? -best : best;
}

// Counts as an encoder keeps them: whole edges passed, rounded towards minus infinity, held
// within what the counter holds.
std::int64_t WholeCounts(double counts) {
  constexpr double Limit = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(std::floor(counts), -Limit, Limit));
}

// Extra travel an encoder counts when its wheel's speed changes from `before` to `now` (units/s):
// the wheel spins as it speeds up and drags as it slows down, so it turns further than the table
// lets the robot go, in the direction it turns across the change.
double SlipTravel(double slip, float before, float now) {
  const double direction = static_cast<double>(before) + now;
  if (direction == 0.0) return 0.0;
  const double change = std::fabs(static_cast<double>(now) - before);
  return direction > 0.0 ? slip * change : -slip * change;
}

} // namespace

namespace {
// DriveStep, written in line for the step of the body itself.
inline TDrivePose DriveArc(const TDrivePose& from, float dl, float dr, float wheelBase, float axleX) {
  float x = from.X;
  float y = from.Y;
  float theta = from.Heading * DegToRad;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  // The wheels carry the axle's middle; the centre follows it, axleX behind.
  if (axleX != 0.0f) {
    x = x + axleX * c;
    y = y + axleX * s;
  }

  if (std::fabs(dl - dr) < StraightTolerance) {
    if (dl != 0.0f) {
      x = x + dl * c;
      y = y + dl * s;
    }
  } else {
    const float dtheta = wheelBase > 0.0f ? (dr - dl) / wheelBase : 0.0f;
    const float radius = dtheta != 0.0f ? ((dr + dl) / 2.0f) / dtheta : 0.0f;
    if (dtheta == 0.0f || !std::isfinite(dtheta) || !std::isfinite(radius)) {
      // Without a usable wheel base the body cannot turn: it moves by the mean travel.
      const float d = (dl + dr) / 2.0f;
      x = x + d * c;
      y = y + d * s;
    } else {
      // Turn about the centre of the circle the axle's middle follows (signed radius).
      const float cx = x - radius * s;
      const float cy = y + radius * c;
      theta = theta + dtheta;
      theta = theta - std::trunc(theta / TwoPi) * TwoPi;
      if (theta > Pi)
        theta = theta - TwoPi;
      else if (theta < -Pi)
        theta = theta + TwoPi;
      x = cx + radius * std::sin(theta);
      y = cy - radius * std::cos(theta);
    }
  }
  if (axleX != 0.0f) {
    x = x - axleX * std::cos(theta);
    y = y - axleX * std::sin(theta);
  }
  return {x, y, theta * RadToDeg};
}
} // namespace

TDrivePose DriveStep(const TDrivePose& from, float dl, float dr, float wheelBase, float axleX) {
  return DriveArc(from, dl, dr, wheelBase, axleX);
}

TRobot::TRobot(TConstructToken token) : TSimulatorObject(token), FIndex(std::make_unique<TStaticIndex>()) {}

TRobot::~TRobot() {
  // Sensors first: their scene nodes hang under the body.
  FSensors.clear();
}

void TRobot::Initialize() { FBody = dynamic_cast<TSceneCube*>(&GLObject()); }

TSceneObject* TRobot::DoCreateGLObject(TScene& scene) {
  auto* cube = scene.Add<TSceneCube>(nullptr, "");
  cube->SetCubeSize(DefaultBodySize, DefaultBodySize, DefaultBodySize);
  return cube;
}

void TRobot::SetPosition(const glm::vec3& position) {
  DetachOdometry();
  TSimulatorObject::SetPosition(glm::vec3(position.x, position.y + Height() / 2.0f, position.z));
}

float TRobot::Height() const { return FBody ? FBody->CubeHeight() : 0.0f; }

// ---------------------------------------------------------------------------------------------
// Pose and motion

void TRobot::SetXY(float x, float y) { SetPosition(glm::vec3(x, 0.0f, -y)); }

void TRobot::SetHeading(float degrees) {
  DetachOdometry();
  FHeading = degrees;
  GLObject().SetTurnAngle(degrees);
}

void TRobot::SetAttitude(const TRobotAttitude& attitude) {
  SetXY(attitude.X, attitude.Y);
  SetHeading(attitude.Heading);
  ResetOdometry();
}

void TRobot::SetDimensions(float length, float height, float width) {
  TSceneObject& body = GLObject();
  body.BeginUpdate();
  struct TEndUpdate {
    TSceneObject& Body;
    ~TEndUpdate() { Body.EndUpdate(); }
  } endUpdate{body};

  if (FBody) FBody->SetCubeSize(length, height, width);
  // The eyes stay on the front face.
  for (int i = 0; i < body.Count(); ++i) {
    TSceneObject* child = body.Child(i);
    if (child->Name() == "GLRightEye" || child->Name() == "GLLeftEye") child->SetX(length / 2.0f);
  }
  body.SetY(height / 2.0f);
  FWheelDistance = width;
}

void TRobot::Move(double dt, double /*time*/) {
  const float step = static_cast<float>(dt);
  float left = FLeftSpeed;
  float right = FRightSpeed;
  // Orders too weak to overcome the motors' friction turn nothing.
  if (FMotorDeadband > 0.0f) {
    if (std::fabs(left) < FMotorDeadband) left = 0.0f;
    if (std::fabs(right) < FMotorDeadband) right = 0.0f;
  }
  const float orderLeft = left, orderRight = right;
  if (FMotorModel.Active()) FMotorModel.Apply(RandomGenerator(), left, right);
  const float dl = left * FSpeedBase * step;
  const float dr = right * FSpeedBase * step;
  const TDrivePose to = DriveArc({X(), Y(), FHeading}, dl, dr, FWheelDistance, FAxleX);
  // Exact encoders on the body's pose go where the wheels take the body: nothing to count.
  const bool onPose = FOdometryOnPose;
  if (!onPose) UpdateOdometry(dl, dr, orderLeft, orderRight, to);
  if (onPose && FSolidObstacles.empty()) {
    FOdometryOnPose = false;
    SetXY(to.X, to.Y);
    SetHeading(to.Heading);
    FOdometryOnPose = true;
    return;
  }
  FOdometryOnPose = false;
  if (!FSolidObstacles.empty()) {
    MoveAmongSolids(to.X, to.Y, to.Heading);
    if (onPose && !(X() == to.X && Y() == to.Y && FHeading == to.Heading)) {
      // A contact held the body back: from here on the odometry keeps its own pose.
      FOdometry.X = to.X;
      FOdometry.Y = to.Y;
      FOdometry.Heading = to.Heading;
      return;
    }
    FOdometryOnPose = onPose;
    return;
  }
  SetXY(to.X, to.Y);
  SetHeading(to.Heading);
  FOdometryOnPose = onPose;
}

void TRobot::DetachOdometry() {
  if (!FOdometryOnPose) return;
  FOdometryOnPose = false;
  FOdometry.X = X();
  FOdometry.Y = Y();
  FOdometry.Heading = FHeading;
}

void TRobot::SetOdometryModel(const TOdometryModel& model) {
  DetachOdometry();
  FOdometryModel = model;
  FOdometryModel.Sanitize();
}

void TRobot::UpdateOdometry(float dl, float dr, float orderLeft, float orderRight, const TDrivePose& to) {
  if (FOdometryModel.Exact()) {
    // Encoders that count the exact travel follow the true pose until a contact parts them.
    const bool inStep = FOdometry.X == X() && FOdometry.Y == Y() && FOdometry.Heading == FHeading;
    const TDrivePose pose =
        inStep ? to
               : DriveStep({FOdometry.X, FOdometry.Y, FOdometry.Heading}, dl, dr, FWheelDistance, FAxleX);
    FOdometry.X = pose.X;
    FOdometry.Y = pose.Y;
    FOdometry.Heading = pose.Heading;
    return;
  }
  double countedLeft = dl, countedRight = dr;
  if (FOdometryModel.Slip > 0.0) {
    const float speedLeft = orderLeft * FSpeedBase, speedRight = orderRight * FSpeedBase;
    countedLeft += SlipTravel(FOdometryModel.Slip, FLastOrderLeft, speedLeft);
    countedRight += SlipTravel(FOdometryModel.Slip, FLastOrderRight, speedRight);
    FLastOrderLeft = speedLeft;
    FLastOrderRight = speedRight;
  }
  if (FOdometryModel.Noise > 0.0) {
    // Two draws at every step, left then right, whatever the wheels did.
    countedLeft += FOdometryModel.Noise * std::sqrt(std::fabs(static_cast<double>(dl))) * GaussianDraw(RandomGenerator());
    countedRight += FOdometryModel.Noise * std::sqrt(std::fabs(static_cast<double>(dr))) * GaussianDraw(RandomGenerator());
  }
  if (FOdometryModel.Resolution > 0.0) {
    // The pose only learns what the counts tell: whole counts since the last step.
    const auto count = [&](double& total, double travel, std::int64_t& counts) {
      total += travel;
      const std::int64_t now = WholeCounts(total * FOdometryModel.Resolution);
      const double made = static_cast<double>(now - counts) / FOdometryModel.Resolution;
      counts = now;
      return made;
    };
    countedLeft = count(FCountedLeft, countedLeft, FOdometry.LeftCount);
    countedRight = count(FCountedRight, countedRight, FOdometry.RightCount);
  }
  const TDrivePose pose = DriveStep({FOdometry.X, FOdometry.Y, FOdometry.Heading}, static_cast<float>(countedLeft),
                                    static_cast<float>(countedRight), FWheelDistance, FAxleX);
  FOdometry.X = pose.X;
  FOdometry.Y = pose.Y;
  FOdometry.Heading = pose.Heading;
}

void TRobot::ResetOdometry() {
  FOdometry = TOdometryState{X(), Y(), FHeading, 0, 0};
  FOdometryOnPose = FOdometryModel.Exact();
  FCountedLeft = 0.0;
  FCountedRight = 0.0;
  // A robot put down with its motors running does not slip for it.
  FLastOrderLeft = FLeftSpeed * FSpeedBase;
  FLastOrderRight = FRightSpeed * FSpeedBase;
}

void TRobot::MoveAmongSolids(float x, float y, float heading) {
  // An obstacle the body already meets (a start pose inside it) does not hold it back, so
  // that it can leave.
  const TSceneObject& body = GLObject();
  FMetBefore.resize(FSolidObstacles.size());
  for (std::size_t i = 0; i < FSolidObstacles.size(); ++i)
    FMetBefore[i] = FSolidObstacles[i] && TCollisionManager::Overlap(body, FSolidObstacles[i]->GLObject());
  const float fromX = X(), fromY = Y(), fromHeading = FHeading;
  SetXY(x, y);
  SetHeading(heading);
  FBlockedBy = NewlyMetSolid();
  if (!FBlockedBy) return;
  if (FSlidingContacts) {
    SetXY(fromX, fromY);
    SetHeading(fromHeading);
    Slide(x, y, heading);
    return;
  }
  // Refused: turning on the spot is still allowed when that meets nothing new.
  SetXY(fromX, fromY);
  if (NewlyMetSolid()) SetHeading(fromHeading);
}

TRobot::TAdvance TRobot::AdvanceFree(float dx, float dy, float dheading) {
  const float x = X(), y = Y(), heading = FHeading;
  const auto place = [&](float share) {
    if (share == 0.0f) {
      SetXY(x, y);
      SetHeading(heading);
      return;
    }
    SetXY(x + share * dx, y + share * dy);
    SetHeading(WrappedDegrees(heading + share * dheading));
  };
  TAdvance advance;
  place(1.0f);
  advance.Blocker = NewlyMetSolid();
  if (!advance.Blocker) return advance;
  // Every pose kept was tested free; the contact normal is read just past the contact.
  float free = 0.0f, blocked = 1.0f;
  for (int i = 0; i < ContactHalvings; ++i) {
    const float middle = 0.5f * (free + blocked);
    place(middle);
    if (TSimulatorObject* met = NewlyMetSolid()) {
      blocked = middle;
      advance.Blocker = met;
    } else {
      free = middle;
    }
  }
  place(blocked);
  const glm::dvec2 normal = ContactNormal(PlanarShapeOf(GLObject()), PlanarShapeOf(advance.Blocker->GLObject()));
  advance.NormalX = normal.x;
  advance.NormalY = normal.y;
  place(free);
  advance.Made = free;
  return advance;
}

void TRobot::Slide(float x, float y, float heading) {
  const float dx = x - X(), dy = y - Y();
  const float dheading = WrappedDegrees(heading - FHeading);
  TAdvance advance = AdvanceFree(dx, dy, dheading);
  float restX = (1.0f - advance.Made) * dx;
  float restY = (1.0f - advance.Made) * dy;
  const float restHeading = (1.0f - advance.Made) * dheading;
  // The travel into the obstacle is dropped and the rest is made along it.
  for (int i = 0; i < MaxSlides && advance.Blocker && (restX != 0.0f || restY != 0.0f); ++i) {
    const double into = restX * advance.NormalX + restY * advance.NormalY;
    if (into < 0.0) {
      restX = static_cast<float>(restX - into * advance.NormalX);
      restY = static_cast<float>(restY - into * advance.NormalY);
    }
    advance = AdvanceFree(restX, restY, 0.0f);
    restX *= 1.0f - advance.Made;
    restY *= 1.0f - advance.Made;
  }
  // The turn goes on as far as no corner meets anything new.
  if (restHeading != 0.0f) AdvanceFree(0.0f, 0.0f, restHeading);
}

TSimulatorObject* TRobot::NewlyMetSolid() const {
  const TSceneObject& body = GLObject();
  for (std::size_t i = 0; i < FSolidObstacles.size(); ++i)
    if (FSolidObstacles[i] && !FMetBefore[i] && TCollisionManager::Overlap(body, FSolidObstacles[i]->GLObject()))
      return FSolidObstacles[i];
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Motors

void TRobot::LimitAcceleration(float& left, float& right, double dt, double /*time*/) {
  if (!(FAccelMax > 0.0f)) return;
  const float limit = FAccelMax * static_cast<float>(dt);
  const auto clamp = [limit](float& order, float inForce) {
    if (order - inForce > limit)
      order = inForce + limit;
    else if (order - inForce < -limit)
      order = inForce - limit;
  };
  clamp(left, FLeftSpeed);
  clamp(right, FRightSpeed);
}

void TRobot::SetClock(const Clock* clock) {
  FClock = clock;
  FSimulationClock = dynamic_cast<const TSimulationClock*>(clock);
  // Items stamped on the former clock cannot be aged on the new one.
  FInputDelayLine.Clear();
  FOutputDelayLine.Clear();
  FCurrentSample.reset();
  FSpareSample.reset();
  FSpareOrders.reset();
}

std::int64_t TRobot::WallClockTicks() const {
  return TSimulationClock::ToTicks((FClock ? FClock->Now() : Now()) * 86'400.0);
}

void TRobot::SetMotorOrders(float left, float right) { QueueMotorOrders(left, right); }

void TRobot::QueueMotorOrders(float left, float right, float orderedLeft, float orderedRight) {
  if (!FPrepared) return;
  std::unique_ptr<TMotorOrders> orders = std::move(FSpareOrders);
  if (orders) {
    orders->Restamp();
    orders->Left = left;
    orders->Right = right;
  } else {
    orders = std::make_unique<TMotorOrders>(left, right, FClock);
  }
  orders->OrderedLeft = orderedLeft;
  orders->OrderedRight = orderedRight;
  FOutputDelayLine.Push(std::move(orders));

  std::unique_ptr<TMotorOrders> due = FOutputDelayLine.PopDelayed();
  if (!due) return;
  CheckMotorSpeed(due->Left, due->OrderedLeft, "left");
  FLeftSpeed = due->Left;
  CheckMotorSpeed(due->Right, due->OrderedRight, "right");
  FRightSpeed = due->Right;
  FSpareOrders = std::move(due);
}

void TRobot::CheckMotorSpeed(float speed, float ordered, std::string_view motor) const {
  // Written so that NaN fails too: it would otherwise pass both bounds and poison the pose.
  if (speed >= -1.0f && speed <= 1.0f) return;
  std::string text = FormatText(msg::InvalidMotorSpeed, ordered, motor);
  const bool limited = !(ordered == speed || (std::isnan(ordered) && std::isnan(speed)));
  if (limited) text += FormatText(msg::AfterAccelerationLimit, speed);
  throw ERobot(text);
}

void TRobot::SetLeftSpeed(float speed) {
  CheckMotorSpeed(speed, speed, "left");
  FLeftSpeed = speed;
}

void TRobot::SetRightSpeed(float speed) {
  CheckMotorSpeed(speed, speed, "right");
  FRightSpeed = speed;
}

// ---------------------------------------------------------------------------------------------
// Sensors

void TRobot::ReadSensors() {
  if (!FPrepared) return;
  std::unique_ptr<TSensorSample> sample = std::move(FSpareSample);
  if (sample) {
    sample->Restamp();
    sample->Values.resize(FSensors.size());
  } else {
    sample = std::make_unique<TSensorSample>(FSensors.size(), FClock);
  }
  const std::int64_t now = FSensors.empty() ? 0 : ClockTicks();
  sample->Taken = now;
  if (FPeriodicSensors) {
    HoldPeriodicSensors(*sample, now);
  } else {
    sample->Measured.clear();
    if (FDue.size() != FSensors.size()) {
      FDue.resize(FSensors.size());
      for (std::size_t i = 0; i < FDue.size(); ++i) FDue[i] = static_cast<std::uint32_t>(i);
    }
  }
  // The candidates are picked once per reading, only when some sensor measures.
  if (!FDue.empty()) SelectCandidates();
  for (const std::uint32_t i : FDue) sample->Values[i] = FSensors[i]->GetCandidatesValue(FCandidates, FCandidateBoxes);
  if (FPeriodicSensors) KeepRefreshed(*sample, now);
  FInputDelayLine.Push(std::move(sample));

  std::unique_ptr<TSensorSample> due = FInputDelayLine.PopDelayed();
  if (!due) return;
  FSpareSample = std::move(FCurrentSample);
  FCurrentSample = std::move(due);
}

namespace {
// The first refresh time phase + k * period after `now`.
std::int64_t NextRefresh(std::int64_t now, std::int64_t phase, std::int64_t period) {
  if (now < phase) return phase;
  const std::int64_t periods = (now - phase) / period + 1;
  if (periods > (std::numeric_limits<std::int64_t>::max() - phase) / period) return std::numeric_limits<std::int64_t>::max();
  return phase + periods * period;
}
} // namespace

void TRobot::HoldPeriodicSensors(TSensorSample& sample, std::int64_t now) {
  FRefresh.resize(FSensors.size());
  sample.Measured.resize(FSensors.size());
  FDue.clear();
  for (std::size_t i = 0; i < FSensors.size(); ++i) {
    const TRefresh& refresh = FRefresh[i];
    if (FSensors[i]->PeriodTicks() > 0 && refresh.Held && now < refresh.Next) {
      sample.Values[i] = refresh.Value;
      sample.Measured[i] = refresh.Measured;
    } else {
      FDue.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

void TRobot::KeepRefreshed(TSensorSample& sample, std::int64_t now) {
  for (const std::uint32_t i : FDue) {
    sample.Measured[i] = now;
    const std::int64_t period = FSensors[i]->PeriodTicks();
    TRefresh& refresh = FRefresh[i];
    if (period > 0) refresh = {refresh.Phase, NextRefresh(now, refresh.Phase, period), now, sample.Values[i], true};
  }
}

void TRobot::StartSensorSchedule() {
  FRefresh.assign(FSensors.size(), TRefresh());
  FPeriodicSensors = false;
  for (std::size_t i = 0; i < FSensors.size(); ++i) {
    const std::int64_t period = FSensors[i]->PeriodTicks();
    if (period <= 0) continue;
    FPeriodicSensors = true;
    const auto phase = static_cast<std::int64_t>(RandomGenerator().Random() * static_cast<double>(period));
    FRefresh[i].Phase = std::clamp<std::int64_t>(phase, 0, period - 1);
  }
}

std::int64_t TRobot::SensorPhase(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FRefresh.size()) return 0;
  return FRefresh[static_cast<std::size_t>(index)].Phase;
}

void TRobot::SelectCandidates() {
  // A sensor sweeps only the visible objects whose bounds meet its sensed box. The box around
  // all the sensed boxes lets one pass over the list drop the objects that no sensor can
  // reach; each sensor then tests only the few left, in the same order, so it picks the same
  // object as from the whole list. Sweeps turn only this robot's own sensor nodes, which no
  // detectable object contains, so the bounds hold for every sensor of this reading.
  TAABB reach;
  bool cull = true;
  for (const auto& sensor : FSensors) {
    const TAABB sensed = sensor->ReachBox();
    // A NaN bound meets nothing, but it would spoil the box around the others: no culling.
    if (glm::any(glm::isnan(sensed.Min)) || glm::any(glm::isnan(sensed.Max))) cull = false;
    reach.Include(sensed);
  }
  FCandidates.clear();
  FCandidateBoxes.clear();
  // Mostly the index is current: that check in line, the rebuild out of it.
  if (!FIndex->Current(GLObject().Scene().WatchedChanges()) || FIndexedObjects != FDetectableObjects) RefreshIndex();
  const TBoxLanes reachLanes = TBoxLanes::Of(reach);
  TStaticIndex& index = *FIndex;
  const auto consider = [&](std::uint32_t k) {
    TBoxLanes box;
    switch (index.State(k)) {
    case TStaticIndex::TState::isSkipped:
      return;
    case TStaticIndex::TState::isIndexed:
      box = index.Lanes(k);
      break;
    case TStaticIndex::TState::isLoose: {
      const TSceneObject& node = FIndexedObjects[k]->GLObject();
      if (!node.Visible()) return;
      box = TBoxLanes::Of(node.AbsoluteBoundingBox());
      break;
    }
    }
    if (cull && !box.Intersects(reachLanes)) return;
    FCandidates.push_back(&FIndexedObjects[k]->GLObject());
    FCandidateBoxes.push_back(box);
  };
  const auto count = static_cast<std::uint32_t>(index.Count());
  if (!cull || count < MinIndexedObjects) {
    for (std::uint32_t k = 0; k < count; ++k) {
      if (index.State(k) != TStaticIndex::TState::isIndexed) {
        consider(k);
        continue;
      }
      // The common case in line: an obstacle's cached bounds against the reach.
      const TBoxLanes& box = index.Lanes(k);
      if (cull && !box.Intersects(reachLanes)) continue;
      FCandidates.push_back(&FIndexedObjects[k]->GLObject());
      FCandidateBoxes.push_back(box);
    }
    return;
  }
  // The grid gives a superset of the objects whose bounds meet the reach, in list order.
  for (const std::uint32_t k : index.Query(reach)) consider(k);
}

void TRobot::RefreshIndex() {
  const TScene& scene = GLObject().Scene();
  // Objects with children stay loose: their bounds follow their children, whose changes nobody
  // watches. Hidden objects keep their boxes but are skipped.
  FIndexedObjects = FDetectableObjects;
  const auto describe = [this](std::size_t k, TAABB& box) {
    TSimulatorObject* object = FIndexedObjects[k];
    if (!object) return TStaticIndex::TState::isSkipped;
    TSceneObject& node = object->GLObject();
    if (node.Count() > 0) return TStaticIndex::TState::isLoose;
    node.WatchChanges();
    box = node.AbsoluteBoundingBox();
    return node.Visible() ? TStaticIndex::TState::isIndexed : TStaticIndex::TState::isSkipped;
  };
  FIndex->Rebuild(FIndexedObjects.size(), FIndexedObjects.size() >= MinIndexedObjects, describe,
                  [&scene] { return scene.WatchedChanges(); });
}

float TRobot::SensorValue(int index) const {
  if (!FCurrentSample || index < 0 || static_cast<std::size_t>(index) >= FCurrentSample->Values.size()) return 0.0f;
  return FCurrentSample->Values[static_cast<std::size_t>(index)];
}

void TRobot::ClearSample() {
  if (!FCurrentSample) return;
  // A description loaded again may have added sensors: the sample kept from an earlier match
  // must still hold a value for each of them.
  FCurrentSample->Values.resize(FSensors.size());
  FCurrentSample->ClearValues();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TRobot::Prepare(const std::string& text) {
  if (FPrepared) return;
  FSensorPlugins.LoadAll();
  DescribeSensorPlugins();
  InitializeSensorPlugins(text);
  Reset();
  StartSensorSchedule();
  FPrepared = true;
}

void TRobot::DescribeSensorPlugins() {
  if (FSensorPlugins.Count() == 0) return;
  std::string text;
  for (std::size_t i = 0; i < FSensorPlugins.Count(); ++i) {
    auto& plugin = static_cast<TSensorPlugin&>(FSensorPlugins.GetPlugin(i));
    text += plugin.GetName();
    const std::string about = plugin.GetAbout();
    if (!about.empty()) text += " (" + about + ")";
    text += "\r\nEntry points:\r\n";
    text += plugin.GetEntryPointsInfo();
    text += "\r\n";
  }
  Log("Sensor plugins used :\r\n" + std::string(text::TrimSpaceOrControl(text)));
}

void TRobot::InitializeSensorPlugins(const std::string& text) {
  for (std::size_t i = 0; i < FSensorPlugins.Count(); ++i) {
    auto& plugin = static_cast<TSensorPlugin&>(FSensorPlugins.GetPlugin(i));
    Log("Initializing plugin " + plugin.GetName());
    const std::int32_t result = plugin.Init(text);
    if (result != 0) throw Error<ERobot>(msg::SensorPluginInitCode, plugin.GetName(), result);
  }
}

void TRobot::Unprepare() {
  if (!FPrepared) return;
  FLeftSpeed = 0.0f;
  FRightSpeed = 0.0f;
  FInputDelayLine.Clear();
  FOutputDelayLine.Clear();
  ClearSample();
  FSensorPlugins.UnloadAll();
  FPrepared = false;
}

void TRobot::EnsureSample() {
  if (!FCurrentSample) FCurrentSample = std::make_unique<TSensorSample>(FSensors.size(), FClock);
}

void TRobot::Reset() {
  FBlockedBy = nullptr;
  for (TRefresh& refresh : FRefresh) refresh.Held = false;
  FInputDelayLine.Clear();
  FOutputDelayLine.Clear();
  ClearSample();
  SetCollidedWith(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Collisions and log

void TRobot::EndCollisionCheck() {
  if (!FInCollision) FCollidedWith = nullptr;
}

void TRobot::SetCollidedWith(TSimulatorObject* object) {
  FInCollision = object != nullptr;
  if (object == FCollidedWith) return;
  FCollidedWith = object;
  if (object) Log("collided with " + object->Name());
}

void TRobot::Log(const std::string& text) {
  if (OnLog) OnLog(this, "[" + Name() + "] " + text);
}

// ---------------------------------------------------------------------------------------------
// Description loading

void TRobot::LoadFromDefinition(const TDefinitionFile& file) {
  TSimulatorObject::LoadFromDefinition(file);
  Configure(ReadRobotConfig(file, DescriptionPrefix()));
}

void TRobot::Configure(const TRobotConfig& config) {
  TUpdateGuard update(*this);

  Log("- setting robot parameters");
  SetDimensions(config.Length, config.Height, config.Width);
  SetInputDelay(config.InputDelay);
  SetOutputDelay(config.OutputDelay);
  FSpeedBase = config.SpeedBase;
  FAccelMax = config.AccelMax;
  SetMotorModel(config.Motor);
  SetMotorDeadband(config.MotorDeadband);
  SetWheelDistance(config.Wheelbase > 0.0f ? config.Wheelbase : config.Width);
  SetAxleX(config.AxleX);
  SetOdometryModel(config.Odometry);

  Log("- loading sensors definition");
  FSensors.clear();
  if (config.SensorCount > MaxSensors) throw Error<ERobot>(msg::TooManySensors, config.SensorCount);
  for (std::size_t i = 0; i < config.Sensors.size(); ++i) AddSensor(config.Sensors[i], static_cast<int>(i), config.Folder);

  Log("- setting up controller");
  ConfigureController(config.Controller);
}

void TRobot::AddSensor(const TSensorConfig& config, int index, const std::string& folder) {
  std::unique_ptr<TSensor> sensor = TSensor::Create(this);
  sensor->SetIndex(index);
  {
    TUpdateGuard update(*sensor);
    sensor->SetPosition(config.Position);
    sensor->SetPitchAngle(config.Pitch);
    sensor->SetTurnAngle(config.Turn);
    sensor->SetRollAngle(config.Roll);
    sensor->SetProfile(config.Profile);
    sensor->SetFarClip(config.FarClip);
    sensor->SetFarValue(config.FarValue);
    sensor->SetNearClip(config.NearClip);
    sensor->SetNearValue(config.NearValue);
    sensor->SetAperture(config.Aperture);
    sensor->SetSweepSteps(config.SweepSteps);
    sensor->SetShowFrustum(config.ShowFrustum);
    sensor->SetNoise(config.Noise);
    sensor->SetPeriod(config.Period);
    // A malformed table reads as none given, but is said so.
    for (const std::string& dropped : config.DroppedLookups) Log(dropped);
    if (!config.Lookup.Empty()) sensor->SetLookup(config.Lookup);
  }

  if (!config.Plugin.empty()) {
    auto* plugin = static_cast<TSensorPlugin*>(FSensorPlugins.FindPlugin(config.Plugin));
    if (!plugin) {
      auto created = std::make_unique<TSensorPlugin>(config.Plugin, folder);
      plugin = created.get();
      FSensorPlugins.AddPlugin(config.Plugin, std::move(created));
    }
    sensor->SetPlugin(plugin);
  }
  FSensors.push_back(std::move(sensor));
}

void TRobot::ConfigureController(const TControllerConfig& config) {
  // Any controller keeps the period, also one that a script puts in place of the library.
  const bool periodic = std::isfinite(config.Period) && config.Period > 0.0;
  FControllerPeriod = periodic ? std::max<std::int64_t>(1, TSimulationClock::ToTicks(config.Period / 1000.0)) : 0;
}

} // namespace zelka
