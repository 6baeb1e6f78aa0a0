// Sweep results: a CSV file of one row per match (header first, RFC 4180 quoting) summarised
// by one or two parameter columns, and its plot: a line with the 95 % interval of the mean and
// the min-max range over one parameter, or a heat map over two, of the mean of a result column,
// the best point marked; the legend says how parameters that are not drawn were reduced.
#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPainter;

namespace zelka {

struct TCsvTable {
  std::vector<std::string> Header;
  std::vector<std::vector<std::string>> Rows;
  std::vector<int> RowLines; // line of the file each row starts on
};

// Reads the whole file. Throws std::runtime_error naming the file (and the line) when it cannot
// be read, is empty, holds a quote that is never closed, or has a row whose field count is not
// the header's.
TCsvTable ReadCsvFile(const std::string& path);
// The same from text; `name` names it in messages.
TCsvTable ParseCsv(const std::string& text, const std::string& name);

// One point of the sweep: the matches that share a parameter value (or pair of values).
struct TSweepPoint {
  int Column = 0; // index into TSweepSummary::XValues
  int Row = 0;    // index into TSweepSummary::YValues (0 without a second parameter)
  double Mean = 0, Min = 0, Max = 0;
  int Matches = 0;
  // The 95 % interval of the mean (Student's t over the matches); the mean itself for one match.
  double Low = 0, High = 0;
};

struct TSweepSummary {
  QString XKey, YKey, ValueKey; // YKey empty for a line plot
  std::vector<QString> XValues, YValues; // sorted numerically when every value is a number
  bool XNumeric = false, YNumeric = false;
  std::vector<TSweepPoint> Points;
  int Best = -1; // index into Points
  bool LowerIsBetter = false;
  // Parameter columns ("param.KEY") that are not drawn but take several values, each with its
  // count of values: every point pools the matches of all of them.
  std::vector<std::pair<QString, int>> Pooled;
  int Layouts = 0; // distinct values of a "layout" column (paired layouts); 0 without one
};

// The two-sided 95 % quantile of Student's t with the degrees of freedom (at least 1).
double StudentT975(int degreesOfFreedom);

// Groups the rows by the parameter column(s) and takes mean, min, max and the 95 % interval of
// the mean of the value column.
// Throws std::runtime_error naming the file when a column is missing, a value is not a number or
// there are no rows.
TSweepSummary SummariseSweep(const TCsvTable& table, const std::string& name, const std::string& xKey,
                             const std::string& yKey, const std::string& valueKey, bool lowerIsBetter);

void DrawSweepPicture(QPainter& painter, QSize size, const TSweepSummary& sweep, const QString& title);

} // namespace zelka
