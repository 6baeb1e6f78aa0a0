// The plan of a track file: the table outline, the obstacles, the robot's path and the paths of
// its wheels, painted in table coordinates mapped to pixels (table y up on the picture). The
// track viewer and zelka-plot both paint through these functions.
#pragma once

#include "TrackFile.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <optional>
#include <vector>

class QImage;
class QPainter;

namespace zelka {

QColor ToQColor(TRgbColor c);

// A point of the table, in table units.
struct TTablePoint {
  float X;
  float Y;
};

// Where the wheels are at a track point: left of the direction of travel, then right.
struct TWheelPoints {
  TTablePoint Left;
  TTablePoint Right;
};
TWheelPoints WheelPoints(const TTrackPoint& point, float wheelsDist);

// Table coordinates to pixels: the table's origin at (cx, cy), y up.
class TPlanMapping {
public:
  TPlanMapping(float scale, int cx, int cy) : FScale(scale), FCx(cx), FCy(cy) {}
  // The table of dimX x dimY fills 80 % of the area's tighter direction, its origin at the
  // area's centre (halved as integers); empty when the size gives no finite positive scale.
  static std::optional<TPlanMapping> ForArea(const QRect& area, float dimX, float dimY);

  float Scale() const { return static_cast<float>(FScale); }
  // A length in whole pixels: nearest integer, halves to the even neighbour.
  int Length(float v) const;
  QPoint Point(float x, float y) const { return {Length(x) + FCx, FCy - Length(y)}; }
  // Unrounded, for what is not a pixel of the viewer's own drawing (markers, cells).
  QPointF PointF(double x, double y) const { return {FCx + x * FScale, FCy - y * FScale}; }

private:
  double FScale;
  int FCx, FCy;
};

void DrawShapes(QPainter& painter, const std::vector<TTrackViewerShape>& shapes, const TPlanMapping& map);
// A one-pixel line through the mapped points.
void DrawPolyline(QPainter& painter, const std::vector<QPoint>& points, const QColor& color,
                  Qt::PenStyle style = Qt::SolidLine);
std::vector<QPoint> PathPixels(const std::vector<TTrackPoint>& points, const TPlanMapping& map);
// The left wheel's track in red and the right one's in green.
void DrawWheelTracks(QPainter& painter, const std::vector<TTrackPoint>& points, float wheelsDist,
                     const TPlanMapping& map);

// Paints the whole image: white background, then the shapes, the path (blue, the odometry path
// dashed beside it when the file has one) and, when asked, the left (red) and right (green) wheel
// tracks. The table fills 80 % of the image's tighter direction.
// Returns the scale in pixels per table unit; 0 when the track sets no usable table size (then only
// the background is painted).
float DrawTrackImage(QImage& image, const TTrackFileReader& track, bool wheelTracks);

} // namespace zelka
