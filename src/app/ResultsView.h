// The results of a sweep beside the 3D view: a sweep table (CSV, one row per match) or a batch
// result file (one record per run) in a table that sorts numbers as numbers and keeps the rows
// that hold a filter text. Activating a row (double click, Enter) asks for its match to be
// replayed.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace zelka {

// A table read from a results file: its column names and its rows of fields.
struct TResultsTable {
  QStringList Header;
  QList<QStringList> Rows;
};

// The fields of a CSV text (RFC 4180: quoted fields with doubled quotes and line breaks; lines
// ended by CR LF or LF). Raises std::runtime_error on a quote left open.
QList<QStringList> ParseCsv(const QString& text);

// Reads a sweep table (its first line starts with "run,") or a batch result file ("[n]",
// "params=...", the result text). Raises std::runtime_error naming the file and the problem.
TResultsTable ReadResultsFile(const QString& path);

// What a row says about the match to replay: match 0 stands for the run's last match (a result
// file records a run's result at its end); no seed when the file has none.
struct TResultRow {
  int Run = 0;
  int Match = 0;
  std::optional<std::uint64_t> Seed;
  // The "layout" column: the paired layout the match played (0: none); nothing when the table
  // has no such column (a result file, which does not say).
  std::optional<int> Layout;
  QString Params;
  QString Result;
};

class TResultsView : public QWidget {
  Q_OBJECT

public:
  explicit TResultsView(QWidget* parent = nullptr);

  // Shows a file's table; errors propagate and leave the shown table as it was.
  void Load(const QString& path);
  const QString& FileName() const { return FFileName; }

  // The row at a model row (source order); std::runtime_error when it names no run.
  TResultRow Row(int sourceRow) const;
  // The source row shown at a view row (after sorting and filtering).
  int SourceRow(int viewRow) const;

  QLineEdit* Filter() const { return FFilter; }
  QTableView* Table() const { return FTable; }
  QStandardItemModel* Model() const { return FModel; }
  QSortFilterProxyModel* Proxy() const { return FProxy; }

signals:
  void RowActivated(int sourceRow);

private:
  int Column(const QString& name) const;
  QString FFileName;
  QLabel* FCaption = nullptr;
  QLineEdit* FFilter = nullptr;
  QTableView* FTable = nullptr;
  QStandardItemModel* FModel = nullptr;
  QSortFilterProxyModel* FProxy = nullptr;
};

} // namespace zelka
