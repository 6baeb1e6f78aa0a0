#include "RobotPanel.h"

#include "AnalogMeter.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Terrain.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace zelka {

QGroupBox* CreatePanelGroup(QWidget* parent, const char* name, const char* title) {
  auto* box = new QGroupBox(QString::fromLatin1(title), parent);
  box->setObjectName(QLatin1String(name));
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return box;
}

QGroupBox* TRobotPanel::CreateSensorsGroup(QWidget* parent) {
  QGroupBox* sensors = CreatePanelGroup(parent, "grpSensors", " Sensors ");
  sensors->setFixedHeight(216); // the bars and their index labels
  // Placed as on the robot: two side sensors up front, four ahead, four at the back.
  static const QPoint places[MeterCount] = {{50, 144}, {74, 144}, {146, 144}, {170, 144}, {74, 80},
                                            {98, 80},  {122, 80}, {146, 80},  {50, 24},  {170, 24}};
  for (int i = 0; i < MeterCount; ++i) {
    auto* meter = new QProgressBar(sensors);
    meter->setObjectName(QStringLiteral("RzMeter%1").arg(i));
    meter->setOrientation(Qt::Vertical);
    meter->setRange(0, MeterMax);
    meter->setValue(0);
    meter->setTextVisible(false);
    meter->setGeometry(places[i].x(), places[i].y(), 17, 55);
    meter->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid gray; background: black; }"
                                        "QProgressBar::chunk { background: aqua; margin: 0px; }"));
    meter->setToolTip(QStringLiteral("Sensor %1").arg(i));
    FMeters.push_back(meter);
    // The sensor index under the bar, small enough for the gap between two rows of bars.
    auto* index = new QLabel(QString::number(i), sensors);
    index->setObjectName(QStringLiteral("lblMeter%1").arg(i));
    QFont font = index->font();
    font.setPixelSize(8);
    index->setFont(font);
    index->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    index->setGeometry(places[i].x(), places[i].y() + 55, 17, 9);
  }
  return sensors;
}

QGroupBox* TRobotPanel::CreateMotorsGroup(QWidget* parent) {
  QGroupBox* motors = CreatePanelGroup(parent, "grpMotors", " Motors ");
  auto* grid = new QGridLayout(motors);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setVerticalSpacing(0);
  auto gauge = [&](TAnalogMeter*& meter, const char* name, const char* caption, int column) {
    meter = new TAnalogMeter(motors);
    meter->setObjectName(QLatin1String(name));
    meter->setFixedSize(81, 81);
    meter->SetRange(-100, 100);
    meter->SetTickCount(11);
    meter->SetDecimals(0);
    meter->SetZones(-2, 2);
    auto* label = new QLabel(QString::fromLatin1(caption), motors);
    label->setAlignment(Qt::AlignCenter);
    grid->addWidget(meter, 0, column, Qt::AlignCenter);
    grid->addWidget(label, 1, column, Qt::AlignCenter);
  };
  gauge(FLeftMotor, "mtrLeftMotor", "left", 0);
  gauge(FRightMotor, "mtrRightMotor", "right", 1);
  return motors;
}

void TRobotPanel::UpdateSensorMeters(const TRobot& robot) {
  const int count = std::min(robot.SensorCount(), static_cast<int>(FMeters.size()));
  for (int i = 0; i < count; ++i) {
    const int value = RoundToInt(robot.SensorValue(i));
    FMeters[static_cast<std::size_t>(i)]->setValue(std::clamp(value, 0, MeterMax));
  }
}

void TRobotPanel::ResetSensorMeters() {
  for (QProgressBar* meter : FMeters) meter->setValue(0);
}

void TRobotPanel::UpdateMotorGauges(const TRobot& robot) {
  FLeftMotor->SetValue(robot.LeftSpeed() * 100.0);
  FRightMotor->SetValue(robot.RightSpeed() * 100.0);
}

} // namespace zelka
