/*
 * Maps table coordinates to whole pixels and paints shapes, paths and wheel tracks with them.
 * DrawTrackImage drives the rest: it asks ForArea for a mapping, stops at the white background
 * when there is none, then paints the shapes first and the lines over them. The points of shapes,
 * paths and wheels go through TPlanMapping::Point and so share the rounding of RoundPixel. The
 * drawing helpers restore the painter's state, so their order decides only what covers what.
 */
#include "PlanDrawing.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelka {
namespace {

// Beyond this many pixels from the picture a coordinate only needs to stay off it; the bound
// keeps absurd values from overflowing the integer conversion.
constexpr double PixelLimit = 1e7;

// Nearest integer, halves to the even neighbour.
int RoundPixel(double v) {
  // std::clamp passes NaN through and converting NaN to int is undefined, so it is caught first.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::nearbyint(std::clamp(v, -PixelLimit, PixelLimit)));
}

void DrawShape(QPainter& painter, const TTrackViewerShape& shape, const TPlanMapping& map) {
  // The half sizes are rounded, not the whole ones, so a shape stays symmetric about its centre
  // pixel: a width of 8 at scale 1 gives hw = 4 and covers 9 pixels. A negative size counts as its
  // absolute value.
  const int hw = std::abs(map.Length(shape.Width / 2)), hh = std::abs(map.Length(shape.Height / 2));
  const QPoint c = map.Point(shape.X, shape.Y);
  const int x1 = c.x() - hw, x2 = c.x() + hw, y1 = c.y() - hh, y2 = c.y() + hh;
  const QColor color = ToQColor(shape.Color);
  switch (shape.Kind) {
  case TShapeKind::skFrame: // a one-pixel border whose corners are the rectangle's corners
    painter.fillRect(QRect(x1, y1, x2 - x1 + 1, 1), color);
    painter.fillRect(QRect(x1, y2, x2 - x1 + 1, 1), color);
    painter.fillRect(QRect(x1, y1, 1, y2 - y1 + 1), color);
    painter.fillRect(QRect(x2, y1, 1, y2 - y1 + 1), color);
    break;
  case TShapeKind::skRectangle: // filled and outlined in one colour
    painter.fillRect(QRect(x1, y1, x2 - x1 + 1, y2 - y1 + 1), color);
    break;
  case TShapeKind::skEllipse:
    painter.setPen(QPen(color, 1));
    painter.setBrush(color);
    // The pen's outline adds a pixel at the right and bottom, hence no + 1 here as in the fills.
    painter.drawEllipse(QRect(x1, y1, x2 - x1, y2 - y1));
    break;
  }
}

} // namespace

QColor ToQColor(TRgbColor c) { return QColor(c.R, c.G, c.B); }

TWheelPoints WheelPoints(const TTrackPoint& point, float wheelsDist) {
  const auto a = static_cast<float>(point.Heading * std::numbers::pi / 180.0);
  // Half the wheel distance goes to each side, across the heading. With heading 0 and a distance
  // of 10, left is (X, Y + 5) and right is (X, Y - 5).
  const float d = wheelsDist / 2;
  const float s = std::sin(a), c = std::cos(a);
  return {{point.X - s * d, point.Y + c * d}, {point.X + s * d, point.Y - c * d}};
}

std::optional<TPlanMapping> TPlanMapping::ForArea(const QRect& area, float dimX, float dimY) {
  const int cw = area.width(), ch = area.height();
  // No table size yet (or none that makes sense): nothing can be placed.
  if (cw <= 0 || ch <= 0 || !(dimX > 0) || !(dimY > 0)) return std::nullopt;
  // An 800 x 600 area and a 400 x 200 table give min(2, 3) * 0.8 = 1.6 pixels per unit.
  const auto scale = static_cast<float>(std::min(cw / static_cast<double>(dimX),
                                                 ch / static_cast<double>(dimY)) * 0.8);
  // Extreme table sizes can still overflow the float to infinity or underflow it to zero.
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  return TPlanMapping(scale, area.x() + cw / 2, area.y() + ch / 2);
}

int TPlanMapping::Length(float v) const { return RoundPixel(static_cast<double>(v) * FScale); }

void DrawShapes(QPainter& painter, const std::vector<TTrackViewerShape>& shapes, const TPlanMapping& map) {
  painter.save();
  for (const TTrackViewerShape& shape : shapes) DrawShape(painter, shape, map);
  painter.restore();
}

void DrawPolyline(QPainter& painter, const std::vector<QPoint>& points, const QColor& color, Qt::PenStyle style) {
  QPen pen(color, 1, style);
  // Cosmetic keeps the line one pixel wide whatever scale the painter has.
  pen.setCosmetic(true);
  painter.save();
  painter.setPen(pen);
  painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  painter.restore();
}

std::vector<QPoint> PathPixels(const std::vector<TTrackPoint>& points, const TPlanMapping& map) {
  std::vector<QPoint> line(points.size());
  std::transform(points.begin(), points.end(), line.begin(),
                 [&](const TTrackPoint& p) { return map.Point(p.X, p.Y); });
  return line;
}

void DrawWheelTracks(QPainter& painter, const std::vector<TTrackPoint>& points, float wheelsDist,
                     const TPlanMapping& map) {
  std::vector<QPoint> left(points.size()), right(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TWheelPoints w = WheelPoints(points[i], wheelsDist);
    left[i] = map.Point(w.Left.X, w.Left.Y);
    right[i] = map.Point(w.Right.X, w.Right.Y);
  }
  DrawPolyline(painter, left, ToQColor(clRed));
  DrawPolyline(painter, right, ToQColor(clGreen));
}

float DrawTrackImage(QImage& image, const TTrackFileReader& track, bool wheelTracks) {
  image.fill(Qt::white);
  const std::optional<TPlanMapping> map =
      TPlanMapping::ForArea(image.rect(), track.TerrainDimX(), track.TerrainDimY());
  if (!map) return 0;

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  DrawShapes(painter, track.Shapes(), *map);
  const std::vector<TTrackPoint>& points = track.TrackPoints();
  // A path needs two points; with fewer the shapes stay and the scale is still returned.
  if (points.size() < 2) return map->Scale();
  DrawPolyline(painter, PathPixels(points, *map), ToQColor(clBlue));
  if (track.OdometryPoints().size() >= 2)
    DrawPolyline(painter, PathPixels(track.OdometryPoints(), *map), ToQColor(clBlue), Qt::DashLine);
  if (wheelTracks) DrawWheelTracks(painter, points, track.WheelsDist(), *map);
  return map->Scale();
}

} // namespace zelka
