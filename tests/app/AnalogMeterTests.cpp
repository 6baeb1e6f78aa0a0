// The round needle gauge: value text, needle position on the dial, zones and range guard.
#include "AnalogMeter.h"
#include "AppTestSupport.h"

#include <QImage>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace zelka;

namespace {

// Distance in RGB space between a pixel and a colour.
int ColourDistance(QRgb pixel, const QColor& colour) {
  return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
         std::abs(qBlue(pixel) - colour.blue());
}

QPointF AlongDial(const TAnalogMeter& meter, double angle, double fraction) {
  const double a = angle * M_PI / 180.0;
  const QPointF c = meter.DialCentre();
  const double r = meter.DialRadius() * fraction;
  return {c.x() + r * std::sin(a), c.y() - r * std::cos(a)};
}

// The nearest match to a colour among a pixel and its eight neighbours (the needle is smoothed).
int NearColourDistance(const QImage& image, QPoint at, const QColor& colour) {
  int best = 1000;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) best = std::min(best, ColourDistance(image.pixel(at + QPoint(dx, dy)), colour));
  return best;
}

QImage Render(TAnalogMeter& meter) {
  QImage image(meter.size(), QImage::Format_RGB32);
  image.fill(Qt::magenta);
  meter.render(&image);
  return image;
}

} // namespace

class AnalogMeterTests : public QObject {
  Q_OBJECT

private slots:
  void ValueTextAndNeedleAngle_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("angle");
    QTest::newRow("minimum") << -100.0 << 0 << "-100" << -135.0;
    QTest::newRow("centre") << 0.0 << 0 << "0" << 0.0;
    QTest::newRow("half up, rounded") << 50.4 << 0 << "50" << 68.04;
    QTest::newRow("tiny negative has no sign") << -0.3 << 0 << "0" << -0.405;
    QTest::newRow("beyond maximum pins the needle") << 250.0 << 0 << "250" << 135.0;
    QTest::newRow("beyond minimum pins the needle") << -1000.0 << 0 << "-1000" << -135.0;
    QTest::newRow("two decimals") << 12.346 << 2 << "12.35" << 16.6671;
  }

  void ValueTextAndNeedleAngle() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QFETCH(double, angle);
    TAnalogMeter meter;
    meter.SetDecimals(decimals);
    meter.SetValue(value);
    QCOMPARE(meter.ValueText(), text);
    QVERIFY2(std::abs(meter.NeedleAngle() - angle) < 1e-6, qPrintable(QString::number(meter.NeedleAngle())));
  }

  void NotANumberDoesNotBreakTheGauge() {
    TAnalogMeter meter;
    meter.SetValue(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(meter.ValueText(), QStringLiteral("---"));
    QCOMPARE(meter.NeedleAngle(), -135.0);
    Render(meter); // must not crash
  }

  void InvalidRangeIsIgnored() {
    TAnalogMeter meter;
    meter.SetRange(5, 5);
    meter.SetRange(10, -10);
    QCOMPARE(meter.Min(), -100.0);
    QCOMPARE(meter.Max(), 100.0);
    meter.SetRange(0, 40);
    meter.SetValue(20);
    QCOMPARE(meter.NeedleAngle(), 0.0);
  }

  // The needle is drawn where the value says, and the zones sit on the rim.
  void DrawsNeedleAndZones() {
    TAnalogMeter meter;
    meter.resize(81, 81);
    meter.SetCaption(QStringLiteral("left"));
    for (double value : {-100.0, -50.0, 0.0, 60.0, 100.0}) {
      meter.SetValue(value);
      const QImage image = Render(meter);
      const double angle = meter.NeedleAngle();
      const QPoint onNeedle = AlongDial(meter, angle, 0.5).toPoint();
      QVERIFY2(NearColourDistance(image, onNeedle, meter.NeedleColor) < 60,
               qPrintable(QStringLiteral("value %1").arg(value)));
      // A quarter turn away there is no needle.
      const QPoint offNeedle = AlongDial(meter, angle + 90.0, 0.5).toPoint();
      QVERIFY(NearColourDistance(image, offNeedle, meter.NeedleColor) > 150);
    }
    meter.SetValue(0);
    const QImage image = Render(meter);
    const double band = 1.0 - std::max(meter.DialRadius() * 0.12, 2.0) / meter.DialRadius();
    QVERIFY(ColourDistance(image.pixel(AlongDial(meter, -90.0, band).toPoint()), meter.LowZoneColor) < 60);
    QVERIFY(ColourDistance(image.pixel(AlongDial(meter, 90.0, band).toPoint()), meter.HighZoneColor) < 60);
    // Inside the dial, away from needle and text, the face is black.
    QVERIFY(ColourDistance(image.pixel(AlongDial(meter, -60.0, 0.45).toPoint()), meter.FaceColor) < 40);
  }
};

QTEST_MAIN(AnalogMeterTests)
#include "AnalogMeterTests.moc"
