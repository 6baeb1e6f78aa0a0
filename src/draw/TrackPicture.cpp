/*
 * Paints recorded tracks on a plan of the table, and counts and paints how many tracks reached
 * each part of it. Both pictures split the canvas with TPictureLayout and draw the legend before
 * they check for a usable mapping; without one they stop there and return nothing, otherwise they
 * return the mappings they drew with. For coverage, the tracks are first added one by one to a
 * TCoverageMap, which walks each path in small steps, and DrawCoveragePicture then colours each
 * count as a share of the number of tracks.
 */
#include "TrackPicture.h"

#include "Picture.h"
#include "zelka/core/Simulation.h" // CoverageCellIndex

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelka {
namespace {

constexpr double MarkerRadius = 5.5;

// Points every `step` table units (at least the two ends) along the segment from a to b,
// heading included (turned the short way).
template <class F>
void FollowSegment(const TTrackPoint& a, const TTrackPoint& b, float step, F visit) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  // From 350 to 10 degrees the plain difference is -340; the remainder makes it 20, so the heading
  // runs through 360 and may end at 370, which sine and cosine take as 10.
  double turn = std::remainder(static_cast<double>(b.Heading) - a.Heading, 360.0);
  // An infinite or NaN heading makes the remainder NaN; the heading of a is then kept along the
  // segment.
  if (!std::isfinite(turn)) turn = 0;
  const double length = std::hypot(dx, dy);
  // A jump longer than the table is no motion worth following; only its ends are visited.
  const int n = std::isfinite(length) && length < 1e5 ? std::max(1, static_cast<int>(std::ceil(length / step))) : 1;
  // Length 1 with step 0.3 gives n = 4, hence five visits 0.25 apart. As n is at least 1, two
  // equal points are still visited and the division is defined.
  for (int k = 0; k <= n; ++k) {
    const double f = static_cast<double>(k) / n;
    visit(a.X + dx * f, a.Y + dy * f, a.Heading + turn * f);
  }
}

// Inner points are visited twice, as the end of one segment and the start of the next, so visit
// must tolerate repeats. A single point has no segment and is visited on its own.
template <class F>
void FollowPath(const std::vector<TTrackPoint>& points, float step, F visit) {
  if (points.size() == 1) visit(points[0].X, points[0].Y, points[0].Heading);
  for (std::size_t k = 1; k < points.size(); ++k) FollowSegment(points[k - 1], points[k], step, visit);
}

// The end square goes first and the start circle over it. When a track ends where it began, the
// circle of radius 5.5 covers the middle while the square's corners, about 6.4 pixels out, still
// show.
void DrawMarkers(QPainter& painter, const std::vector<TTrackPoint>& points, const TPlanMapping& map,
                 const QColor& color) {
  if (points.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(color);
  const QPointF end = map.PointF(points.back().X, points.back().Y);
  painter.drawRect(QRectF(end.x() - 4.5, end.y() - 4.5, 9, 9));
  painter.drawEllipse(map.PointF(points.front().X, points.front().Y), MarkerRadius, MarkerRadius);
  painter.restore();
}

// A short stroke across the path at the first point of every tick interval, timed by the points'
// time stamps (match start plus simulated time).
void DrawTicks(QPainter& painter, const std::vector<TTrackPoint>& points, const TPlanMapping& map,
               const TTrackPictureOptions& options) {
  // A tick needs a neighbour on both sides, so three points are the least. The negated comparison
  // also turns away a NaN interval.
  if (points.size() < 3 || !(options.TickSeconds > 0)) return;
  constexpr double secondsPerDay = 86'400.0, stampResolution = 0.0005; // stamps hold milliseconds
  const double start = points.front().TimeStamp;
  double next = options.TickSeconds;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::black, 1.5));
  for (std::size_t k = 1; k + 1 < points.size(); ++k) {
    // Time stamps count in days, hence the factor. Their difference can come out slightly below a
    // whole tick, such as 9.9999 s for 10 s, which the half millisecond added in the comparison
    // makes up for.
    const double t = (points[k].TimeStamp - start) * secondsPerDay;
    if (!(t + stampResolution >= next)) continue;
    // Computed from the time reached, not by adding one interval: with ticks of 10 s and a point
    // at 37 s the next is 40 s, so a gap in the recording gives one stroke and not a bunch of late
    // ones.
    next = (std::floor((t + stampResolution) / options.TickSeconds) + 1) * options.TickSeconds;
    const QPointF before = map.PointF(points[k - 1].X, points[k - 1].Y);
    const QPointF after = map.PointF(points[k + 1].X, points[k + 1].Y);
    const QPointF at = map.PointF(points[k].X, points[k].Y);
    // The direction is taken from the neighbours on either side, which also smooths a corner at
    // the point itself.
    QPointF along = after - before;
    const double length = std::hypot(along.x(), along.y());
    // Standing still: a vertical stroke.
    along = length > 1e-9 ? along / length : QPointF(1, 0);
    // The unit direction turned by a quarter and scaled to 5 pixels, so the whole stroke is 10
    // long.
    const QPointF across(-along.y() * 5, along.x() * 5);
    painter.drawLine(at - across, at + across);
  }
  painter.restore();
}

// The first track with a positive table size sets the plan for all of them; tracks recorded on
// another table are drawn to this one's scale.
const TTrackFileReader* TableSource(const std::vector<TLoadedTrack>& tracks) {
  for (const TLoadedTrack& t : tracks)
    if (t.Reader.TerrainDimX() > 0 && t.Reader.TerrainDimY() > 0) return &t.Reader;
  return nullptr;
}

void PlanScaleBar(QPainter& painter, const QRect& area, const TPlanMapping& map) {
  DrawScaleBar(painter, QPoint(area.left() + 8, area.bottom() + 18), map.Scale(), std::min(area.width() / 3, 240));
}

} // namespace

// The lower bound of 1 keeps the rectangle from becoming empty or inverted on a very small canvas.
QRect TPictureLayout::PlanArea(QSize size) {
  return QRect(Margin, Margin, std::max(1, size.width() - LegendWidth - 2 * Margin),
               std::max(1, size.height() - BottomStrip - Margin));
}

// On a canvas wide enough, one Margin separates this column from the plan area and another from
// the right edge.
QRect TPictureLayout::LegendColumn(QSize size) {
  return QRect(size.width() - LegendWidth, Margin, LegendWidth - Margin, std::max(1, size.height() - 2 * Margin));
}

std::optional<TPlanMapping> DrawTrackPicture(QPainter& painter, QSize size, const std::vector<TLoadedTrack>& tracks,
                                             const TTrackPictureOptions& options) {
  const QRect area = TPictureLayout::PlanArea(size);
  const TTrackFileReader* table = TableSource(tracks);
  std::optional<TPlanMapping> map;
  if (table) map = TPlanMapping::ForArea(area, table->TerrainDimX(), table->TerrainDimY());

  std::vector<TLegendItem> legend;
  // The colour follows the index in tracks, and the paths and markers below use the same index, so
  // legend and plan agree.
  for (std::size_t i = 0; i < tracks.size(); ++i)
    legend.push_back({TLegendItem::TSample::lsLine, SeriesColor(static_cast<int>(i)),
                      QString("%1 (%2 point%3)")
                          .arg(tracks[i].Name)
                          .arg(tracks[i].Reader.TrackPoints().size())
                          .arg(tracks[i].Reader.TrackPoints().size() == 1 ? "" : "s")});
  const bool odometry = std::any_of(tracks.begin(), tracks.end(),
                                    [](const TLoadedTrack& t) { return !t.Reader.OdometryPoints().empty(); });
  // One black sample stands for every dashed line, though on the plan each takes the colour of its
  // track.
  if (odometry) legend.push_back({TLegendItem::TSample::lsDashedLine, Qt::black, "odometry (the robot's own idea)"});
  legend.push_back({TLegendItem::TSample::lsDot, Qt::white, "start"});
  legend.push_back({TLegendItem::TSample::lsSquare, Qt::white, "end"});
  legend.push_back({TLegendItem::TSample::lsTick, Qt::black, QString("every %1 s (simulated)").arg(options.TickSeconds)});
  if (options.WheelTracks) {
    legend.push_back({TLegendItem::TSample::lsLine, ToQColor(clRed), "left wheel"});
    legend.push_back({TLegendItem::TSample::lsLine, ToQColor(clGreen), "right wheel"});
  }
  legend.push_back({TLegendItem::TSample::lsBox, ToQColor(clSilver), "box"});
  legend.push_back({TLegendItem::TSample::lsBox, ToQColor(clGreen), "cylinder"});
  legend.push_back({TLegendItem::TSample::lsBox, ToQColor(clRed), "ball"});
  if (table)
    legend.push_back({TLegendItem::TSample::lsNone, {},
                      QString("table %1 x %2").arg(table->TerrainDimX()).arg(table->TerrainDimY())});
  DrawLegend(painter, TPictureLayout::LegendColumn(size), tracks.size() == 1 ? "Track" : "Tracks", legend);
  // The legend is already painted, so tracks without a table size are at least listed.
  if (!map) return std::nullopt;

  painter.setRenderHint(QPainter::Antialiasing, false);
  // The shapes of all tracks come before any path, or the obstacles of a later track would cover
  // the lines of an earlier one.
  for (const TLoadedTrack& t : tracks) DrawShapes(painter, t.Reader.Shapes(), *map);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TTrackFileReader& r = tracks[i].Reader;
    // A track of one point has no line, but the next loop still marks it.
    if (r.TrackPoints().size() < 2) continue;
    // Wheel tracks go under the centre line.
    if (options.WheelTracks) DrawWheelTracks(painter, r.TrackPoints(), r.WheelsDist(), *map);
    DrawPolyline(painter, PathPixels(r.TrackPoints(), *map), SeriesColor(static_cast<int>(i)));
    // Beside the true path, in its colour, what the robot believed.
    if (r.OdometryPoints().size() >= 2)
      DrawPolyline(painter, PathPixels(r.OdometryPoints(), *map), SeriesColor(static_cast<int>(i)), Qt::DashLine);
  }
  // A second loop, so that ticks and markers lie above the lines of every track and not just their
  // own.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    DrawTicks(painter, tracks[i].Reader.TrackPoints(), *map, options);
    DrawMarkers(painter, tracks[i].Reader.TrackPoints(), *map, SeriesColor(static_cast<int>(i)));
  }
  PlanScaleBar(painter, area, *map);
  return map;
}

// Rounding up covers the whole table: 100 units with cells of 3 give 34 columns, the last reaching
// 2 units past the edge. fineCell divides and must be above zero. FFine is sized from FColumns and
// FRows, and members are initialised in declaration order, so it has to be declared after both.
TCoverageMap::TCoverageMap(float dimX, float dimY, float fineCell)
    : FDimX(dimX), FDimY(dimY), FFineCell(fineCell),
      FColumns(std::max(1, static_cast<int>(std::ceil(dimX / fineCell)))),
      FRows(std::max(1, static_cast<int>(std::ceil(dimY / fineCell)))),
      FFine(static_cast<std::size_t>(FColumns) * static_cast<std::size_t>(FRows), 0) {}

int TCoverageMap::MaxFineCount() const { return FFine.empty() ? 0 : *std::max_element(FFine.begin(), FFine.end()); }

// Returns west, south, east, north. Cells are centred on multiples of the cell size counted from
// the west and south edges, so the first is cut in half: with ten cells over 100 units, cell 0
// covers -50 to -45, cell 1 covers -45 to -35 and cell 9 ends at 45.
std::array<float, 4> TCoverageMap::GridCellBounds(int i, int j) const {
  const float cellX = FDimX / Cells, cellY = FDimY / Cells;
  const float west = -FDimX / 2, south = -FDimY / 2;
  return {std::max(west, west + (i - 0.5f) * cellX), std::max(south, south + (j - 0.5f) * cellY),
          std::min(-west, west + (i + 0.5f) * cellX), std::min(-south, south + (j + 0.5f) * cellY)};
}

// The length lies along the heading and the width across it. Cells are first marked in flags local
// to this track, so crossing a cell many times still adds 1 to its count.
void TCoverageMap::AddTrack(const std::vector<TTrackPoint>& points, float length, float width) {
  ++FTracks;
  std::array<bool, Cells * Cells> grid{};
  std::vector<bool> fine(FFine.size(), false);
  const double halfL = length / 2.0, halfW = width / 2.0;
  // Half the body's diagonal: whatever the heading, the body stays within this distance of its
  // centre, which bounds the cells to test.
  const double reach = std::hypot(halfL, halfW);
  // At most half a fine cell and a quarter of a grid cell, so that samples lie closer together
  // than the cells are wide; the floor of 0.05 limits the number of steps when cells are tiny.
  const float step = std::max(0.05f, std::min({FFineCell / 2, FDimX / (4 * Cells), FDimY / (4 * Cells)}));
  FollowPath(points, step, [&](double x, double y, double heading) {
    // The coarse grid marks only the cell of the body's centre, unlike the fine one, which takes
    // the whole footprint.
    if (const std::optional<int> cell = CoverageCellIndex(static_cast<float>(x), static_cast<float>(y), FDimX, FDimY))
      grid[static_cast<std::size_t>(*cell)] = true;
    // Fine cells whose centre lies under the body; the cell range is clamped to the grid before
    // it becomes an integer, so that a point far off the table costs nothing.
    const double a = heading * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    // The limits -1 and count lie just outside the grid and make the loops empty: a body wholly
    // west of the table gives c1 = 0 and c2 = -1, one wholly east gives c1 = FColumns and c2 =
    // FColumns - 1.
    auto cellOf = [&](double v, double dim, int count) {
      return static_cast<int>(std::clamp(std::floor((v + dim / 2) / FFineCell), -1.0, static_cast<double>(count)));
    };
    const int c1 = std::max(0, cellOf(x - reach, FDimX, FColumns));
    const int c2 = std::min(FColumns - 1, cellOf(x + reach, FDimX, FColumns));
    const int r1 = std::max(0, cellOf(y - reach, FDimY, FRows));
    const int r2 = std::min(FRows - 1, cellOf(y + reach, FDimY, FRows));
    for (int row = r1; row <= r2; ++row)
      for (int col = c1; col <= c2; ++col) {
        // From the body's centre to the centre of the cell, in table axes.
        const double dx = -FDimX / 2 + (col + 0.5) * FFineCell - x, dy = -FDimY / 2 + (row + 0.5) * FFineCell - y;
        // Turns the offset into the body's own axes, along the heading first and across it second.
        // At heading 90 the first term is dy, so a cell 3 units north is compared with half the
        // length.
        if (std::abs(dx * c + dy * s) <= halfL && std::abs(-dx * s + dy * c) <= halfW)
          fine[static_cast<std::size_t>(row * FColumns + col)] = true;
      }
  });
  // Each flag adds 0 or 1, so no count grows past the number of tracks added.
  for (std::size_t k = 0; k < grid.size(); ++k) FGrid[k] += grid[k];
  for (std::size_t k = 0; k < fine.size(); ++k) FFine[k] += fine[k];
}

std::optional<TCoveragePlans> DrawCoveragePicture(QPainter& painter, QSize size, const TCoverageMap& map,
                                                  const std::vector<TTrackViewerShape>& shapes,
                                                  const QString& title) {
  const QRect area = TPictureLayout::PlanArea(size);
  // Both halves have the same size and show the same table, so the two plans can be compared
  // directly.
  const int half = (area.width() - TPictureLayout::Margin) / 2;
  const QRect left(area.left(), area.top(), half, area.height());
  const QRect right(area.left() + half + TPictureLayout::Margin, area.top(), half, area.height());
  const std::optional<TPlanMapping> gridMap = TPlanMapping::ForArea(left, map.DimX(), map.DimY());
  const std::optional<TPlanMapping> fineMap = TPlanMapping::ForArea(right, map.DimX(), map.DimY());

  const QRect column = TPictureLayout::LegendColumn(size);
  // The height the legend took places the colour scale beneath it.
  const int used = DrawLegend(
      painter, column, title,
      {{TLegendItem::TSample::lsNone, {}, QString("%1 track(s)").arg(map.Tracks())},
       {TLegendItem::TSample::lsNone, {}, "left: the engine's 10 x 10 grid"},
       {TLegendItem::TSample::lsNone, {}, QString("right: body footprint, %1-unit cells").arg(map.FineCell())},
       {TLegendItem::TSample::lsBox, HeatNone, "never reached"},
       {TLegendItem::TSample::lsBox, ToQColor(clSilver), "box"},
       {TLegendItem::TSample::lsBox, ToQColor(clGreen), "cylinder"},
       {TLegendItem::TSample::lsBox, ToQColor(clRed), "ball"}});
  DrawColorScale(painter, QRect(column.left(), column.top() + used + 16, column.width() - 8, 14), 0,
                 std::max(1, map.Tracks()), "tracks reaching a cell");
  if (!gridMap || !fineMap) return std::nullopt;

  // A double, so that the division in heat is not an integer one, and at least 1 for a map without
  // tracks.
  const double tracks = std::max(1, map.Tracks());
  // One track of four gives 0.25. A count of zero has a colour of its own, to tell a cell never
  // reached from one rarely reached.
  auto heat = [&](int count) { return count > 0 ? HeatColor(count / tracks) : HeatNone; };
  // Table y grows northwards and pixel y downwards, so the top left corner comes from x1 and the
  // larger y2.
  auto tableRect = [](const TPlanMapping& m, double x1, double y1, double x2, double y2) {
    return QRectF(m.PointF(x1, y2), m.PointF(x2, y1));
  };
  painter.save();
  // With antialiasing, neighbouring cells would blend at their shared edges and leave faint seams.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The strip by the east and north edges that no cell covers stays white.
  for (int i = 0; i < TCoverageMap::Cells; ++i)
    for (int j = 0; j < TCoverageMap::Cells; ++j) {
      const auto b = map.GridCellBounds(i, j);
      const QRectF cell = tableRect(*gridMap, b[0], b[1], b[2], b[3]);
      painter.fillRect(cell, heat(map.GridCount(i, j)));
      painter.setPen(QPen(QColor(150, 150, 150), 0));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(cell);
    }
  for (int row = 0; row < map.FineRows(); ++row)
    for (int col = 0; col < map.FineColumns(); ++col) {
      // The south-west corner of the cell; the far corner is cut at the table's edge, as the last
      // column and row may reach beyond it.
      const double x1 = -map.DimX() / 2.0 + col * map.FineCell(), y1 = -map.DimY() / 2.0 + row * map.FineCell();
      painter.fillRect(tableRect(*fineMap, x1, y1, std::min<double>(x1 + map.FineCell(), map.DimX() / 2.0),
                                 std::min<double>(y1 + map.FineCell(), map.DimY() / 2.0)),
                       heat(map.FineCount(col, row)));
    }
  painter.restore();
  // Obstacles come after the cells, whose fill would otherwise hide them.
  DrawShapes(painter, shapes, *gridMap);
  DrawShapes(painter, shapes, *fineMap);
  PlanScaleBar(painter, left, *gridMap);
  return TCoveragePlans{*gridMap, *fineMap};
}

} // namespace zelka
