/*
 * Builds the widgets that show a robot's sensor readings as bars and its motor speeds as round
 * gauges, and moves the readings into them. The two builder methods come first: SetSensorCount
 * sizes and fills the box made by CreateSensorsGroup, and UpdateMotorGauges writes to the gauges
 * made by CreateMotorsGroup. FMeters and FLabels grow and shrink together, and a position in them
 * is the sensor index. FSensorCount, set by SetSensorCount, decides which bars are live, and
 * UpdateSensorMeters writes to those alone.
 */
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

// The fixed vertical policy holds the box at the height its contents ask for, so spare room in the
// panel goes elsewhere. The name and title are read as Latin-1.
QGroupBox* CreatePanelGroup(QWidget* parent, const char* name, const char* title) {
  auto* box = new QGroupBox(QString::fromLatin1(title), parent);
  box->setObjectName(QLatin1String(name));
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return box;
}

namespace {

// The lowest placed bars start at y 144; 55 for the bar and 9 for the label end at 208, which is
// where SetSensorCount starts the first extra row (PlacedHeight - 8).
constexpr int PlacedHeight = 216;   // the group's height with the ten placed meters
constexpr int MeterWidth = 17;
constexpr int MeterHeight = 55;
// 55 + 9 + 8 = 72.
constexpr int ExtraRowHeight = 72;  // a bar, its index label and a gap
// Eight columns from x 14 end at 14 + 7 * 26 + 17 = 213.
constexpr int ExtraColumnWidth = 26;

const QString LiveStyle = QStringLiteral("QProgressBar { border: 1px solid gray; background: black; }"
                                         "QProgressBar::chunk { background: aqua; margin: 0px; }");
const QString AbsentStyle = QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: #d0d0d0; }"
                                           "QProgressBar::chunk { background: transparent; }");

} // namespace

// Appends one bar and one label, so the two vectors stay equally long. Callers pass the current
// size of FMeters as index, which keeps position and sensor number the same. Both widgets are
// children of FSensors.
QProgressBar* TRobotPanel::NewMeter(int index, int x, int y) {
  auto* meter = new QProgressBar(FSensors);
  meter->setObjectName(QStringLiteral("RzMeter%1").arg(index));
  meter->setOrientation(Qt::Vertical);
  meter->setRange(0, MeterMax);
  meter->setValue(0);
  meter->setTextVisible(false);
  meter->setGeometry(x, y, MeterWidth, MeterHeight);
  meter->setStyleSheet(LiveStyle);
  meter->setToolTip(QStringLiteral("Sensor %1").arg(index));
  FMeters.push_back(meter);
  // The sensor index under the bar, small enough for the gap between two rows of bars.
  auto* label = new QLabel(QString::number(index), FSensors);
  label->setObjectName(QStringLiteral("lblMeter%1").arg(index));
  QFont font = label->font();
  font.setPixelSize(8);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // The label is 9 high: the row at y 80 has its bars end at 135 and its labels at 144, exactly
  // where the front row begins.
  label->setGeometry(x, y + MeterHeight, MeterWidth, 9);
  FLabels.push_back(label);
  return meter;
}

QGroupBox* TRobotPanel::CreateSensorsGroup(QWidget* parent) {
  FSensors = CreatePanelGroup(parent, "grpSensors", " Sensors ");
  // The bars are placed by coordinates without a layout, so the box cannot work out its height
  // from them.
  FSensors->setFixedHeight(PlacedHeight); // the bars and their index labels
  // Placed as on the robot: two side sensors up front, four ahead, four at the back.
  static const QPoint places[MeterCount] = {{50, 144}, {74, 144}, {146, 144}, {170, 144}, {74, 80},
                                            {98, 80},  {122, 80}, {146, 80},  {50, 24},  {170, 24}};
  for (int i = 0; i < MeterCount; ++i) NewMeter(i, places[i].x(), places[i].y());
  return FSensors;
}

bool TRobotPanel::MeterLive(int index) const { return index >= 0 && index < FSensorCount; }

// Example: 13 sensors want 13 bars, the three extra ones fill one row and the height becomes 216 +
// 72 = 288. With 6 sensors the ten placed bars stay and 6 to 9 turn absent. A negative count is
// taken as 0.
void TRobotPanel::SetSensorCount(int count) {
  FSensorCount = std::max(count, 0);
  // Meters beyond the ten placed ones follow the robot's count exactly.
  const auto wanted = static_cast<std::size_t>(std::max(FSensorCount, MeterCount));
  // Removal is from the back, and wanted is at least MeterCount, so the placed bars survive.
  // Deleting a child widget also takes it off its parent's list.
  while (FMeters.size() > wanted) {
    delete FMeters.back();
    delete FLabels.back();
    FMeters.pop_back();
    FLabels.pop_back();
  }
  while (FMeters.size() < wanted) {
    const int extra = static_cast<int>(FMeters.size()) - MeterCount;
    // Sensor 19 is extra 9: column 1, row 1, so x = 14 + 26 = 40 and y = 208 + 72 = 280.
    QProgressBar* meter = NewMeter(static_cast<int>(FMeters.size()), 14 + extra % ExtraMetersPerRow * ExtraColumnWidth,
                                   PlacedHeight - 8 + extra / ExtraMetersPerRow * ExtraRowHeight);
    // A child added to a parent already on screen stays hidden until shown.
    meter->show();
    FLabels.back()->show();
  }
  // Division rounded up: 8 extra bars need one row, 9 need two.
  const int extraRows = (static_cast<int>(wanted) - MeterCount + ExtraMetersPerRow - 1) / ExtraMetersPerRow;
  FSensors->setFixedHeight(PlacedHeight + extraRows * ExtraRowHeight);
  for (std::size_t i = 0; i < FMeters.size(); ++i) {
    const bool live = MeterLive(static_cast<int>(i));
    QProgressBar* meter = FMeters[i];
    meter->setEnabled(live);
    meter->setStyleSheet(live ? LiveStyle : AbsentStyle);
    // Clears the readings left from the robot shown before.
    meter->setValue(0);
    meter->setToolTip(live ? QStringLiteral("Sensor %1").arg(i) : QStringLiteral("Sensor %1: the robot has none").arg(i));
    FLabels[i]->setEnabled(live);
  }
}

QGroupBox* TRobotPanel::CreateMotorsGroup(QWidget* parent) {
  QGroupBox* motors = CreatePanelGroup(parent, "grpMotors", " Motors ");
  auto* grid = new QGridLayout(motors);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setVerticalSpacing(0);
  // Takes the member pointer by reference, so each call also fills FLeftMotor or FRightMotor.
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
  // The robot may have more or fewer sensors than the panel was last fitted to, so the smallest of
  // the three counts bounds the loop.
  const int count = std::min({robot.SensorCount(), FSensorCount, static_cast<int>(FMeters.size())});
  for (int i = 0; i < count; ++i) {
    const int value = RoundToInt(robot.SensorValue(i));
    // QProgressBar ignores a value outside its range, so without the clamp a reading of 55 would
    // leave the old bar standing instead of a full one.
    FMeters[static_cast<std::size_t>(i)]->setValue(std::clamp(value, 0, MeterMax));
  }
}

void TRobotPanel::ResetSensorMeters() {
  for (QProgressBar* meter : FMeters) meter->setValue(0);
}

void TRobotPanel::UpdateMotorGauges(const TRobot& robot) {
  // A speed of 0.5 shows as 50.
  FLeftMotor->SetValue(robot.LeftSpeed() * 100.0);
  FRightMotor->SetValue(robot.RightSpeed() * 100.0);
}

} // namespace zelka
