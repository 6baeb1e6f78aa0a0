#include "zelka/core/Robots.h"

#include "zelka/core/Clock.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/Terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace zelka;

namespace {

// A robot bound to the initial scene's "GLRobot" (a 40 x 40 x 40 cube), its log collected.
class RobotTest : public ::testing::Test {
protected:
  RobotTest() : FScope(FClock) {
    Robot = TSimulatorObject::Create<TRobot>(Scene.get(), Scene->FindObject("GLRobot"));
    Robot->OnLog = [this](TRobot*, const std::string& text) { LogLines.push_back(text); };
    Robot->SetDimensions(40.0f, 40.0f, 40.0f);
  }

  void AdvanceMs(double ms) { FClock.AdvanceMs(ms); }

  std::unique_ptr<TScene> Scene = CreateInitialScene();
  std::unique_ptr<TRobot> Robot;
  std::vector<std::string> LogLines;

private:
  ManualClock FClock;
  ScopedClock FScope;
};

std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERobot& error) {
    return error.what();
  }
  return "<no ERobot>";
}

// ---------------------------------------------------------------------------------------------
// Motion

struct TMoveCase {
  const char* Name;
  TRobotAttitude Start;
  float Left, Right;
  double Dt;
  float X, Y, Heading, Tolerance;
};

TEST_F(RobotTest, MoveFollowsTheDifferentialDrive) {
  const TMoveCase cases[] = {
      {"full speed ahead", {0, 0, 0}, 1.0f, 1.0f, 0.5, 10.0f, 0.0f, 0.0f, 0.0f},
      {"heading north", {0, 0, 90}, 0.5f, 0.5f, 1.0, 0.0f, 10.0f, 90.0f, 0.00001f},
      {"right wheel only", {0, 0, 0}, 0.0f, 1.0f, 1.0, 9.5885f, 2.4483f, 28.648f, 0.001f},
      // Equal and opposite speeds turn on the spot by 2 * 0.5 * 20 * 0.1 / 40 rad.
      {"on the spot", {3, -4, 10}, -0.5f, 0.5f, 0.1, 3.0f, -4.0f, 10.0f + 0.05f * 180.0f / 3.14159265f, 0.0001f},
      // A turn through 180 degrees comes out on the negative side.
      {"across 180", {0, 0, 179}, -0.34906585f, 0.34906585f, 0.1, 0.0f, 0.0f, -179.0f, 0.0001f},
      {"across -180", {0, 0, -179}, 0.34906585f, -0.34906585f, 0.1, 0.0f, 0.0f, 179.0f, 0.0001f},
      {"standing still", {5, 6, 45}, 0.0f, 0.0f, 1.0, 5.0f, 6.0f, 45.0f, 0.0001f},
  };
  for (const TMoveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Robot->SetAttitude(c.Start);
    Robot->SetLeftSpeed(c.Left);
    Robot->SetRightSpeed(c.Right);
    Robot->Move(c.Dt, 0.0);
    EXPECT_NEAR(Robot->X(), c.X, c.Tolerance);
    EXPECT_NEAR(Robot->Y(), c.Y, c.Tolerance);
    EXPECT_NEAR(Robot->Heading(), c.Heading, c.Tolerance);
  }
}

TEST_F(RobotTest, ZeroWidthNeverGivesAnUndefinedPose) {
  Robot->SetDimensions(40.0f, 40.0f, 0.0f);
  EXPECT_EQ(Robot->WheelDistance(), 0.0f);
  Robot->SetAttitude({0, 0, 90});
  Robot->SetLeftSpeed(0.2f);
  Robot->SetRightSpeed(0.6f);
  Robot->Move(1.0, 0.0);
  // Unable to turn: the centre moves by the mean travel along the heading.
  EXPECT_NEAR(Robot->X(), 0.0f, 0.00001f);
  EXPECT_NEAR(Robot->Y(), 8.0f, 0.00001f);
  EXPECT_NEAR(Robot->Heading(), 90.0f, 0.0001f);

  Robot->SetLeftSpeed(-1.0f);
  Robot->SetRightSpeed(1.0f);
  Robot->Move(1.0, 0.0);
  EXPECT_FALSE(std::isnan(Robot->X()) || std::isnan(Robot->Y()) || std::isnan(Robot->Heading()));
  EXPECT_NEAR(Robot->Y(), 8.0f, 0.00001f);
}

struct TBiasCase {
  const char* Name;
  float BiasLeft, BiasRight;
  float Radius; // signed: the centre lies to the left for a positive radius
};

TEST_F(RobotTest, MotorBiasCurvesAStraightOrderByTheExpectedRadius) {
  // Wheels at v(1 + bl) and v(1 + br) turn the body on a circle of radius
  // W/2 * (2 + bl + br) / (br - bl): here W = 40.
  const TBiasCase cases[] = {
      {"right wheel faster", -0.1f, 0.1f, 200.0f},
      {"left wheel faster", 0.05f, 0.0f, -820.0f},
      {"one wheel weak", 0.0f, -0.2f, -180.0f},
      {"equal bias goes straight", 0.1f, 0.1f, 0.0f},
  };
  for (const TBiasCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Robot->SetMotorModel({0.0, c.BiasLeft, c.BiasRight});
    Robot->SetAttitude({0, 0, 0});
    Robot->SetLeftSpeed(1.0f);
    Robot->SetRightSpeed(1.0f);
    for (int i = 0; i < 100; ++i) Robot->Move(0.05, 0.0);
    if (c.Radius == 0.0f) {
      // 100 steps of 1.1 * 20 * 0.05 along the x axis.
      EXPECT_NEAR(Robot->X(), 110.0f, 0.001f);
      EXPECT_NEAR(Robot->Y(), 0.0f, 0.00001f);
      continue;
    }
    // From (0, 0) heading east, the centre of the turn is (0, R); the body stays on that circle
    // and has turned by the travelled arc over the radius.
    const double dx = Robot->X(), dy = Robot->Y() - c.Radius;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), std::fabs(c.Radius), 0.01);
    const double arc = 100 * 20.0 * 0.05 * (2.0 + c.BiasLeft + c.BiasRight) / 2.0;
    EXPECT_NEAR(Robot->Heading(), arc / c.Radius * 180.0 / 3.14159265358979, 0.01);
  }
}

// ---------------------------------------------------------------------------------------------
// Dead band, wheel base and axle

struct TPoseCase {
  const char* Name;
  float Deadband, Wheelbase, AxleX; // a wheel base of 0 keeps the width's (40)
  float Left, Right;
  double Dt;
  float X, Y, Heading;
};

TEST_F(RobotTest, DeadBandWheelBaseAndAxleGiveHandWorkedPoses) {
  constexpr double Pi = 3.14159265358979;
  // From (0, 0) heading east, 20 units/s at speed 1. One move is an exact arc: the axle's middle
  // turns about a point R = B/2 (vr + vl) / (vr - vl) to its left at (vr - vl) / B rad/s.
  const TPoseCase cases[] = {
      {"below the dead band nothing moves", 0.2f, 0, 0, 0.1f, -0.15f, 1.0, 0.0f, 0.0f, 0.0f},
      {"at the dead band the wheels turn as ordered", 0.2f, 0, 0, 0.2f, 0.2f, 1.0, 4.0f, 0.0f, 0.0f},
      // Left stopped, right 10 units/s: R = 20, 0.25 rad.
      {"one wheel below it: an arc on the other", 0.2f, 0, 0, -0.15f, 0.5f, 1.0, 4.94808f, 0.62177f, 14.32394f},
      {"above it a turn on the spot", 0.2f, 0, 0, -0.5f, 0.5f, Pi / 2, 0.0f, 0.0f, 45.0f},
      {"a narrower wheel base turns faster", 0, 20, 0, -0.5f, 0.5f, Pi / 2, 0.0f, 0.0f, 90.0f},
      // The axle 10 ahead stays at (10, 0); the centre swings about it.
      {"axle ahead: the centre swings behind it", 0, 20, 10, -0.5f, 0.5f, Pi / 2, 10.0f, -10.0f, 90.0f},
      {"axle behind", 0, 20, -10, -0.5f, 0.5f, Pi / 2, -10.0f, 10.0f, 90.0f},
      // vl = 10, vr = 20 on B = 20: R = 30 about (0, 30), 0.5 rad/s: a quarter turn in pi s.
      {"arc", 0, 20, 0, 0.5f, 1.0f, Pi, 30.0f, 30.0f, 90.0f},
      // The axle starts at (10, 0) and turns about (10, 30) to (40, 30); the centre is 10 behind.
      {"arc with the axle ahead", 0, 20, 10, 0.5f, 1.0f, Pi, 40.0f, 20.0f, 90.0f},
      {"straight with the axle ahead", 0, 20, 10, 0.5f, 0.5f, 1.0, 10.0f, 0.0f, 0.0f},
  };
  for (const TPoseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Robot->SetMotorDeadband(c.Deadband);
    Robot->SetWheelDistance(c.Wheelbase > 0 ? c.Wheelbase : 40.0f);
    Robot->SetAxleX(c.AxleX);
    Robot->SetAttitude({0, 0, 0});
    Robot->SetLeftSpeed(c.Left);
    Robot->SetRightSpeed(c.Right);
    Robot->Move(c.Dt, 0.0);
    EXPECT_NEAR(Robot->X(), c.X, 0.0005f);
    EXPECT_NEAR(Robot->Y(), c.Y, 0.0005f);
    EXPECT_NEAR(Robot->Heading(), c.Heading, 0.0005f);
  }
}

// ---------------------------------------------------------------------------------------------
// Odometry

TEST_F(RobotTest, ExactEncodersFollowTheTruePoseThroughTurns) {
  // Segments of a path (speeds, steps of 5 ms): straight, arcs both ways, turns on the spot.
  const struct {
    float Left, Right;
    int Steps;
  } path[] = {{1, 1, 200}, {0.3f, 0.9f, 300}, {-0.6f, 0.6f, 150}, {1, 0.2f, 400}, {-0.4f, -0.8f, 200}};
  const struct {
    const char* Name;
    float Wheelbase, AxleX;
    double BiasLeft;
  } robots[] = {{"as the body", 40, 0, 0}, {"wheels apart from the body", 25, -8, 0}, {"a biased motor", 40, 0, -0.05}};
  for (const auto& r : robots) {
    SCOPED_TRACE(r.Name);
    Robot->SetWheelDistance(r.Wheelbase);
    Robot->SetAxleX(r.AxleX);
    Robot->SetMotorModel({0.0, r.BiasLeft, 0.0});
    Robot->SetAttitude({-30, 12, 170});
    for (const auto& segment : path) {
      Robot->SetLeftSpeed(segment.Left);
      Robot->SetRightSpeed(segment.Right);
      for (int i = 0; i < segment.Steps; ++i) Robot->Move(0.005, 0.0);
      EXPECT_EQ(Robot->Odometry().X, Robot->X());
      EXPECT_EQ(Robot->Odometry().Y, Robot->Y());
      EXPECT_EQ(Robot->Odometry().Heading, Robot->Heading());
    }
    EXPECT_EQ(Robot->Odometry().LeftCount, 0);
    EXPECT_EQ(Robot->Odometry().RightCount, 0);
  }
}

TEST_F(RobotTest, ExactOdometryStaysWhereTheWheelsLeftItWhenTheRobotIsMovedByHand) {
  Robot->SetAttitude({0, 0, 0});
  Robot->SetLeftSpeed(0.5f);
  Robot->SetRightSpeed(0.8f);
  for (int i = 0; i < 20; ++i) Robot->Move(0.01, 0.0);
  const TDrivePose wheels{Robot->X(), Robot->Y(), Robot->Heading()};
  // Lifted and put elsewhere without SetAttitude: the encoders saw nothing of it.
  const struct {
    const char* Name;
    float X, Y, Heading;
  } moves[] = {{"moved", 50, -20, wheels.Heading}, {"turned", 50, -20, 120}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Name);
    Robot->SetXY(move.X, move.Y);
    Robot->SetHeading(move.Heading);
    EXPECT_EQ(Robot->Odometry().X, wheels.X);
    EXPECT_EQ(Robot->Odometry().Y, wheels.Y);
    EXPECT_EQ(Robot->Odometry().Heading, wheels.Heading);
  }
  // The next step carries on from the odometry's own pose, not from the body's.
  Robot->Move(0.01, 0.0);
  const float dl = 0.5f * Robot->SpeedBase() * 0.01f, dr = 0.8f * Robot->SpeedBase() * 0.01f;
  const TDrivePose next = DriveStep(wheels, dl, dr, Robot->WheelDistance(), Robot->AxleX());
  EXPECT_EQ(Robot->Odometry().X, next.X);
  EXPECT_EQ(Robot->Odometry().Y, next.Y);
  EXPECT_EQ(Robot->Odometry().Heading, next.Heading);
  EXPECT_NE(Robot->Odometry().X, Robot->X());
}

struct TCountCase {
  const char* Name;
  double Resolution;
  float Left, Right;
  int Steps; // of 0.25 s: speed 1 is 5 units a step
  std::int64_t LeftCount, RightCount;
};

TEST_F(RobotTest, EncoderCountsAreTheTravelTimesTheResolution) {
  const TCountCase cases[] = {
      {"straight", 10, 0.5f, 0.5f, 8, 200, 200},
      {"on the spot", 10, -0.5f, 0.5f, 8, -200, 200},
      {"an arc", 4, 0.25f, 1.0f, 4, 20, 80},
      {"part of a count is not counted", 1, 0.5f, 0.5f, 1, 2, 2},
      {"backwards counts round down", 1, -0.5f, -0.5f, 1, -3, -3},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Robot->SetOdometryModel({c.Resolution, 0.0, 0.0});
    Robot->SetAttitude({0, 0, 0});
    Robot->SetLeftSpeed(c.Left);
    Robot->SetRightSpeed(c.Right);
    for (int i = 0; i < c.Steps; ++i) Robot->Move(0.25, 0.0);
    EXPECT_EQ(Robot->Odometry().LeftCount, c.LeftCount);
    EXPECT_EQ(Robot->Odometry().RightCount, c.RightCount);
    // The pose is what whole counts tell.
    const TDrivePose told =
        DriveStep({0, 0, 0}, static_cast<float>(c.LeftCount / c.Resolution),
                  static_cast<float>(c.RightCount / c.Resolution), 40.0f, 0.0f);
    EXPECT_NEAR(Robot->Odometry().X, told.X, 0.001f);
    EXPECT_NEAR(Robot->Odometry().Y, told.Y, 0.001f);
    EXPECT_NEAR(Robot->Odometry().Heading, told.Heading, 0.01f);
  }
  // Putting the robot down starts the odometry again there.
  Robot->SetAttitude({5, 6, 7});
  EXPECT_EQ(Robot->Odometry().X, 5.0f);
  EXPECT_EQ(Robot->Odometry().Heading, 7.0f);
  EXPECT_EQ(Robot->Odometry().LeftCount, 0);
}

TEST_F(RobotTest, SlipCountsTheSpeedChangesAsExtraTravel) {
  // slip 0.05 s: a change of 20 units/s (0 to full speed) counts 1 unit more on that wheel, in
  // the direction the wheel turns, speeding up and slowing down alike. Steps of 0.1 s (2 units).
  Robot->SetOdometryModel({0.0, 0.0, 0.05});
  const struct {
    float Left, Right;
    float TrueX, OdometryX;
    double TrueTurn, OdometryTurn; // radians on a wheel base of 40
  } straight[] = {{1, 1, 2, 3, 0, 0}, {1, 1, 4, 5, 0, 0}, {0, 0, 4, 6, 0, 0}},
    spin[] = {{-1, 1, 0, 0, 4.0 / 40, 6.0 / 40}, {-1, 1, 0, 0, 8.0 / 40, 10.0 / 40}, {0, 0, 0, 0, 8.0 / 40, 12.0 / 40}};
  for (const auto* steps : {straight, spin}) {
    Robot->SetLeftSpeed(0);
    Robot->SetRightSpeed(0);
    Robot->SetAttitude({0, 0, 0});
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << (steps == straight ? "straight" : "on the spot") << ", step " << i);
      Robot->SetLeftSpeed(steps[i].Left);
      Robot->SetRightSpeed(steps[i].Right);
      Robot->Move(0.1, 0.0);
      EXPECT_NEAR(Robot->X(), steps[i].TrueX, 0.0001f);
      EXPECT_NEAR(Robot->Odometry().X, steps[i].OdometryX, 0.0001f);
      EXPECT_NEAR(Robot->Heading(), steps[i].TrueTurn * 180 / 3.14159265358979, 0.0005);
      EXPECT_NEAR(Robot->Odometry().Heading, steps[i].OdometryTurn * 180 / 3.14159265358979, 0.0005);
    }
  }
}

TEST_F(RobotTest, OdometryDriftGrowsWithTheSquareRootOfTheTravel) {
  // noise 0.1: after d units each wheel's counted travel is off by a normal error of deviation
  // 0.1 sqrt(d), whatever the step length. Many straight runs at 20 units/s from one seed; the
  // counts (1000 a unit) tell each wheel's counted travel.
  constexpr double Noise = 0.1;
  constexpr int Runs = 300;
  const struct {
    double Dt;
    int Steps;
  } cases[] = {{0.05, 25}, {0.05, 100}, {0.0125, 400}};
  Robot->RandomGenerator().Seed(20261216);
  Robot->SetOdometryModel({1000.0, Noise, 0.0});
  for (const auto& c : cases) {
    const double travel = 20.0 * c.Dt * c.Steps;
    SCOPED_TRACE(::testing::Message() << travel << " units in steps of " << c.Dt << " s");
    double sum = 0, squares = 0;
    for (int run = 0; run < Runs; ++run) {
      Robot->SetAttitude({0, 0, 0});
      Robot->SetLeftSpeed(1);
      Robot->SetRightSpeed(1);
      for (int i = 0; i < c.Steps; ++i) Robot->Move(c.Dt, 0.0);
      for (const std::int64_t count : {Robot->Odometry().LeftCount, Robot->Odometry().RightCount}) {
        const double error = count / 1000.0 - travel;
        sum += error;
        squares += error * error;
      }
      EXPECT_NEAR(Robot->X(), travel, 0.001); // the robot itself went straight
    }
    const double expected = Noise * std::sqrt(travel);
    const double deviation = std::sqrt(squares / (2 * Runs));
    EXPECT_NEAR(deviation, expected, 0.12 * expected);
    EXPECT_NEAR(sum / (2 * Runs), 0.0, 4 * expected / std::sqrt(2.0 * Runs));
  }
}

// ---------------------------------------------------------------------------------------------
// Solid obstacles

class SolidObstacleTest : public RobotTest {
protected:
  TTerrain Terrain{static_cast<TScenePlane&>(*Scene->FindObject("GLGroundPlane")), &Scene->CollisionManager()};
  std::unique_ptr<TObstacle> Obstacle;

  TObstacle& Place(std::unique_ptr<TObstacle> obstacle, int x, int y) {
    Obstacle = std::move(obstacle);
    Obstacle->SetPosX(x);
    Obstacle->SetPosY(y);
    Obstacle->SetElevation(0);
    Robot->SolidObstacles() = {Obstacle.get()};
    return *Obstacle;
  }
  bool Meets() const { return TCollisionManager::Overlap(Robot->GLObject(), Obstacle->GLObject()); }
};

struct TSolidCase {
  const char* Name;
  float Heading;
  const char* Kind; // "box" (length x width, turned by Orientation) or "cylinder" (Size diameter)
  int X, Y;
  float Length, Width, Orientation;
};

TEST_F(SolidObstacleTest, ASolidObstacleStopsTheBodyAtContactFromEverySide) {
  // The 40 x 40 body starts at the origin and drives straight at 0.7 units per step.
  const TSolidCase cases[] = {
      {"east", 0.0f, "box", 40, 0, 20.0f, 100.0f, 0.0f},
      {"north", 90.0f, "box", 0, 40, 100.0f, 20.0f, 0.0f},
      {"west", 180.0f, "box", -40, 0, 20.0f, 100.0f, 0.0f},
      {"south", -90.0f, "box", 0, -40, 100.0f, 20.0f, 0.0f},
      {"at an angle", 30.0f, "box", 60, 45, 100.0f, 10.0f, -20.0f},
      {"corner first", 45.0f, "box", 0, 50, 200.0f, 10.0f, 0.0f},
      {"cylinder", 0.0f, "cylinder", 50, 5, 20.0f, 0.0f, 0.0f},
  };
  for (const TSolidCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Kind) == "box")
      Place(Terrain.AddBox(1, c.Length, 30.0f, c.Width, c.Orientation), c.X, c.Y);
    else
      Place(Terrain.AddCylinder(1, c.Length, 30.0f), c.X, c.Y);
    Robot->SetAttitude({0, 0, c.Heading});
    Robot->SetLeftSpeed(1.0f);
    Robot->SetRightSpeed(1.0f);
    ASSERT_FALSE(Meets());
    int made = 0;
    for (int i = 0; i < 200; ++i) {
      const float x = Robot->X(), y = Robot->Y();
      Robot->Move(0.035, 0.0);
      ASSERT_FALSE(Meets()) << "step " << i;
      if (Robot->BlockedBy()) {
        EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
        EXPECT_EQ(Robot->X(), x);
        EXPECT_EQ(Robot->Y(), y);
      } else {
        ++made;
      }
    }
    EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
    EXPECT_EQ(Robot->Heading(), c.Heading);
    // It got as far as whole steps allow: one more step would have met the obstacle.
    ASSERT_GT(made, 0);
    const double h = c.Heading * 3.14159265358979 / 180.0;
    const float travelled = std::hypot(Robot->X(), Robot->Y());
    EXPECT_NEAR(travelled, made * 0.7f, 0.001f * made);
    Robot->SetXY(Robot->X() + static_cast<float>(0.7 * std::cos(h)), Robot->Y() + static_cast<float>(0.7 * std::sin(h)));
    EXPECT_TRUE(Meets());
    Obstacle.reset();
  }
}

TEST_F(SolidObstacleTest, ABlockedBodyStillTurnsWhenTurningMeetsNothing) {
  // Front face 6 units from the box: an arc of 15 units forward meets it, turning by 0.25 rad
  // on the spot swings the corners out by about 4.3.
  Place(Terrain.AddBox(1, 20.0f, 30.0f, 200.0f, 0.0f), 36, 0);
  Robot->SetAttitude({0, 0, 0});
  Robot->SetLeftSpeed(0.5f);
  Robot->SetRightSpeed(1.0f);
  Robot->Move(1.0, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
  EXPECT_EQ(Robot->X(), 0.0f);
  EXPECT_EQ(Robot->Y(), 0.0f);
  EXPECT_NEAR(Robot->Heading(), 0.25 * 180.0 / 3.14159265358979, 0.0001);

  // Closer, the turn meets the box too: the body stays as it was.
  Robot->SetAttitude({3, 0, 0});
  Robot->Move(1.0, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
  EXPECT_EQ(Robot->X(), 3.0f);
  EXPECT_EQ(Robot->Heading(), 0.0f);

  // Backing away is a free move.
  Robot->SetLeftSpeed(-1.0f);
  Robot->SetRightSpeed(-1.0f);
  Robot->Move(0.1, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), nullptr);
  EXPECT_NEAR(Robot->X(), 1.0f, 0.0001f);
}

TEST_F(SolidObstacleTest, ABodyAlreadyInsideAnObstacleCanLeaveIt) {
  Place(Terrain.AddBox(1, 20.0f, 30.0f, 20.0f, 0.0f), 10, 0);
  Robot->SetAttitude({0, 0, 180});
  Robot->SetLeftSpeed(1.0f);
  Robot->SetRightSpeed(1.0f);
  ASSERT_TRUE(Meets());
  Robot->Move(0.5, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), nullptr);
  EXPECT_NEAR(Robot->X(), -10.0f, 0.0001f);

  // A hidden obstacle (a ball swallowed, an obstacle not placed) holds nothing back.
  Robot->SetAttitude({-60, 0, 0});
  Obstacle->SetVisible(false);
  Robot->Move(3.0, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), nullptr);
  EXPECT_NEAR(Robot->X(), 0.0f, 0.0001f);
}

TEST_F(SolidObstacleTest, WithSlidingContactsTheBodySlidesAlongAWall) {
  // A wall along x whose south face is at y = 50. The 40 x 40 body starts at the origin and
  // drives 60 units (speed 1, 20 units per second, 3 s) at 30 or 60 degrees to the wall, in
  // one move or in 100 steps. Its highest corner stands 20 (sin h + cos h) = 27.32 above its
  // centre at both headings, so the contact holds the centre at y = 50 - 27.32 = 22.68; the
  // travel along the wall is all made: x = 60 cos h, 51.96 at 30 degrees and 30 at 60.
  Robot->SetSlidingContacts(true);
  Place(Terrain.AddBox(1, 400.0f, 30.0f, 20.0f, 0.0f), 0, 60);
  const struct {
    float Heading;
    int Steps;
  } cases[] = {{30.0f, 1}, {30.0f, 100}, {60.0f, 1}, {60.0f, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Heading << " degrees in " << c.Steps << " steps");
    Robot->SetAttitude({0, 0, c.Heading});
    Robot->SetLeftSpeed(1.0f);
    Robot->SetRightSpeed(1.0f);
    for (int i = 0; i < c.Steps; ++i) {
      Robot->Move(3.0 / c.Steps, 0.0);
      ASSERT_FALSE(Meets()) << "step " << i;
    }
    const double h = c.Heading * 3.14159265358979 / 180.0;
    EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
    EXPECT_NEAR(Robot->X(), 60.0 * std::cos(h), 0.002);
    EXPECT_NEAR(Robot->Y(), 50.0 - 20.0 * (std::sin(h) + std::cos(h)), 0.002);
    EXPECT_EQ(Robot->Heading(), c.Heading);
  }
}

TEST_F(SolidObstacleTest, TheEncodersCountWhileAnObstacleHoldsTheBody) {
  // A wall whose west face is at x = 40 holds the 40-wide body's centre at 20; the wheels go on
  // turning for the whole 60 units, and the odometry believes them.
  Place(Terrain.AddBox(1, 20.0f, 400.0f, 20.0f, 0.0f), 50, 0);
  Robot->SetAttitude({0, 0, 0});
  Robot->SetLeftSpeed(1.0f);
  Robot->SetRightSpeed(1.0f);
  for (int i = 0; i < 60; ++i) Robot->Move(0.05, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
  EXPECT_LT(Robot->X(), 20.0f);
  EXPECT_NEAR(Robot->Odometry().X, 60.0f, 0.001f);
  EXPECT_EQ(Robot->Odometry().Y, 0.0f);
}

TEST_F(SolidObstacleTest, WithSlidingContactsATurnIsMadeUntilACornerMeetsAPost) {
  // A post of diameter 20 at (10, 35) collides as its bounding box, whose south face is at
  // y = 25. Turning left on the spot swings the body's front left corner, at 20 sqrt 2 from the
  // centre and 45 degrees, up against that face: it meets it after asin(25 / 20 sqrt 2) - 45 =
  // 17.11 degrees of the 57.3 ordered (1 rad in 200 steps). The centre does not move.
  Robot->SetSlidingContacts(true);
  Place(Terrain.AddCylinder(1, 20.0f, 30.0f), 10, 35);
  Robot->SetAttitude({0, 0, 0});
  Robot->SetLeftSpeed(-1.0f);
  Robot->SetRightSpeed(1.0f);
  for (int i = 0; i < 200; ++i) {
    Robot->Move(0.005, 0.0);
    ASSERT_FALSE(Meets()) << "step " << i;
  }
  EXPECT_EQ(Robot->BlockedBy(), Obstacle.get());
  const double contact = std::asin(25.0 / (20.0 * std::sqrt(2.0))) * 180.0 / 3.14159265358979 - 45.0;
  EXPECT_NEAR(Robot->Heading(), contact, 0.002);
  EXPECT_EQ(Robot->X(), 0.0f);
  EXPECT_EQ(Robot->Y(), 0.0f);

  // Turning back is free.
  Robot->SetLeftSpeed(1.0f);
  Robot->SetRightSpeed(-1.0f);
  Robot->Move(0.1, 0.0);
  EXPECT_EQ(Robot->BlockedBy(), nullptr);
  EXPECT_NEAR(Robot->Heading(), contact - 0.1 * 180.0 / 3.14159265358979, 0.002);
}

TEST_F(RobotTest, PoseLivesInTheSceneObject) {
  Robot->SetAttitude({12.5f, -30.0f, 45.0f});
  // Table (x, y) is scene (x, h/2, -y); the turn angle is the heading.
  const glm::vec3 position = Scene->FindObject("GLRobot")->Position();
  EXPECT_EQ(position, glm::vec3(12.5f, 20.0f, 30.0f));
  EXPECT_EQ(Robot->X(), 12.5f);
  EXPECT_EQ(Robot->Y(), -30.0f);
  EXPECT_EQ(Scene->FindObject("GLRobot")->TurnAngle(), 45.0f);
}

TEST_F(RobotTest, SetDimensionsShapesTheBodyAndMovesTheEyes) {
  Robot->SetDimensions(60.0f, 20.0f, 30.0f);
  auto* body = dynamic_cast<TSceneCube*>(Scene->FindObject("GLRobot"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->CubeWidth(), 60.0f);
  EXPECT_EQ(body->CubeHeight(), 20.0f);
  EXPECT_EQ(body->CubeDepth(), 30.0f);
  EXPECT_EQ(body->Position().y, 10.0f);
  EXPECT_EQ(Scene->FindObject("GLRightEye")->Position().x, 30.0f);
  EXPECT_EQ(Scene->FindObject("GLLeftEye")->Position().x, 30.0f);
  EXPECT_EQ(Robot->WheelDistance(), 30.0f);
  EXPECT_EQ(Robot->Height(), 20.0f);

  // The opponent's eyes carry other names and stay where they are.
  auto opponent = TSimulatorObject::Create<TOpponent>(Scene.get(), Scene->FindObject("GLOpponent"));
  const float eye = Scene->FindObject("GLSphere1")->Position().x;
  opponent->SetDimensions(80.0f, 40.0f, 40.0f);
  EXPECT_EQ(Scene->FindObject("GLSphere1")->Position().x, eye);
}

// ---------------------------------------------------------------------------------------------
// Motors

TEST_F(RobotTest, AccelerationLimitIsRelativeToTheSpeedsInForce) {
  Robot->SetAccelMax(2.0f);
  float left = 1.0f, right = -1.0f;
  Robot->LimitAcceleration(left, right, 0.1, 0.0);
  EXPECT_FLOAT_EQ(left, 0.2f);
  EXPECT_FLOAT_EQ(right, -0.2f);

  Robot->Prepare("");
  Robot->QueueMotorOrders(left, right);
  EXPECT_FLOAT_EQ(Robot->LeftSpeed(), 0.2f);

  // Within the limit, and without a limit, the orders pass unchanged.
  left = 0.3f;
  right = 0.0f;
  Robot->LimitAcceleration(left, right, 0.1, 0.0);
  EXPECT_EQ(left, 0.3f);
  EXPECT_EQ(right, 0.0f);
  Robot->SetAccelMax(0.0f);
  left = -1.0f;
  Robot->LimitAcceleration(left, right, 0.1, 0.0);
  EXPECT_EQ(left, -1.0f);
}

TEST_F(RobotTest, OutputDelayHoldsOrdersBackOnTheWallClock) {
  Robot->SetOutputDelay(100);
  Robot->Prepare("");
  Robot->QueueMotorOrders(1.0f, 1.0f);
  EXPECT_EQ(Robot->LeftSpeed(), 0.0f);
  AdvanceMs(60);
  Robot->QueueMotorOrders(0.5f, -0.5f);
  EXPECT_EQ(Robot->LeftSpeed(), 0.0f);
  AdvanceMs(40); // the first orders are 100 ms old now
  Robot->QueueMotorOrders(0.0f, 0.0f);
  EXPECT_EQ(Robot->LeftSpeed(), 1.0f);
  EXPECT_EQ(Robot->RightSpeed(), 1.0f);
  AdvanceMs(10); // the second ones are only 50 ms old
  Robot->QueueMotorOrders(0.0f, 0.0f);
  EXPECT_EQ(Robot->LeftSpeed(), 1.0f);
  AdvanceMs(50);
  Robot->QueueMotorOrders(0.0f, 0.0f);
  EXPECT_EQ(Robot->LeftSpeed(), 0.5f);
  EXPECT_EQ(Robot->RightSpeed(), -0.5f);
  EXPECT_EQ(Robot->OutputDelayLine().Count(), 3u);
}

TEST_F(RobotTest, OrdersAreDroppedWhileNotPrepared) {
  Robot->SetLeftSpeed(0.4f);
  Robot->QueueMotorOrders(1.0f, 1.0f);
  EXPECT_EQ(Robot->LeftSpeed(), 0.4f);
  EXPECT_EQ(Robot->OutputDelayLine().Count(), 0u);
  // Move still applies the speeds in force.
  Robot->SetAttitude({0, 0, 0});
  Robot->SetRightSpeed(0.4f);
  Robot->Move(1.0, 0.0);
  EXPECT_FLOAT_EQ(Robot->X(), 8.0f);
}

TEST_F(RobotTest, MotorSpeedsOutsideTheRangeAreRefused) {
  struct {
    float Speed;
    const char* Message; // empty: accepted
  } const cases[] = {
      {1.0f, ""},
      {-1.0f, ""},
      {0.0f, ""},
      {1.01f, "Invalid motor speed : 1.01 ordered for the {} motor"},
      {-1.01f, "Invalid motor speed : -1.01 ordered for the {} motor"},
      {std::numeric_limits<float>::quiet_NaN(), "Invalid motor speed : nan ordered for the {} motor"},
      {std::numeric_limits<float>::infinity(), "Invalid motor speed : inf ordered for the {} motor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Speed);
    Robot->SetLeftSpeed(0.5f);
    if (*c.Message == '\0') {
      Robot->SetLeftSpeed(c.Speed);
      Robot->SetRightSpeed(c.Speed);
      EXPECT_EQ(Robot->LeftSpeed(), c.Speed);
      EXPECT_EQ(Robot->RightSpeed(), c.Speed);
    } else {
      EXPECT_EQ(ErrorText([&] { Robot->SetLeftSpeed(c.Speed); }), fmt::format(fmt::runtime(c.Message), "left"));
      EXPECT_EQ(ErrorText([&] { Robot->SetRightSpeed(c.Speed); }), fmt::format(fmt::runtime(c.Message), "right"));
      EXPECT_EQ(Robot->LeftSpeed(), 0.5f);
    }
  }
}

TEST_F(RobotTest, OrdersAreCheckedWhenTheyComeDueLeftFirst) {
  Robot->SetOutputDelay(100);
  Robot->Prepare("");
  Robot->QueueMotorOrders(0.5f, 1.5f); // queued without a check
  AdvanceMs(100);
  EXPECT_EQ(ErrorText([&] { Robot->QueueMotorOrders(0.0f, 0.0f); }), "Invalid motor speed : 1.50 ordered for the right motor");
  // The valid left order was stored before the right one failed.
  EXPECT_EQ(Robot->LeftSpeed(), 0.5f);
  EXPECT_EQ(Robot->RightSpeed(), 0.0f);

  Robot->SetOutputDelay(0);
  EXPECT_EQ(ErrorText([&] { Robot->QueueMotorOrders(std::nanf(""), 0.25f); }),
            "Invalid motor speed : nan ordered for the left motor");
  EXPECT_EQ(Robot->LeftSpeed(), 0.5f);
  EXPECT_EQ(Robot->RightSpeed(), 0.0f);
  EXPECT_FALSE(std::isnan(Robot->X()));
}

// ---------------------------------------------------------------------------------------------
// Sensing, life cycle

TEST_F(RobotTest, SamplesPassTheInputDelay) {
  Robot->ReadSensors();
  EXPECT_FALSE(Robot->HasSample()); // not prepared: nothing measured

  Robot->SetInputDelay(50);
  Robot->Prepare("");
  Robot->ReadSensors();
  EXPECT_FALSE(Robot->HasSample());
  AdvanceMs(50);
  Robot->ReadSensors();
  ASSERT_TRUE(Robot->HasSample());
  // Without sensors a sample holds no values; meters read 0.
  EXPECT_TRUE(Robot->CurrentSample()->Values.empty());
  EXPECT_EQ(Robot->SensorValue(0), 0.0f);
  EXPECT_EQ(Robot->InputDelayLine().Count(), 1u);
}

TEST_F(RobotTest, ResetAndUnprepareClearWhatTheyShould) {
  Robot->SetOutputDelay(100);
  Robot->SetInputDelay(100);
  Robot->Prepare("");
  Robot->SetLeftSpeed(0.5f);
  Robot->QueueMotorOrders(1.0f, 1.0f);
  Robot->ReadSensors();

  Robot->Reset();
  EXPECT_EQ(Robot->OutputDelayLine().Count(), 0u);
  EXPECT_EQ(Robot->InputDelayLine().Count(), 0u);
  EXPECT_EQ(Robot->LeftSpeed(), 0.5f); // Reset leaves the speeds alone
  EXPECT_TRUE(Robot->Prepared());

  Robot->Unprepare();
  EXPECT_FALSE(Robot->Prepared());
  EXPECT_EQ(Robot->LeftSpeed(), 0.0f);
  // Unprepared, orders and samples are ignored.
  Robot->QueueMotorOrders(1.0f, 1.0f);
  Robot->ReadSensors();
  EXPECT_EQ(Robot->OutputDelayLine().Count(), 0u);
  EXPECT_EQ(Robot->InputDelayLine().Count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Collisions and log

TEST_F(RobotTest, ALastingContactIsReportedOnce) {
  auto wall = TSimulatorObject::Create<TObstacleBox>(Scene.get(), Scene->FindObject("GLNorthWall"));
  // The engine's bookkeeping around each collision check.
  const auto step = [&](bool touching) {
    Robot->ClearCollisionFlag();
    if (touching) {
      Robot->SetInCollision(true);
      if (Robot->CollidedWith() != wall.get()) Robot->SetCollidedWith(wall.get());
    }
    Robot->EndCollisionCheck();
  };
  for (int i = 0; i < 5; ++i) step(true);
  EXPECT_EQ(LogLines, std::vector<std::string>{"[Robot] collided with NorthWall"});
  EXPECT_EQ(Robot->CollidedWith(), wall.get());

  step(false);
  EXPECT_EQ(Robot->CollidedWith(), nullptr);
  EXPECT_FALSE(Robot->InCollision());
  step(true);
  EXPECT_EQ(LogLines.size(), 2u);

  Robot->Reset();
  EXPECT_EQ(Robot->CollidedWith(), nullptr);
  EXPECT_FALSE(Robot->InCollision());
}

TEST_F(RobotTest, KindWordsAndLogLines) {
  auto opponent = TSimulatorObject::Create<TOpponent>(Scene.get(), Scene->FindObject("GLOpponent"));
  std::string line;
  opponent->OnLog = [&](TRobot* sender, const std::string& text) {
    EXPECT_EQ(sender, opponent.get());
    line = text;
  };
  opponent->Log("hello");
  EXPECT_EQ(line, "[Opponent] hello");
  EXPECT_EQ(Robot->GetTypeName(), "robot");
  EXPECT_EQ(opponent->GetTypeName(), "opponent");
  // Without a handler nothing happens.
  Robot->OnLog = nullptr;
  Robot->Log("unheard");
}

TEST_F(RobotTest, DestroyingTheRobotLeavesItsBodyInTheScene) {
  Robot.reset();
  EXPECT_NE(Scene->FindObject("GLRobot"), nullptr);
}

} // namespace
