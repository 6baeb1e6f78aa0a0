/*
 * Draws a round gauge with QPainter from a stored value, range, zones and caption. The setters
 * only store what they are given and request a repaint, so all geometry is worked out afresh in
 * paintEvent. There a value becomes an angle through AngleOf and an angle becomes a point through
 * Polar. Sizes follow from DialRadius, with lower limits that keep small gauges drawable.
 */
#include "AnalogMeter.h"

#include <QPainter>
#include <QPainterPath>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zelka {

namespace {
constexpr double SweepHalf = 135.0; // the dial spans -135 .. 135 degrees around straight up

// A point at `radius` from `centre` in the direction `angle` (degrees, clockwise from up).
QPointF Polar(QPointF centre, double radius, double angle) {
  const double a = angle * M_PI / 180.0;
  return {centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a)};
}
} // namespace

TAnalogMeter::TAnalogMeter(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  resize(81, 81);
}

void TAnalogMeter::SetRange(double min, double max) {
  // The negated test also refuses a NaN end. AngleOf divides by FMax - FMin and relies on this
  // difference being above zero.
  if (!(min < max)) return;
  FMin = min;
  FMax = max;
  update();
}

void TAnalogMeter::SetValue(double value) {
  if (value == FValue) return;
  FValue = value;
  update();
}

void TAnalogMeter::SetTickCount(int count) {
  FTickCount = std::max(count, 0);
  update();
}

void TAnalogMeter::SetDecimals(int decimals) {
  FDecimals = std::clamp(decimals, 0, 6);
  update();
}

void TAnalogMeter::SetCaption(const QString& caption) {
  FCaption = caption;
  update();
}

void TAnalogMeter::SetZones(double low, double high) {
  FLowZone = low;
  FHighZone = high;
  update();
}

QString TAnalogMeter::ValueText() const {
  if (!std::isfinite(FValue)) return QStringLiteral("---");
  const double scale = std::pow(10.0, FDecimals);
  double shown = std::nearbyint(FValue * scale) / scale;
  // With 0 decimals, -0.4 rounds to -0.0, which compares equal to 0.0 and is replaced by it.
  if (shown == 0.0) shown = 0.0; // no "-0"
  return QString::fromStdString(fmt::format("{:.{}f}", shown, FDecimals));
}

double TAnalogMeter::AngleOf(double value) const {
  // std::clamp would let a NaN through to the drawing code, so the needle rests at Min instead.
  if (std::isnan(value)) value = FMin;
  // On a range of -100 .. 100 the value 50 gives the fraction 0.75 and so 67.5 degrees.
  const double fraction = std::clamp((value - FMin) / (FMax - FMin), 0.0, 1.0);
  return -SweepHalf + fraction * 2.0 * SweepHalf;
}

QPointF TAnalogMeter::DialCentre() const { return {width() / 2.0, height() / 2.0}; }

double TAnalogMeter::DialRadius() const { return std::max(std::min(width(), height()) / 2.0 - 2.0, 1.0); }

void TAnalogMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = DialCentre();
  const double r = DialRadius();

  // Face.
  p.setPen(QPen(TickColor, 1.0));
  p.setBrush(FaceColor);
  p.drawEllipse(c, r, r);

  // Zones, as bands just inside the rim. Qt arcs start at 3 o'clock and turn counter-clockwise.
  const double band = std::max(r * 0.12, 2.0);
  const QRectF bandRect(c.x() - (r - band), c.y() - (r - band), 2 * (r - band), 2 * (r - band));
  auto drawZone = [&](double from, double to, const QColor& colour) {
    from = std::clamp(from, FMin, FMax);
    to = std::clamp(to, FMin, FMax);
    if (!(from < to)) return;
    const double a1 = AngleOf(from), a2 = AngleOf(to);
    p.setPen(QPen(colour, band, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts in sixteenths of a degree, and a negative span runs clockwise. The default red
    // zone, -100 .. -2, covers -135 .. -2.7 degrees: start 225 * 16 = 3600, span -2117.
    p.drawArc(bandRect, static_cast<int>(std::lround((90.0 - a1) * 16)), static_cast<int>(std::lround(-(a2 - a1) * 16)));
  };
  drawZone(FMin, FLowZone, LowZoneColor);
  drawZone(FHighZone, FMax, HighZoneColor);

  // Ticks.
  p.setPen(QPen(TickColor, std::max(r / 40.0, 1.0)));
  for (int i = 0; i < FTickCount; ++i) {
    // A single tick goes to the middle of the dial, which also avoids dividing by zero; 11 ticks
    // stand 27 degrees apart.
    const double fraction = FTickCount > 1 ? static_cast<double>(i) / (FTickCount - 1) : 0.5;
    const double a = -SweepHalf + fraction * 2.0 * SweepHalf;
    p.drawLine(Polar(c, r * 0.70, a), Polar(c, r * 0.97, a));
  }

  // Caption and value.
  QFont font = this->font();
  font.setPixelSize(std::max(static_cast<int>(r * 0.26), 7));
  p.setFont(font);
  p.setPen(TextColor);
  const QRectF captionRect(c.x() - r, c.y() + r * 0.15, 2 * r, r * 0.35);
  p.drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop, FCaption);
  const QRectF valueRect(c.x() - r * 0.6, c.y() + r * 0.55, 1.2 * r, r * 0.4);
  p.drawText(valueRect, Qt::AlignCenter, ValueText());

  // Needle and hub.
  const double a = NeedleAngle();
  p.setPen(QPen(NeedleColor, std::max(r / 20.0, 1.5), Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, Polar(c, r * 0.82, a));
  p.setPen(Qt::NoPen);
  p.setBrush(NeedleColor);
  p.drawEllipse(c, r * 0.07 + 1, r * 0.07 + 1);
}

} // namespace zelka
