/*
 * Reads a CSV table of match results, condenses it to one point per parameter value or pair of
 * values, and draws the points. ParseCsv yields rows that match the header in length, which lets
 * the later code index columns without checks. SummariseSweep groups the rows, computes mean,
 * range and 95 % interval of each group and picks the best. DrawSweepPicture then draws a line
 * plot when there is no second key and a heat map otherwise, with a legend beside it. Bad input
 * ends in a std::runtime_error that names the file.
 */
#include "SweepPlot.h"

#include "zelka/core/DefinitionFiles.h" // ParseReal
#include "Picture.h"
#include "TrackPicture.h" // TPictureLayout

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zelka {
namespace {

// Shared by the range lines of the plot and their legend entry, which must agree.
const QColor RangeColor(160, 160, 160);

// Two-sided 95 % quantiles of Student's t for 1 to 30 degrees of freedom.
constexpr double T975[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                           2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                           2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};

// Being noreturn, it lets functions such as ColumnOf end in a call to it without a return value.
[[noreturn]] void Fail(const std::string& name, const std::string& what) {
  throw std::runtime_error(name + ": " + what);
}

// The distinct values of a column in order of first appearance, then numerically sorted when
// every one is a number.
std::vector<QString> ColumnValues(const TCsvTable& table, std::size_t column, bool& numeric) {
  // Values are told apart as text, so "1" and "1.0" remain two entries. When sorted as numbers
  // they are equal, and the stable sort leaves them in order of appearance.
  std::vector<std::string> values;
  for (const auto& row : table.Rows)
    if (std::find(values.begin(), values.end(), row[column]) == values.end()) values.push_back(row[column]);
  numeric = std::all_of(values.begin(), values.end(), [](const std::string& v) { return ParseReal(v).has_value(); });
  if (numeric)
    std::stable_sort(values.begin(), values.end(),
                     [](const std::string& a, const std::string& b) { return *ParseReal(a) < *ParseReal(b); });
  std::vector<QString> result;
  for (const std::string& v : values) result.push_back(QString::fromStdString(v));
  return result;
}

std::size_t ColumnOf(const TCsvTable& table, const std::string& name, const std::string& key) {
  // The first match wins if the header repeats a name. A missing column is reported together with
  // the names that do exist.
  const auto it = std::find(table.Header.begin(), table.Header.end(), key);
  if (it != table.Header.end()) return static_cast<std::size_t>(it - table.Header.begin());
  std::string columns;
  for (const std::string& h : table.Header) columns += (columns.empty() ? "" : ", ") + h;
  Fail(name, "no column \"" + key + "\" (the columns are: " + columns + ")");
}

// Round tick values covering [lo, hi].
std::vector<double> Ticks(double lo, double hi, int most) {
  // An empty range, or one with NaN, gets a single tick, since the logarithm below needs a
  // positive width.
  if (!(hi > lo)) return {lo};
  // The step is the smallest of 1, 2, 5 or 10 times a power of ten that needs no more than about
  // "most" steps. For 0 to 70 with most = 8, raw is 8.75 and power 1, so the step becomes 10 and
  // the ticks are 0, 10 .. 70.
  const double raw = (hi - lo) / most;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  std::vector<double> ticks;
  // Counted, not accumulated: a step below the values' precision must not loop for ever.
  const double first = std::ceil(lo / step) * step;
  for (int k = 0; k <= 4 * most; ++k) {
    const double t = first + k * step;
    // The small tolerance keeps the last tick when rounding puts it just above hi.
    if (t > hi + step * 1e-9) break;
    // A tick that should be zero may come out as a tiny remainder; it is set to 0 so that its
    // label does not read like 1e-17.
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  }
  return ticks;
}

QString Number(double v) { return QString::number(v, 'g', 5); }

// The parameter columns not drawn that take several values, and the count of each.
std::vector<std::pair<QString, int>> PooledParameters(const TCsvTable& table, const std::string& xKey,
                                                      const std::string& yKey) {
  std::vector<std::pair<QString, int>> pooled;
  for (std::size_t c = 0; c < table.Header.size(); ++c) {
    const std::string& name = table.Header[c];
    // Only columns with the prefix "param." count as parameters, and those on an axis are not
    // pooled.
    if (!name.starts_with("param.") || name == xKey || name == yKey) continue;
    bool numeric = false;
    const int values = static_cast<int>(ColumnValues(table, c, numeric).size());
    if (values > 1) pooled.emplace_back(QString::fromStdString(name), values);
  }
  return pooled;
}

QString PointText(const TSweepSummary& s, const TSweepPoint& p) {
  // Column and Row are indices into XValues and YValues, so the text shows the values as the file
  // wrote them.
  QString text = s.XKey + "=" + s.XValues[static_cast<std::size_t>(p.Column)];
  if (!s.YKey.isEmpty()) text += ", " + s.YKey + "=" + s.YValues[static_cast<std::size_t>(p.Row)];
  return text;
}

void DrawLinePlot(QPainter& painter, const QRect& plot, const TSweepSummary& s) {
  // Starting at infinity and minus infinity lets the first point set both ends. The interval
  // counts as well as the range, since it may reach beyond the smallest and largest match.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const TSweepPoint& p : s.Points)
    lo = std::min({lo, p.Min, p.Low}), hi = std::max({hi, p.Max, p.High});
  // All values equal (or too close to tell apart): a band around them.
  if (!(hi - lo > std::abs(hi) * 1e-9)) {
    // If all values are 50, d is 5 and the axis runs from 45 to 55 before padding; the minimum of
    // 1 gives values at zero a band too.
    const double d = std::max(1.0, std::abs(hi) * 0.1);
    lo -= d, hi += d;
  }
  const double pad = (hi - lo) * 0.08;
  lo -= pad, hi += pad;
  // x: by value when numeric, else evenly spaced.
  const std::size_t n = s.XValues.size();
  // value() throws for text that is not a number, so this may be called only when XNumeric is set;
  // byValue tests that first.
  auto numberOf = [&](std::size_t column) { return ParseReal(s.XValues[column].toStdString()).value(); };
  // Without numeric placement the axis counts column indices, 0 to n - 1. The width is at least 1,
  // so that xOf does not divide by zero for a single column.
  double xlo = 0, xhi = std::max<double>(1, static_cast<double>(n - 1));
  // Values that cannot be told apart ("1" and "1.0") are placed side by side instead.
  const bool byValue = s.XNumeric && n > 1 && numberOf(n - 1) - numberOf(0) > std::abs(numberOf(n - 1)) * 1e-9;
  // The values are sorted when numeric, so the first and last are the ends of the axis.
  if (byValue) xlo = numberOf(0), xhi = numberOf(n - 1);
  const double xpad = (xhi - xlo) * 0.06 + (n == 1 ? 1 : 0);
  xlo -= xpad, xhi += xpad;
  auto xOf = [&](int column) {
    const double v = byValue ? numberOf(static_cast<std::size_t>(column)) : column;
    return plot.left() + (v - xlo) / (xhi - xlo) * plot.width();
  };
  // Pixels count downwards, so larger values are subtracted from the bottom edge.
  auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

  painter.save();
  UsePictureFont(painter, 11);
  for (const double t : Ticks(lo, hi, 8)) {
    painter.setPen(QPen(QColor(225, 225, 225), 0));
    painter.drawLine(QPointF(plot.left(), yOf(t)), QPointF(plot.right(), yOf(t)));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(plot.left() - 64, yOf(t) - 8, 58, 16), Qt::AlignRight | Qt::AlignVCenter, Number(t));
  }
  painter.setPen(Qt::black);
  for (std::size_t c = 0; c < n; ++c) {
    const double x = xOf(static_cast<int>(c));
    painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
    painter.drawText(QRectF(x - 40, plot.bottom() + 6, 80, 16), Qt::AlignHCenter | Qt::AlignTop, s.XValues[c]);
  }
  painter.drawRect(plot);
  UsePictureFont(painter, 13, true);
  painter.drawText(QRect(plot.left(), plot.bottom() + 24, plot.width(), 18), Qt::AlignHCenter, s.XKey);
  // The origin moves to the left of the plot and turns a quarter counterclockwise, so the text
  // drawn around it reads upwards. The restore below undoes both.
  painter.translate(plot.left() - 72, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-plot.height() / 2, -18, plot.height(), 18), Qt::AlignHCenter, s.ValueKey);
  painter.restore();

  std::vector<const TSweepPoint*> points;
  for (const TSweepPoint& p : s.Points) points.push_back(&p);
  // The points come in the order the file first mentions them; the line must run from left to
  // right. Sorting pointers leaves s.Points alone, to whose positions s.Best refers.
  std::sort(points.begin(), points.end(), [](auto a, auto b) { return a->Column < b->Column; });
  const QColor color = SeriesColor(0);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(color, 1.5));
  for (std::size_t k = 1; k < points.size(); ++k)
    painter.drawLine(QPointF(xOf(points[k - 1]->Column), yOf(points[k - 1]->Mean)),
                     QPointF(xOf(points[k]->Column), yOf(points[k]->Mean)));
  for (const TSweepPoint* p : points) {
    const double x = xOf(p->Column);
    // The range of the matches, light; the interval of the mean over it, bold with caps.
    painter.setPen(QPen(RangeColor, 1));
    painter.drawLine(QPointF(x, yOf(p->Min)), QPointF(x, yOf(p->Max)));
    // A single match has no interval: Low and High equal the mean.
    if (p->Matches > 1) {
      painter.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::FlatCap));
      painter.drawLine(QPointF(x, yOf(p->Low)), QPointF(x, yOf(p->High)));
      painter.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::FlatCap));
      painter.drawLine(QPointF(x - 6, yOf(p->Low)), QPointF(x + 6, yOf(p->Low)));
      painter.drawLine(QPointF(x - 6, yOf(p->High)), QPointF(x + 6, yOf(p->High)));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(color);
    painter.drawEllipse(QPointF(x, yOf(p->Mean)), 4, 4);
  }
  // A negative Best means there is no best point. The ring is drawn last and wider than the dot,
  // so it stays visible around it.
  if (s.Best >= 0) {
    const TSweepPoint& b = s.Points[static_cast<std::size_t>(s.Best)];
    painter.setPen(QPen(QColor(220, 0, 0), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(xOf(b.Column), yOf(b.Mean)), 9, 9);
  }
  painter.restore();
}

void DrawHeatMap(QPainter& painter, const QRect& plot, const TSweepSummary& s, double lo, double hi) {
  const int columns = static_cast<int>(s.XValues.size()), rows = static_cast<int>(s.YValues.size());
  const double w = plot.width() / static_cast<double>(columns), h = plot.height() / static_cast<double>(rows);
  // Row 0 is at the bottom, so y values rise upwards as on an axis. The + 1 is needed because
  // QRect::bottom() is the last pixel row inside the rectangle, not the edge below it.
  auto cell = [&](int c, int r) { return QRectF(plot.left() + c * w, plot.bottom() + 1 - (r + 1) * h, w, h); };
  painter.save();
  // Cells are painted only for combinations that have matches; this background shows through for
  // the others.
  painter.fillRect(plot, HeatNone);
  UsePictureFont(painter, 11);
  for (const TSweepPoint& p : s.Points) {
    const QRectF r = cell(p.Column, p.Row);
    // The colour is the mean's place between the lowest and highest mean. When all means are equal
    // there is no range to divide by, and every drawn cell takes the top colour.
    painter.fillRect(r, HeatColor(hi > lo ? (p.Mean - lo) / (hi - lo) : 1.0));
    // White text on dark cells and black on light ones, by the same colour as the fill.
    painter.setPen(HeatColor(hi > lo ? (p.Mean - lo) / (hi - lo) : 1.0).lightness() < 110 ? Qt::white : Qt::black);
    // Smaller cells show colour only, as the two lines of text would not fit.
    if (w > 44 && h > 30)
      painter.drawText(r, Qt::AlignCenter,
                       p.Matches > 1 ? Number(p.Mean) + "\n±" + Number((p.High - p.Low) / 2) : Number(p.Mean));
  }
  painter.setPen(QPen(QColor(150, 150, 150), 0));
  painter.setBrush(Qt::NoBrush);
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) painter.drawRect(cell(c, r));
  painter.setPen(Qt::black);
  for (int c = 0; c < columns; ++c)
    painter.drawText(QRectF(cell(c, 0).left(), plot.bottom() + 6, w, 16), Qt::AlignHCenter | Qt::AlignTop,
                     s.XValues[static_cast<std::size_t>(c)]);
  for (int r = 0; r < rows; ++r)
    painter.drawText(QRectF(plot.left() - 64, cell(0, r).top(), 58, h), Qt::AlignRight | Qt::AlignVCenter,
                     s.YValues[static_cast<std::size_t>(r)]);
  if (s.Best >= 0) {
    const TSweepPoint& b = s.Points[static_cast<std::size_t>(s.Best)];
    painter.setPen(QPen(QColor(0, 90, 255), 3));
    // Half the pen's width is taken off each side, so the frame stays inside its own cell.
    painter.drawRect(cell(b.Column, b.Row).adjusted(1.5, 1.5, -1.5, -1.5));
  }
  UsePictureFont(painter, 13, true);
  painter.setPen(Qt::black);
  painter.drawText(QRect(plot.left(), plot.bottom() + 24, plot.width(), 18), Qt::AlignHCenter, s.XKey);
  painter.translate(plot.left() - 72, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-plot.height() / 2, -18, plot.height(), 18), Qt::AlignHCenter, s.YKey);
  painter.restore();
}

} // namespace

double StudentT975(int degreesOfFreedom) {
  // Anything below one degree of freedom is treated as one, which also keeps the table index from
  // going negative.
  const int n = std::max(degreesOfFreedom, 1);
  if (n <= 30) return T975[n - 1];
  // Beyond the table, the normal quantile with the first terms of its expansion in 1 / n.
  const double z = 1.959964, z3 = z * z * z, z5 = z3 * z * z;
  // For n = 31 this gives 1.960 + 0.077 + 0.003 = 2.039, just under the table's last value of
  // 2.042, so the switch leaves no visible jump.
  return z + (z3 + z) / (4.0 * n) + (5 * z5 + 16 * z3 + 3 * z) / (96.0 * n * n);
}

// One pass over the characters with three flags: quoted is set inside quotes, fieldStarted once
// the current field has begun, and rowHasContent once the row holds more than a bare line end.
// Quoted fields may contain commas and line breaks, so a row can span several lines; rowLine
// remembers where it began, for the messages.
TCsvTable ParseCsv(const std::string& text, const std::string& name) {
  TCsvTable table;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, fieldStarted = false, rowHasContent = false;
  int line = 1, rowLine = 1;
  auto endField = [&] {
    row.push_back(std::move(field));
    // A moved-from string has an unspecified value; clearing it makes it ready for the next field.
    field.clear();
    fieldStarted = false;
  };
  auto endRow = [&] {
    // The last field has no comma after it and is closed here. A blank line thus arrives as one
    // empty field without content and is dropped, while a line holding just "" has content and is
    // kept.
    endField();
    // Blank lines carry no row.
    if (rowHasContent || row.size() > 1) {
      // The first row that is not blank becomes the header, so blank lines may precede it.
      if (table.Header.empty() && table.Rows.empty()) {
        table.Header = std::move(row);
      } else {
        if (row.size() != table.Header.size())
          Fail(name, "line " + std::to_string(rowLine) + ": " + std::to_string(row.size()) + " fields where the header has " +
                         std::to_string(table.Header.size()));
        table.Rows.push_back(std::move(row));
        // RowLines runs parallel to Rows, so that later messages can name the line of a bad value.
        table.RowLines.push_back(rowLine);
      }
    }
    row.clear();
    rowHasContent = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') Fail(name, "line " + std::to_string(line) + ": a zero byte; this is not a CSV text file");
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one quote character and its second half is skipped: "a""b"
        // gives a"b. A single one ends the quoted part, but the field goes on until a comma or
        // line end.
        if (i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
        else quoted = false;
      } else {
        // Only the line counter moves; the row continues, and rowLine keeps its first line.
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only at the very start; later in a field it is an ordinary
    // character.
    if (c == '"' && !fieldStarted) {
      quoted = fieldStarted = rowHasContent = true;
    } else if (c == ',') {
      endField();
      // Marks that another field follows, so a file ending in "a," still gets its empty last
      // field.
      rowHasContent = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // CR LF: the LF ends the row.
    } else if (c == '\n') {
      endRow();
      rowLine = ++line;
    } else {
      field += c;
      fieldStarted = rowHasContent = true;
    }
  }
  if (quoted) Fail(name, "line " + std::to_string(rowLine) + ": a quoted field is never closed");
  // Completes a last row that has no line end. After a final line end nothing is pending, and no
  // extra row appears.
  if (fieldStarted || rowHasContent || !row.empty()) endRow();
  if (table.Header.empty()) Fail(name, "the file is empty; a header line is expected");
  return table;
}

TCsvTable ReadCsvFile(const std::string& path) {
  // Binary mode hands over the bytes unchanged, so line ends are treated the same on every
  // platform, by ParseCsv.
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(path, "cannot open the file");
  std::ostringstream text;
  // An empty file puts nothing into the stream; the text stays empty and ParseCsv reports it.
  text << file.rdbuf();
  if (file.bad()) Fail(path, "cannot read the file");
  return ParseCsv(text.str(), path);
}

TSweepSummary SummariseSweep(const TCsvTable& table, const std::string& name, const std::string& xKey,
                             const std::string& yKey, const std::string& valueKey, bool lowerIsBetter) {
  TSweepSummary s;
  s.XKey = QString::fromStdString(xKey);
  s.YKey = QString::fromStdString(yKey);
  s.ValueKey = QString::fromStdString(valueKey);
  s.LowerIsBetter = lowerIsBetter;
  // The keys are looked up before the rows are tested, so a wrong column name is reported even for
  // a table with a header only.
  const std::size_t xc = ColumnOf(table, name, xKey);
  const std::size_t vc = ColumnOf(table, name, valueKey);
  const bool twoKeys = !yKey.empty();
  // Without a second key yc is 0 but not used; YValues then holds one empty entry, and all points
  // are in row 0.
  const std::size_t yc = twoKeys ? ColumnOf(table, name, yKey) : 0;
  if (table.Rows.empty()) Fail(name, "no rows after the header");
  s.XValues = ColumnValues(table, xc, s.XNumeric);
  if (twoKeys) s.YValues = ColumnValues(table, yc, s.YNumeric);
  else s.YValues = {QString()};

  s.Pooled = PooledParameters(table, xKey, yKey);
  if (const auto layout = std::find(table.Header.begin(), table.Header.end(), "layout"); layout != table.Header.end()) {
    bool numeric = false;
    s.Layouts = static_cast<int>(ColumnValues(table, static_cast<std::size_t>(layout - table.Header.begin()), numeric).size());
  }
  // Maps a pair of column and row index to the point's position in s.Points. The vector "values"
  // has the same positions and keeps the single results for the second pass.
  std::map<std::pair<int, int>, std::size_t> at;
  std::vector<std::vector<double>> values; // of each point
  for (std::size_t k = 0; k < table.Rows.size(); ++k) {
    const auto& row = table.Rows[k];
    // An infinite or NaN result would spoil the mean and the axis, so it is refused like text,
    // with the line it came from.
    const std::optional<double> v = ParseReal(row[vc]);
    if (!v || !std::isfinite(*v))
      Fail(name, "line " + std::to_string(table.RowLines[k]) + ": \"" + valueKey + "\" is \"" + row[vc] +
                     "\", not a number");
    // The lists were built from these same columns, so the value is found.
    auto indexOf = [](const std::vector<QString>& values, const std::string& value) {
      return static_cast<int>(std::find(values.begin(), values.end(), QString::fromStdString(value)) - values.begin());
    };
    const std::pair<int, int> key{indexOf(s.XValues, row[xc]), twoKeys ? indexOf(s.YValues, row[yc]) : 0};
    // The size is the index the new point will get; for a key already present emplace changes
    // nothing and returns the existing entry.
    auto [it, added] = at.emplace(key, s.Points.size());
    if (added) {
      // Min and Max start at the first value, while the sum and the count start at 0 because the
      // lines below add this row as well.
      s.Points.push_back({key.first, key.second, 0, *v, *v, 0});
      values.emplace_back();
    }
    TSweepPoint& p = s.Points[it->second];
    p.Mean += *v; // the sum until all rows are in
    p.Min = std::min(p.Min, *v);
    p.Max = std::max(p.Max, *v);
    ++p.Matches;
    values[it->second].push_back(*v);
  }
  for (std::size_t k = 0; k < s.Points.size(); ++k) {
    TSweepPoint& p = s.Points[k];
    p.Mean /= p.Matches;
    p.Low = p.High = p.Mean;
    if (p.Matches > 1) {
      double squares = 0;
      for (const double v : values[k]) squares += (v - p.Mean) * (v - p.Mean);
      // The quantile times the standard error of the mean. For 4, 6 and 8 the mean is 6 and the
      // squares sum to 8, so the error is sqrt(8 / 2 / 3) = 1.155; with 4.303 for two degrees of
      // freedom, half is 4.97 and the interval 1.03 to 10.97.
      const double half = StudentT975(p.Matches - 1) * std::sqrt(squares / (p.Matches - 1) / p.Matches);
      p.Low = p.Mean - half;
      p.High = p.Mean + half;
    }
    const TSweepPoint* best = s.Best < 0 ? nullptr : &s.Points[static_cast<std::size_t>(s.Best)];
    // The comparison is strict, so among equal means the point that appears first in the file
    // stays best. Earlier points already hold their final means here.
    if (!best || (lowerIsBetter ? p.Mean < best->Mean : p.Mean > best->Mean)) s.Best = static_cast<int>(k);
  }
  return s;
}

void DrawSweepPicture(QPainter& painter, QSize size, const TSweepSummary& sweep, const QString& title) {
  const QRect area = TPictureLayout::PlanArea(size);
  // Room for the tick labels on the left and the axis title below.
  const QRect plot = area.adjusted(84, 8, -8, -32);
  // The range of the means alone, for the colours of the heat map and their scale; the line plot
  // works out its own range, which includes the extremes.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const TSweepPoint& p : sweep.Points) lo = std::min(lo, p.Mean), hi = std::max(hi, p.Mean);
  int matches = 0;
  for (const TSweepPoint& p : sweep.Points) matches += p.Matches;

  // The legend mentions intervals only if at least one point has more than one match and so shows
  // one.
  const bool intervals = std::any_of(sweep.Points.begin(), sweep.Points.end(), [](const TSweepPoint& p) { return p.Matches > 1; });
  std::vector<TLegendItem> legend{
      {TLegendItem::TSample::lsNone, {}, QString("%1 matches, %2 points").arg(matches).arg(sweep.Points.size())}};
  if (sweep.Layouts > 0)
    legend.push_back({TLegendItem::TSample::lsNone, {}, QString("paired layouts: %1 per parameter line").arg(sweep.Layouts)});
  // What a point stands for when parameters that are not drawn vary.
  for (const auto& [key, values] : sweep.Pooled)
    legend.push_back({TLegendItem::TSample::lsNone, {},
                      QString("pooled over %1 values of %2 (not drawn)").arg(values).arg(key)});
  if (sweep.YKey.isEmpty()) {
    legend.push_back({TLegendItem::TSample::lsDot, SeriesColor(0), "mean of " + sweep.ValueKey});
    if (intervals) legend.push_back({TLegendItem::TSample::lsTick, Qt::black, "95 % interval of the mean"});
    legend.push_back({TLegendItem::TSample::lsTick, RangeColor, "min .. max over matches"});
  } else {
    legend.push_back({TLegendItem::TSample::lsNone, {},
                      intervals ? QString("cells: mean ± 95 % interval") : "cells: mean of " + sweep.ValueKey});
    legend.push_back({TLegendItem::TSample::lsBox, HeatNone, "no match"});
  }
  if (sweep.Best >= 0) {
    const TSweepPoint& b = sweep.Points[static_cast<std::size_t>(sweep.Best)];
    legend.push_back({TLegendItem::TSample::lsDot, sweep.YKey.isEmpty() ? QColor(220, 0, 0) : QColor(0, 90, 255),
                      QString("best (%1): %2").arg(sweep.LowerIsBetter ? "lowest" : "highest").arg(Number(b.Mean))});
    legend.push_back({TLegendItem::TSample::lsNone, {}, "  at " + PointText(sweep, b)});
  }
  const QRect column = TPictureLayout::LegendColumn(size);
  // The returned value places the colour scale below the legend.
  const int used = DrawLegend(painter, column, title, legend);
  // The legend is drawn even without points, but a plot is not: lo and hi would still be infinite.
  if (sweep.Points.empty()) return;
  if (sweep.YKey.isEmpty()) {
    DrawLinePlot(painter, plot, sweep);
  } else {
    DrawHeatMap(painter, plot, sweep, lo, hi);
    DrawColorScale(painter, QRect(column.left(), column.top() + used + 16, column.width() - 8, 14), lo, hi,
                   "mean " + sweep.ValueKey);
  }
}

} // namespace zelka
