// What every picture of zelka-plot shares: the file it is written to (PNG or SVG, by the
// extension), a legend, a scale bar in table units and a colour scale for heat maps.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QFontMetrics;
class QImage;
class QPainter;

namespace zelka {

enum class TPictureFormat : std::uint8_t { pfPng, pfSvg };

// ".png" or ".svg" in any letter case; empty for anything else.
std::optional<TPictureFormat> PictureFormatFor(const QString& fileName);

using TPaintPicture = std::function<void(QPainter& painter)>;

// The picture painted on a white image of the size.
QImage RenderImage(QSize size, const TPaintPicture& paint);
// Paints the picture into the file, PNG or SVG by its extension. Throws std::runtime_error naming
// the file when the extension is neither or the file cannot be written.
void SavePicture(const QString& fileName, QSize size, const QString& title, const TPaintPicture& paint);

// One line of a legend: a sample (a line, a marker, a filled box) and its text.
struct TLegendItem {
  enum class TSample : std::uint8_t { lsLine, lsDot, lsSquare, lsBox, lsTick, lsNone, lsDashedLine };
  TSample Sample = TSample::lsNone;
  QColor Color;
  QString Text;
};

// The legend in a column starting at the top left; long texts wrap at blanks (the title on up to
// three lines, an item on up to two), and what does not fit ends in "…" after a whole word.
// Returns the height used.
int DrawLegend(QPainter& painter, const QRect& column, const QString& title, const std::vector<TLegendItem>& items);

// A text broken at blanks into lines of at most `width` pixels in the metrics' font, at most
// maxLines of them; cut text ends the last line with "…" after a whole word. Only a single word
// wider than a line is shortened inside itself.
QStringList WrapWords(const QString& text, const QFontMetrics& metrics, int width, int maxLines);

// A scale bar with its left end at `start`, the longest round length (1, 2 or 5 times a power
// of ten table units) that fits in maxPixels at pixelsPerUnit.
void DrawScaleBar(QPainter& painter, QPoint start, double pixelsPerUnit, int maxPixels);
// The round length the bar shows.
double ScaleBarLength(double pixelsPerUnit, int maxPixels);

// Heat colours from pale yellow (t = 0) to dark red (t = 1); `None` for cells never reached.
QColor HeatColor(double t);
inline const QColor HeatNone(238, 238, 238);
// A horizontal colour scale in the rectangle from 0 to maxValue, with its caption below.
void DrawColorScale(QPainter& painter, const QRect& bar, double minValue, double maxValue, const QString& caption);

// Distinct colours for series and tracks; the first is the viewer's blue.
QColor SeriesColor(int index);

// The standard text font of the pictures, in pixels.
void UsePictureFont(QPainter& painter, int pixels, bool bold = false);

} // namespace zelka
