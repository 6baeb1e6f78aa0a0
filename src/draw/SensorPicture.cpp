/*
 * Turns a robot and its terrain into plain numbers and draws them as two views at one common
 * scale. RobotLayoutOf reads the scene objects once and converts everything to the robot frame;
 * DrawSensorPicture works from that layout alone. It first collects the bounds of both views,
 * derives the scale and the two mappings from them, and then paints from back to front: wall and
 * obstacle heights, body and wheels, sensor fans, labels, and last the legend and scale bar. The
 * fan and label helpers take a projection, so the same code serves both views.
 */
#include "SensorPicture.h"

#include "Picture.h"
#include "zelka/core/Config.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Sensors.h"
#include "zelka/core/Terrain.h"
#include "TrackPicture.h" // TPictureLayout

#include <QPainter>
#include <QPolygonF>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace zelka {
namespace {

const QColor BodyColor(205, 190, 220);
const QColor WheelColor(40, 40, 40);
const QColor WallColor(214, 190, 150);

// The body's scene frame (x ahead, y up, z to the right, origin at half height) to the robot frame.
glm::vec3 ToRobotFrame(const glm::vec3& v, float halfHeight) { return {v.x, -v.z, v.y + halfHeight}; }

void AddBand(std::vector<TObstacleBand>& bands, const QString& kind, float bottom, float top) {
  for (TObstacleBand& b : bands)
    if (b.Bottom == bottom && b.Top == top) {
      // Whole list entries are compared, so a kind that is merely part of another's name would
      // still be added.
      if (!b.Kinds.split(", ").contains(kind)) b.Kinds += ", " + kind;
      return;
    }
  bands.push_back({kind, bottom, top});
}

// Starts as the single point (0, 0) and only grows, so the robot's origin is within the bounds
// whatever is included.
struct TBounds {
  double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  void Include(double x, double y) {
    X1 = std::min(X1, x), X2 = std::max(X2, x), Y1 = std::min(Y1, y), Y2 = std::max(Y2, y);
  }
};

// The scale at which the bounds fit the area with a margin of a tenth.
double FitScale(const TBounds& b, const QRect& area) {
  // The lower limit keeps a flat or empty extent from dividing by zero; the other direction then
  // decides the scale.
  const double w = std::max(1e-3, b.X2 - b.X1), h = std::max(1e-3, b.Y2 - b.Y1);
  return std::min(area.width() / w, area.height() / h) * 0.9;
}

// Robot point (0, 0) placed so that the bounds are centred in the area.
TPlanMapping CentredMapping(const TBounds& b, const QRect& area, double scale) {
  const QPointF c = QRectF(area).center();
  // Solves PointF for its offsets, with the sign of y turned because pixels count downwards. For x
  // from -10 to 50 at scale 4 in an area centred at 300, the offset is 300 - 20 * 4 = 220, and the
  // middle, x = 20, lands on 220 + 80 = 300. Rounding the offsets puts the robot's origin on whole
  // pixels.
  return TPlanMapping(static_cast<float>(scale), static_cast<int>(std::lround(c.x() - (b.X1 + b.X2) / 2 * scale)),
                      static_cast<int>(std::lround(c.y() + (b.Y1 + b.Y2) / 2 * scale)));
}

// The fan of a sensor in one view: its rays from the origin to the far clip, and a pale fill.
template <class Project>
void DrawFan(QPainter& painter, const TSensorLayout& s, const QColor& color, Project project) {
  if (s.Rays.empty()) return;
  const QPointF origin = project(s.Origin);
  QPolygonF fan;
  // The origin is the first corner and the ray ends follow in sweep order, so closing the polygon
  // gives the outline of the fan.
  fan << origin;
  for (const glm::vec3& r : s.Rays) fan << project(s.Origin + r * static_cast<float>(s.FarClip));
  painter.save();
  QColor fill = color;
  // Nearly transparent, so that overlapping fans and the body beneath them remain visible.
  fill.setAlpha(40);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.drawPolygon(fan);
  // Rays crisp, one pixel, so that their ends are where the far clip is.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(color, 0));
  // Starts at 1 because fan[0] is the origin itself.
  for (int k = 1; k < fan.size(); ++k) painter.drawLine(origin, fan[k]);
  painter.setBrush(color);
  painter.setPen(QPen(Qt::black, 0));
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.drawEllipse(origin, 3, 3);
  painter.restore();
}

// The sensor's index beside its origin, on the side away from where it looks.
template <class Project>
void DrawLabel(QPainter& painter, const TSensorLayout& s, const QColor& color, Project project) {
  // The sum of the ray directions serves as the viewing direction. Its length does not matter,
  // since the offset is brought to 12 pixels below.
  glm::vec3 look(0.0f);
  for (const glm::vec3& r : s.Rays) look += r;
  const QPointF origin = project(s.Origin);
  QPointF away = origin - project(s.Origin + look);
  const double length = std::hypot(away.x(), away.y());
  // The projected direction vanishes when there are no rays, or when the sensor looks along the
  // axis this view drops, such as straight up seen from above. The label then goes 12 pixels to
  // the left, which is behind, as ahead is right in both views.
  away = length > 1e-6 ? away / length * 12 : QPointF(-12, 0);
  painter.save();
  UsePictureFont(painter, 12, true);
  painter.setPen(color.darker(130));
  const QRectF box(origin + away - QPointF(10, 8), QSizeF(20, 16));
  painter.drawText(box, Qt::AlignCenter, QString::number(s.Index));
  painter.restore();
}

} // namespace

// A sensor without rays sees nothing; the geometry test is then not asked.
bool TSensorLayout::SeesWalls(float wallHeight) const {
  return !Rays.empty() && RaysMeetWalls(Origin.z, Climb, FarClip, wallHeight);
}

TRobotLayout RobotLayoutOf(TRobot& robot, const TTerrain& terrain) {
  TRobotLayout layout;
  // The cast to a reference throws std::bad_cast when the robot's object is not a TSceneCube, so
  // the body must be one.
  const auto& body = dynamic_cast<const TSceneCube&>(robot.GLObject());
  layout.Length = body.CubeWidth();
  layout.Height = body.CubeHeight();
  layout.Width = body.CubeDepth();
  const float halfHeight = layout.Height / 2;
  // Takes scene positions into the body's own frame, so the layout does not depend on where the
  // robot stands or which way it faces.
  const glm::mat4& toBody = robot.GLObject().InvAbsoluteMatrix();
  for (int i = 0; i < robot.SensorCount(); ++i) {
    TSensor& sensor = robot.Sensors(i);
    TSensorLayout s;
    s.Index = sensor.Index();
    s.Profile = QString::fromStdString(sensor.Profile());
    // A position has w = 1, so the matrix's translation applies, and half the height is added to
    // count z from the body's underside instead of its centre. A sensor at the centre of a body 10
    // high gets z = 5.
    s.Origin = ToRobotFrame(glm::vec3(toBody * glm::vec4(sensor.GLObject().AbsolutePosition(), 1.0f)), halfHeight);
    for (const auto& ray : sensor.SweepRays()) {
      // A direction has w = 0 and no height offset: it must turn with the frame but not be
      // shifted.
      const glm::vec3 d = ToRobotFrame(glm::vec3(toBody * glm::vec4(ray.second, 0.0f)), 0.0f);
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Unit length makes Origin + ray * FarClip the point at the far clip. A zero vector is kept
      // as it is rather than divided by zero.
      s.Rays.push_back(length > 0 ? d / length : d);
    }
    s.Climb = RayClimb(sensor.GLObject().RollAngle(), sensor.GLObject().PitchAngle());
    s.NearClip = sensor.NearClip();
    s.FarClip = sensor.FarClip();
    s.Aperture = sensor.Aperture();
    layout.Sensors.push_back(std::move(s));
  }
  for (std::size_t k = 0; k < terrain.ObstacleCount(); ++k) {
    const TObstacle& o = terrain.Obstacles(k);
    // Bands of boxes, cylinders and balls start at the obstacle's elevation, so a raised one does
    // not reach down to the table. Obstacles of other types add no band.
    const auto bottom = static_cast<float>(o.GetElevation());
    if (const auto* box = dynamic_cast<const TObstacleBox*>(&o)) {
      if (box->IsWall()) {
        // Each wall overwrites the height, so the last one in the terrain's list counts; without
        // walls it stays 0. The band of a wall starts at 0 without regard to its elevation.
        layout.WallHeight = box->Height();
        AddBand(layout.Bands, "walls", 0, box->Height());
      } else {
        AddBand(layout.Bands, "box", bottom, bottom + box->Height());
      }
    } else if (const auto* cylinder = dynamic_cast<const TObstacleCylinder*>(&o)) {
      AddBand(layout.Bands, "cylinder", bottom, bottom + cylinder->Height());
    } else if (const auto* sphere = dynamic_cast<const TObstacleSphere*>(&o)) {
      AddBand(layout.Bands, "ball", bottom, bottom + sphere->Diameter1());
    }
  }
  // Lowest top first, so that the labels can stack upwards.
  std::stable_sort(layout.Bands.begin(), layout.Bands.end(),
                   [](const TObstacleBand& a, const TObstacleBand& b) { return a.Top < b.Top; });
  return layout;
}

TSensorViews DrawSensorPicture(QPainter& painter, QSize size, const TRobotLayout& layout, const QString& title) {
  const QRect area = TPictureLayout::PlanArea(size);
  // The two views share the width equally with one margin between them; the 20 pixels taken off
  // the top hold their headings.
  const int half = (area.width() - TPictureLayout::Margin) / 2;
  const QRect topArea(area.left(), area.top() + 20, half, area.height() - 20);
  const QRect sideArea(area.left() + half + TPictureLayout::Margin, area.top() + 20, half, area.height() - 20);

  // What each view must show: the body, every ray to its far clip, the table and the walls.
  TBounds top, side;
  top.Include(-layout.Length / 2, -layout.Width / 2), top.Include(layout.Length / 2, layout.Width / 2);
  // The side view starts at the table, z = 0, and reaches the higher of body and walls, so walls
  // taller than the robot are not cut off.
  side.Include(-layout.Length / 2, 0), side.Include(layout.Length / 2, std::max(layout.Height, layout.WallHeight));
  for (const TSensorLayout& s : layout.Sensors)
    for (const glm::vec3& r : s.Rays) {
      const glm::vec3 end = s.Origin + r * static_cast<float>(s.FarClip);
      top.Include(s.Origin.x, s.Origin.y), top.Include(end.x, end.y);
      side.Include(s.Origin.x, s.Origin.z), side.Include(end.x, end.z);
    }
  // One scale for both views, so that one bar measures both.
  const double scale = std::min(FitScale(top, topArea), FitScale(side, sideArea));
  // The same mappings serve all the drawing below and are returned, so a caller can place further
  // items on the picture with them.
  const TSensorViews views{CentredMapping(top, topArea, scale), CentredMapping(side, sideArea, scale)};
  auto topPoint = [&](const glm::vec3& v) { return views.Top.PointF(v.x, v.y); };
  auto sidePoint = [&](const glm::vec3& v) { return views.Side.PointF(v.x, v.z); };

  UsePictureFont(painter, 13, true);
  painter.setPen(Qt::black);
  painter.drawText(QRect(topArea.left(), area.top(), half, 18), Qt::AlignLeft, "From above (ahead is right)");
  painter.drawText(QRect(sideArea.left(), area.top(), half, 18), Qt::AlignLeft, "From the right side (ahead is right)");

  // Side view: the heights of the walls and obstacles across the whole view, then the table.
  painter.save();
  // Bands and lines run the full width of the side view; the clip keeps them out of the top view
  // and the headings.
  painter.setClipRect(sideArea);
  const double left = sideArea.left(), right = sideArea.right();
  UsePictureFont(painter, 11);
  // It begins below the view, so the first label is placed by its own band alone.
  double freeAbove = sideArea.bottom() + 100.0; // labels go upwards from here so that none overlap
  // The walls are filled in a pass of their own, before any line or label, so that a wall does not
  // paint over those of a lower band.
  for (const TObstacleBand& band : layout.Bands)
    if (band.Kinds.startsWith("walls"))
      painter.fillRect(QRectF(QPointF(left, views.Side.PointF(0, band.Top).y()),
                              QPointF(right, views.Side.PointF(0, band.Bottom).y())),
                       WallColor);
  for (const TObstacleBand& band : layout.Bands) {
    const double y1 = views.Side.PointF(0, band.Top).y();
    if (!band.Kinds.startsWith("walls")) {
      painter.setPen(QPen(QColor(90, 90, 90), 0, Qt::DashLine));
      painter.drawLine(QPointF(left, y1), QPointF(right, y1));
    }
    painter.setPen(QColor(60, 60, 60));
    // A label sits just above its band's top unless the previous label is in the way. With tops at
    // y = 200 and 195, the first label ends at 199 and leaves 185 free; the second would like 194
    // but gets 185. This relies on the bands being sorted by rising top.
    const double labelBottom = std::min(y1 - 1, freeAbove);
    freeAbove = labelBottom - 14;
    painter.drawText(QRectF(left, labelBottom - 14, right - left - 4, 14), Qt::AlignRight | Qt::AlignBottom,
                     QString("%1 %2..%3").arg(band.Kinds).arg(band.Bottom).arg(band.Top));
  }
  const double table = views.Side.PointF(0, 0).y();
  // The strip hangs below z = 0, so its upper edge is the table's surface.
  painter.fillRect(QRectF(QPointF(left, table), QPointF(right, table + 3)), Qt::black);
  painter.restore();

  // The bodies and wheels; wheels are drawn at the ends of the axle, their size only suggested.
  const double wheel = std::max(4.0, std::min(layout.Length, layout.Height) * 0.4);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(BodyColor);
  // The first corner has the larger y because y points up on the picture; this makes it the upper
  // left one and the rectangle's size positive.
  painter.drawRect(QRectF(views.Top.PointF(-layout.Length / 2, layout.Width / 2),
                          views.Top.PointF(layout.Length / 2, -layout.Width / 2)));
  painter.drawRect(QRectF(views.Side.PointF(-layout.Length / 2, layout.Height), views.Side.PointF(layout.Length / 2, 0)));
  painter.setBrush(WheelColor);
  const double tread = std::max(2.0, layout.Width * 0.08);
  // Each wheel straddles a side edge of the body, half its tread inside and half outside.
  for (const double y : {layout.Width / 2.0, -layout.Width / 2.0})
    painter.drawRect(QRectF(views.Top.PointF(-wheel / 2, y + tread / 2), views.Top.PointF(wheel / 2, y - tread / 2)));
  // The centre is one radius above the table, so the wheel touches it. The radii are multiplied by
  // the scale here because drawEllipse takes them in pixels, whereas mapped points already are. A
  // body 20 long and 15 high gives wheel = 6 and a radius of 3 units.
  painter.drawEllipse(views.Side.PointF(0, wheel / 2), wheel / 2 * scale, wheel / 2 * scale);
  // The front: an arrow head inside the body, pointing ahead.
  const double arrow = layout.Length / 8;
  painter.setBrush(Qt::black);
  // For a length of 16, arrow is 2: the tip is at x = 6, the base at x = 4, and the front edge at
  // x = 8.
  painter.drawPolygon(QPolygonF{views.Top.PointF(layout.Length / 2 - arrow, 0),
                                views.Top.PointF(layout.Length / 2 - 2 * arrow, arrow / 2),
                                views.Top.PointF(layout.Length / 2 - 2 * arrow, -arrow / 2)});
  painter.restore();

  for (const TSensorLayout& s : layout.Sensors) {
    const QColor color = SeriesColor(s.Index);
    DrawFan(painter, s, color, topPoint);
    DrawFan(painter, s, color, sidePoint);
  }
  // Labels get a second loop so that no later sensor's fan covers the label of an earlier one.
  for (const TSensorLayout& s : layout.Sensors) {
    DrawLabel(painter, s, SeriesColor(s.Index), topPoint);
    DrawLabel(painter, s, SeriesColor(s.Index), sidePoint);
  }

  std::vector<TLegendItem> legend{
      {TLegendItem::TSample::lsBox, BodyColor,
       QString("body %1 x %2, %3 high").arg(layout.Length).arg(layout.Width).arg(layout.Height)},
      {TLegendItem::TSample::lsBox, WheelColor, "wheels (at the axle)"},
      {TLegendItem::TSample::lsBox, WallColor, QString("walls, %1 high").arg(layout.WallHeight)}};
  for (const TSensorLayout& s : layout.Sensors) {
    QString text = QString("%1: %2, %3 deg, clip %4..%5, z %6")
                       .arg(s.Index)
                       .arg(s.Profile)
                       .arg(s.Aperture)
                       .arg(s.NearClip)
                       .arg(s.FarClip)
                       .arg(static_cast<double>(s.Origin.z), 0, 'f', 1);
    if (!s.SeesWalls(layout.WallHeight)) text += " - misses the walls";
    // The colour comes from the sensor's index, as for its fan and label, which ties the legend
    // line to the drawing.
    legend.push_back({TLegendItem::TSample::lsLine, SeriesColor(s.Index), text});
  }
  if (layout.Sensors.empty()) legend.push_back({TLegendItem::TSample::lsNone, {}, "no sensors"});
  DrawLegend(painter, TPictureLayout::LegendColumn(size), title, legend);
  // The bar may take a third of a view's width, at most 240 pixels.
  DrawScaleBar(painter, QPoint(topArea.left() + 8, area.bottom() + 18), scale, std::min(topArea.width() / 3, 240));
  return views;
}

} // namespace zelka
