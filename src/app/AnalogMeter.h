// A round needle gauge: a 270-degree dial from Min (lower left) to Max (lower right), evenly
// spaced tick marks, a red zone from Min up to LowZone and a green zone from HighZone up to Max,
// a caption and the value as text.
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

namespace zelka {

class TAnalogMeter : public QWidget {
  Q_OBJECT

public:
  explicit TAnalogMeter(QWidget* parent = nullptr);

  double Min() const { return FMin; }
  double Max() const { return FMax; }
  // A range whose ends are equal or swapped is ignored: the gauge keeps its old range.
  void SetRange(double min, double max);

  double Value() const { return FValue; }
  // Any value is kept and shown as text; the needle stops at the ends of the dial.
  void SetValue(double value);

  int TickCount() const { return FTickCount; }
  void SetTickCount(int count);
  int Decimals() const { return FDecimals; }
  void SetDecimals(int decimals);
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption);

  double LowZone() const { return FLowZone; }
  double HighZone() const { return FHighZone; }
  void SetZones(double low, double high);

  QColor FaceColor = Qt::black;
  QColor TickColor = Qt::white;
  QColor TextColor = Qt::white;
  QColor NeedleColor = QColor(255, 200, 0);
  QColor LowZoneColor = QColor(220, 0, 0);
  QColor HighZoneColor = QColor(0, 200, 0);

  // The value as displayed, with Decimals decimals and "." as separator.
  QString ValueText() const;
  // Needle angle in degrees, clockwise from straight up: -135 at Min, 0 mid-range, 135 at Max.
  double NeedleAngle() const { return AngleOf(FValue); }
  // Centre and radius of the dial in widget coordinates.
  QPointF DialCentre() const;
  double DialRadius() const;

  QSize sizeHint() const override { return {81, 81}; }
  QSize minimumSizeHint() const override { return {40, 40}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double AngleOf(double value) const;

  double FMin = -100.0;
  double FMax = 100.0;
  double FValue = 0.0;
  int FTickCount = 11;
  int FDecimals = 0;
  QString FCaption;
  double FLowZone = -2.0;
  double FHighZone = 2.0;
};

} // namespace zelka
