/*
 * Turns a painting callback into a PNG or SVG file and supplies the parts such pictures share:
 * wrapped text, a legend, a scale bar and colours. SavePicture picks the format from the file name
 * and hands the callback either a raster image or an SVG generator, both on white and in the same
 * coordinates. The drawing helpers work on the caller's painter and, apart from the font setter,
 * put its state back before they return. Text is measured in the painter's current font, so the
 * font has to be set before wrapping.
 */
#include "Picture.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace zelka {

// Only the part after the last dot counts: "run.old.PNG" gives pfPng.
std::optional<TPictureFormat> PictureFormatFor(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == "png") return TPictureFormat::pfPng;
  if (suffix == "svg") return TPictureFormat::pfSvg;
  return std::nullopt;
}

QImage RenderImage(QSize size, const TPaintPicture& paint) {
  QImage image(size, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so the fill must come before any painting.
  image.fill(Qt::white);
  QPainter painter(&image);
  paint(painter);
  return image;
}

void SavePicture(const QString& fileName, QSize size, const QString& title, const TPaintPicture& paint) {
  const std::optional<TPictureFormat> format = PictureFormatFor(fileName);
  const std::string name = fileName.toStdString();
  // Checked before anything is painted or opened, so a wrong name leaves no file behind.
  if (!format) throw std::runtime_error(name + ": the picture's name must end in .png or .svg");
  if (*format == TPictureFormat::pfPng) {
    if (!RenderImage(size, paint).save(fileName, "PNG"))
      throw std::runtime_error(name + ": cannot write the picture");
    return;
  }
  // The generator reports no failure of its own: find out whether the file can be written first.
  QFile probe(fileName);
  // Opening for writing creates the file or empties an existing one, so the former contents are
  // gone before painting starts.
  if (!probe.open(QIODevice::WriteOnly)) throw std::runtime_error(name + ": cannot write the picture");
  probe.close();
  QSvgGenerator svg;
  svg.setFileName(fileName);
  svg.setSize(size);
  // The view box equals the size, so one painter unit is one pixel, as in the PNG.
  svg.setViewBox(QRect(QPoint(0, 0), size));
  svg.setTitle(title);
  svg.setDescription("Made by zelka-plot");
  QPainter painter(&svg);
  painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  paint(painter);
  painter.end();
}

void UsePictureFont(QPainter& painter, int pixels, bool bold) {
  QFont font("DejaVu Sans");
  // Sized in pixels, not points, so text keeps its proportion to the fixed line heights whatever
  // the device's resolution.
  font.setPixelSize(pixels);
  font.setBold(bold);
  painter.setFont(font);
}

// Fills lines greedily: a word joins the current line while the result fits, otherwise it starts
// the next. Runs of blanks between words shrink to one.
QStringList WrapWords(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
  const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
  QStringList lines;
  // An indent of leading blanks stays in front of the first line.
  qsizetype indent = 0;
  while (indent < text.size() && text[indent] == ' ') ++indent;
  QString line;
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
    if (lines.isEmpty() && line.isEmpty()) {
      line = text.left(indent) + word;
      continue;
    }
    const QString longer = line + ' ' + word;
    if (fits(longer)) {
      line = longer;
      continue;
    }
    // The new line's first word is not measured here; if it is too wide alone, the last loop
    // shortens it.
    lines << line;
    line = word;
  }
  // Empty or blank text still yields one empty line, so lines.last() below has something to refer
  // to.
  if (!line.isEmpty() || lines.isEmpty()) lines << line;
  const bool cut = lines.size() > maxLines;
  while (lines.size() > std::max(maxLines, 1)) lines.removeLast();
  // This split keeps empty parts, so an indent survives the joining. The loop stops at one part
  // even if the mark does not fit.
  if (cut) {
    // Whole words off the end of the last line until the mark fits after them.
    QStringList words = lines.last().split(' ');
    while (words.size() > 1 && !fits(words.join(' ') + " …")) words.removeLast();
    lines.last() = words.join(' ') + " …";
  }
  for (QString& l : lines)
    if (!fits(l)) l = metrics.elidedText(l, Qt::ElideMiddle, width);
  return lines;
}

// Moves y down line by line and does not stop at the column's bottom, so the result can exceed the
// column's height. A one-line title and two one-line items give 18 + 4 + 36 = 58.
int DrawLegend(QPainter& painter, const QRect& column, const QString& title, const std::vector<TLegendItem>& items) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  constexpr int lineHeight = 18, sampleWidth = 22;
  int y = column.top();
  UsePictureFont(painter, 13, true);
  painter.setPen(Qt::black);
  if (!title.isEmpty()) {
    for (const QString& line : WrapWords(title, painter.fontMetrics(), column.width(), 3)) {
      painter.drawText(QRect(column.left(), y, column.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += lineHeight;
    }
    y += 4;
  }
  UsePictureFont(painter, 12);
  // Taken after the font change, because metrics describe the font at the time of the call; the
  // title's bold ones would wrap items too early.
  const QFontMetrics metrics = painter.fontMetrics();
  for (const TLegendItem& item : items) {
    // Centred on the item's first line, also when its text wraps.
    const int mid = y + lineHeight / 2;
    const int x = column.left();
    painter.setPen(QPen(item.Color, 2));
    painter.setBrush(item.Color);
    switch (item.Sample) {
    case TLegendItem::TSample::lsLine: painter.drawLine(x, mid, x + sampleWidth - 4, mid); break;
    case TLegendItem::TSample::lsDashedLine:
      painter.setPen(QPen(item.Color, 2, Qt::DashLine));
      painter.drawLine(x, mid, x + sampleWidth - 4, mid);
      break;
    case TLegendItem::TSample::lsDot:
      painter.setPen(QPen(Qt::black, 1));
      painter.drawEllipse(QPointF(x + 9, mid), 5, 5);
      break;
    case TLegendItem::TSample::lsSquare:
      painter.setPen(QPen(Qt::black, 1));
      painter.drawRect(QRect(x + 5, mid - 4, 9, 9));
      break;
    case TLegendItem::TSample::lsBox: painter.fillRect(QRect(x + 2, mid - 6, 16, 12), item.Color); break;
    case TLegendItem::TSample::lsTick: painter.drawLine(x + 9, mid - 6, x + 9, mid + 6); break;
    case TLegendItem::TSample::lsNone: break;
    }
    painter.setPen(Qt::black);
    const int textLeft = item.Sample == TLegendItem::TSample::lsNone ? x : x + sampleWidth + 4;
    const int textWidth = column.right() - textLeft;
    for (const QString& line : WrapWords(item.Text, metrics, textWidth, 2)) {
      painter.drawText(QRect(textLeft, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += lineHeight;
    }
  }
  painter.restore();
  return y - column.top();
}

// With 0.4 pixels per unit and 100 pixels, 250 units fit and the power is 100; 500 is too long, so
// the result is 200. The negated test also turns NaN into 0, which DrawScaleBar takes as nothing
// to draw.
double ScaleBarLength(double pixelsPerUnit, int maxPixels) {
  if (!(pixelsPerUnit > 0) || maxPixels <= 0) return 0;
  const double units = maxPixels / pixelsPerUnit;
  const double power = std::pow(10.0, std::floor(std::log10(units)));
  for (const double step : {5.0, 2.0, 1.0})
    if (step * power <= units) return step * power;
  // Reached when rounding in log10 and pow leaves the power slightly above units.
  return power;
}

void DrawScaleBar(QPainter& painter, QPoint start, double pixelsPerUnit, int maxPixels) {
  const double length = ScaleBarLength(pixelsPerUnit, maxPixels);
  if (!(length > 0)) return;
  const int pixels = static_cast<int>(std::lround(length * pixelsPerUnit));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Alternating black and white halves, as on a map.
  painter.fillRect(QRect(start.x(), start.y(), pixels / 2, 6), Qt::black);
  painter.setPen(QPen(Qt::black, 1));
  // Without a brush the outline leaves the black half visible and the other half shows the
  // background.
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(start.x(), start.y(), pixels, 6));
  UsePictureFont(painter, 12);
  const QString text = QString::number(length, 'g', 6) + " table units";
  painter.drawText(QPoint(start.x(), start.y() + 22), text);
  painter.drawText(QPoint(start.x() - 3, start.y() - 4), "0");
  painter.restore();
}

// Blends linearly between neighbouring stops: t = 0.5 gives pos 1.5, halfway from the second to
// the third, so (237, 86, 45).
QColor HeatColor(double t) {
  // Pale yellow, orange, red, dark red.
  static constexpr std::array<std::array<double, 3>, 4> stops{
      {{255, 245, 170}, {253, 141, 60}, {220, 30, 30}, {110, 0, 20}}};
  // Written as a negation so that NaN becomes 0 too.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  const double pos = t * (stops.size() - 1);
  // At t = 1 pos is 3; capping i at 2 keeps stops[i + 1] inside the table, and f = 1 gives the
  // last stop.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(pos), stops.size() - 2);
  const double f = pos - static_cast<double>(i);
  auto mix = [&](int c) { return static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f)); };
  return QColor(mix(0), mix(1), mix(2));
}

// The colours depend on the position in the bar alone; minValue and maxValue only label its ends.
void DrawColorScale(QPainter& painter, const QRect& bar, double minValue, double maxValue, const QString& caption) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int x = 0; x < bar.width(); ++x)
    painter.fillRect(QRect(bar.left() + x, bar.top(), 1, bar.height()),
                     HeatColor(bar.width() > 1 ? x / static_cast<double>(bar.width() - 1) : 1.0));
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel larger than its size, hence the shrinking to stay
  // within the bar.
  painter.drawRect(bar.adjusted(0, 0, -1, -1));
  UsePictureFont(painter, 12);
  const int textY = bar.bottom() + 16;
  auto number = [](double v) { return QString::number(v, 'g', 4); };
  painter.drawText(QPoint(bar.left(), textY), number(minValue));
  const QString maxText = number(maxValue);
  painter.drawText(QPoint(bar.right() - painter.fontMetrics().horizontalAdvance(maxText), textY), maxText);
  painter.drawText(QRect(bar.left(), textY + 4, bar.width(), 18), Qt::AlignHCenter | Qt::AlignTop, caption);
  painter.restore();
}

// Colours repeat after ten, so index 10 is blue again.
QColor SeriesColor(int index) {
  static const std::array<QColor, 10> colors{
      QColor(0, 0, 255),    QColor(230, 120, 0), QColor(0, 150, 60),   QColor(200, 0, 160),
      QColor(0, 170, 200),  QColor(140, 80, 20), QColor(120, 120, 0),  QColor(90, 0, 200),
      QColor(220, 60, 90),  QColor(60, 60, 60)};
  return colors[static_cast<std::size_t>(index) % colors.size()];
}

} // namespace zelka
