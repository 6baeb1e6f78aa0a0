// Pictures of recorded tracks: the plan of one or more track files (the viewer's drawing, each
// path in its own colour, start and end marked, a tick every few simulated seconds) and the
// coverage heat maps of many tracks.
#pragma once

#include "PlanDrawing.h"
#include "TrackFile.h"

#include <QSize>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace zelka {

struct TLoadedTrack {
  QString Name; // shown in the legend
  TTrackFileReader Reader;
};

// Where a picture puts the plan: the picture less a margin, the legend column on the right and
// a strip at the bottom for the scale bar.
struct TPictureLayout {
  static constexpr int Margin = 16;
  static constexpr int LegendWidth = 240;
  static constexpr int BottomStrip = 56;
  // The area left of the legend and above the strip.
  static QRect PlanArea(QSize size);
  static QRect LegendColumn(QSize size);
};

struct TTrackPictureOptions {
  bool WheelTracks = false;
  double TickSeconds = 10; // a tick across the path every this many seconds of the time stamps
};

// The table (of the first track that gives a size), every file's obstacles and paths. Returns
// the mapping used; empty when no file gives a table size (then only the legend is drawn).
std::optional<TPlanMapping> DrawTrackPicture(QPainter& painter, QSize size, const std::vector<TLoadedTrack>& tracks,
                                             const TTrackPictureOptions& options);

// How many tracks reached each cell: the engine's 10 x 10 coverage grid (a cell per tenth of
// the table, centred on the tenths) and a fine grid of the robot's footprint. Paths are
// followed between their points as straight lines.
class TCoverageMap {
public:
  static constexpr int Cells = 10;
  // A table of dimX x dimY; fine cells of fineCell table units.
  TCoverageMap(float dimX, float dimY, float fineCell);

  // One track: its path, and a body of length x width turned by the heading.
  void AddTrack(const std::vector<TTrackPoint>& points, float length, float width);

  int Tracks() const { return FTracks; }
  // Tracks that reached cell i (along x, from the west) and j (along y, from the south).
  int GridCount(int i, int j) const { return FGrid[static_cast<std::size_t>(i * Cells + j)]; }
  int FineColumns() const { return FColumns; }
  int FineRows() const { return FRows; }
  float FineCell() const { return FFineCell; }
  int FineCount(int column, int row) const { return FFine[static_cast<std::size_t>(row * FColumns + column)]; }
  int MaxFineCount() const;
  float DimX() const { return FDimX; }
  float DimY() const { return FDimY; }

  // Cell i, j of the coverage grid on the table, in table coordinates (x1, y1, x2, y2), cut to the table.
  std::array<float, 4> GridCellBounds(int i, int j) const;

private:
  float FDimX, FDimY, FFineCell;
  int FColumns, FRows;
  int FTracks = 0;
  std::array<int, Cells * Cells> FGrid{};
  std::vector<int> FFine;
};

struct TCoveragePlans {
  TPlanMapping Grid;
  TPlanMapping Fine;
};

// The two heat maps side by side with their colour scale. Empty when the map has no table size.
std::optional<TCoveragePlans> DrawCoveragePicture(QPainter& painter, QSize size, const TCoverageMap& map,
                                                  const std::vector<TTrackViewerShape>& shapes,
                                                  const QString& title);

} // namespace zelka
