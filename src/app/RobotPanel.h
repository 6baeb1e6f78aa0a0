// The robot's side of the main window's right panel: the group " Sensors " with ten vertical
// bar meters placed as the sensors sit on the robot, each marked with its sensor index, and the
// group " Motors " with the two round motor gauges.
#pragma once

#include <vector>

class QGroupBox;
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

  // Each builder makes its group box as a child of parent and returns it.
  QGroupBox* CreateSensorsGroup(QWidget* parent);
  QGroupBox* CreateMotorsGroup(QWidget* parent);

  // Meter i shows sensor i rounded (halves to even) and held to the bar's range; sensors
  // beyond the tenth are not shown, meters without a sensor keep their value.
  void UpdateSensorMeters(const TRobot& robot);
  void ResetSensorMeters();
  // The gauges show the motor speeds in percent.
  void UpdateMotorGauges(const TRobot& robot);

  const std::vector<QProgressBar*>& Meters() const { return FMeters; } // RzMeter0 .. RzMeter9
  TAnalogMeter* LeftMotor() const { return FLeftMotor; }
  TAnalogMeter* RightMotor() const { return FRightMotor; }

private:
  std::vector<QProgressBar*> FMeters; // owned by their group box
  TAnalogMeter* FLeftMotor = nullptr;
  TAnalogMeter* FRightMotor = nullptr;
};

} // namespace zelka
