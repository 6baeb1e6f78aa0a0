// The robot's side of the main window's right panel: the group " Sensors " with ten vertical
// bar meters placed as the sensors sit on the robot, each marked with its sensor index, rows of
// further meters below them for a robot with more sensors, and the group " Motors " with the
// two round motor gauges.
#pragma once

#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;
class QWidget;

namespace zelka {

class TAnalogMeter;
class TRobot;

// A group box of the right panel: named, titled, as high as its contents.
QGroupBox* CreatePanelGroup(QWidget* parent, const char* name, const char* title);

class TRobotPanel {
public:
  static constexpr int MeterCount = 10;
  static constexpr int MeterMax = 40;
  static constexpr int ExtraMetersPerRow = 8;

  // Each builder makes its group box as a child of parent and returns it.
  QGroupBox* CreateSensorsGroup(QWidget* parent);
  QGroupBox* CreateMotorsGroup(QWidget* parent);

  // Fits the panel to a robot with count sensors: the ten placed meters of sensors the robot
  // has are live, the others greyed out and empty (absent); sensors from the eleventh on get
  // meters of their own in rows under the placed ones, the group growing to hold them.
  void SetSensorCount(int count);
  int SensorCount() const { return FSensorCount; }
  // Whether meter i stands for a sensor of the robot (false for an absent one).
  bool MeterLive(int index) const;

  // Meter i shows sensor i rounded (halves to even) and held to the bar's range; absent meters
  // stay empty.
  void UpdateSensorMeters(const TRobot& robot);
  void ResetSensorMeters();
  // The gauges show the motor speeds in percent.
  void UpdateMotorGauges(const TRobot& robot);

  // RzMeter0 .. RzMeter9, then the meters of sensors 10 and up (RzMeter10 ...).
  const std::vector<QProgressBar*>& Meters() const { return FMeters; }
  TAnalogMeter* LeftMotor() const { return FLeftMotor; }
  TAnalogMeter* RightMotor() const { return FRightMotor; }

private:
  QProgressBar* NewMeter(int index, int x, int y);
  std::vector<QProgressBar*> FMeters; // owned by their group box
  std::vector<QLabel*> FLabels;       // the meters' index labels, in the same order
  QGroupBox* FSensors = nullptr;
  int FSensorCount = MeterCount;
  TAnalogMeter* FLeftMotor = nullptr;
  TAnalogMeter* FRightMotor = nullptr;
};

} // namespace zelka
