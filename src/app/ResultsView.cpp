/*
 * Reads a results file into a table, shows it with a filter and sorting, and turns a chosen row
 * back into the data needed to replay its match. ReadResultsFile picks the parser by the start of
 * the text: CSV for a sweep table, records for a batch file. Load copies the table into FModel,
 * and the view shows that model through FProxy, so view rows and source rows differ once the user
 * sorts or filters. RowActivated and Row both work with source rows. Each cell also keeps the
 * file's own text, which Row reads instead of the displayed value.
 */
#include "ResultsView.h"

#include "zelka/core/Random.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <stdexcept>

namespace zelka {

// Goes through the text once, character by character. Inside quotes, commas and line ends are
// plain text; outside they close a field or a row. A blank line yields a row with one empty field,
// which the caller has to skip.
QList<QStringList> ParseCsv(const QString& text) {
  QList<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false, fieldStarted = false;
  auto endField = [&] {
    row << field;
    field.clear();
    fieldStarted = false;
  };
  auto endRow = [&] {
    endField();
    rows << row;
    row.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        // A doubled quote stands for one quote character, so the second is skipped: "a""b" gives
        // a"b.
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
          field += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == QLatin1Char('"') && !fieldStarted) {
      // Marks the field as started even if nothing follows, so that an empty quoted field at the
      // very end of the text still counts. A quote in the middle of an unquoted field is taken as
      // an ordinary character.
      quoted = fieldStarted = true;
    } else if (c == QLatin1Char(',')) {
      endField();
    } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
      endRow();
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  if (quoted) throw std::runtime_error("a quoted field is not closed");
  // Adds a last row that has no line end. After a closing comma the row is not empty, so "a,"
  // still gives two fields.
  if (fieldStarted || !row.isEmpty()) endRow();
  return rows;
}

namespace {

// A batch result file: "[n]", "params=...", then the result text up to the next record.
TResultsTable ParseResultRecords(const QString& text) {
  static const QRegularExpression recordStart(QStringLiteral("^\\[(\\d+)\\]$"));
  TResultsTable table;
  table.Header = {QStringLiteral("run"), QStringLiteral("params"), QStringLiteral("result")};
  QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n")));
  // The line end that closes the file leaves one empty piece after the split, which is not part of
  // the last result.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  QStringList* record = nullptr;
  QStringList resultLines;
  auto close = [&] {
    if (record) (*record)[2] = resultLines.join(QStringLiteral("\r\n"));
    resultLines.clear();
  };
  for (int i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch start = recordStart.match(lines[i]);
    if (start.hasMatch()) {
      // Stores the collected lines in the previous record before the append below, which may move
      // the rows and leave the old pointer invalid.
      close();
      QString params;
      if (i + 1 < lines.size() && lines[i + 1].startsWith(QLatin1String("params="))) params = lines[++i].mid(7);
      table.Rows << QStringList{start.captured(1), params, QString()};
      record = &table.Rows.last();
    } else if (record) {
      resultLines << lines[i];
    } else if (!lines[i].isEmpty()) {
      // Reached only before the first record; later lines of whatever form belong to a result. The
      // line number in the message counts from 1.
      throw std::runtime_error(fmt::format("line {} is not a result record", i + 1));
    }
  }
  close();
  return table;
}

} // namespace

TResultsTable ReadResultsFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(fmt::format("Cannot open the results file {} : {}", path.toStdString(),
                                         file.errorString().toStdString()));
  const QString text = QString::fromUtf8(file.readAll());
  try {
    if (text.startsWith(QLatin1String("run,"))) {
      QList<QStringList> rows = ParseCsv(text);
      TResultsTable table;
      // There is at least one row, because the text starts with "run,".
      table.Header = rows.takeFirst();
      for (QStringList& row : rows) {
        if (row.size() == 1 && row[0].isEmpty()) continue; // a blank line
        while (row.size() < table.Header.size()) row << QString();
        table.Rows << row;
      }
      return table;
    }
    if (text.trimmed().isEmpty() || text.startsWith(QLatin1Char('['))) return ParseResultRecords(text);
    throw std::runtime_error("neither a sweep table (header \"run,...\") nor a batch result file (\"[1]\" ...)");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("Cannot read the results file {} : {}", path.toStdString(), e.what()));
  }
}

TResultsView::TResultsView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ResultsView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  FCaption = new QLabel(this);
  FCaption->setObjectName(QStringLiteral("lblResultsFile"));
  FFilter = new QLineEdit(this);
  FFilter->setObjectName(QStringLiteral("edResultsFilter"));
  FFilter->setPlaceholderText(QStringLiteral("filter: rows holding this text"));
  FFilter->setClearButtonEnabled(true);
  FModel = new QStandardItemModel(this);
  FProxy = new QSortFilterProxyModel(this);
  FProxy->setSourceModel(FModel);
  // Column -1 makes the filter look in every column. The text is matched literally, not as a
  // pattern, and without regard to case.
  FProxy->setFilterKeyColumn(-1);
  FProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  FTable = new QTableView(this);
  FTable->setObjectName(QStringLiteral("tblResults"));
  FTable->setModel(FProxy);
  FTable->setSortingEnabled(true);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->verticalHeader()->hide();
  FTable->setToolTip(QStringLiteral("Double-click a row to replay its match"));
  column->addWidget(FCaption);
  column->addWidget(FFilter);
  column->addWidget(FTable, 1);
  connect(FFilter, &QLineEdit::textChanged, FProxy, &QSortFilterProxyModel::setFilterFixedString);
  connect(FTable, &QTableView::activated, this,
          [this](const QModelIndex& index) { emit RowActivated(FProxy->mapToSource(index).row()); });
}

void TResultsView::Load(const QString& path) {
  // Reads the whole file first: if that throws, the table shown before and its file name stay as
  // they were.
  const TResultsTable table = ReadResultsFile(path);
  FFileName = path;
  FModel->clear();
  FModel->setHorizontalHeaderLabels(table.Header);
  for (const QStringList& fields : table.Rows) {
    QList<QStandardItem*> items;
    for (const QString& field : fields) {
      auto* item = new QStandardItem;
      // Numbers are kept as numbers, so that sorting puts 10 after 9; the file's text is shown.
      bool number = false;
      const double value = field.toDouble(&number);
      if (number) {
        item->setData(value, Qt::DisplayRole);
        item->setData(field, Qt::ToolTipRole);
      } else {
        item->setData(field, Qt::DisplayRole);
      }
      // The exact text, for Row: a long seed would lose digits as a double.
      item->setData(field, Qt::UserRole);
      items << item;
    }
    FModel->appendRow(items);
  }
  FTable->sortByColumn(-1, Qt::AscendingOrder); // the file's order until a header is clicked
  FProxy->sort(-1);
  FTable->resizeColumnsToContents();
  FCaption->setText(QStringLiteral("%1 \u00b7 %2 rows").arg(QFileInfo(path).fileName()).arg(table.Rows.size()));
}

// Compares the whole header text, case included, and gives -1 when no column has that name.
int TResultsView::Column(const QString& name) const {
  for (int c = 0; c < FModel->columnCount(); ++c)
    if (FModel->horizontalHeaderItem(c)->text() == name) return c;
  return -1;
}

// Undoes the sorting and filtering for a row of the view; a row outside the view gives -1.
int TResultsView::SourceRow(int viewRow) const { return FProxy->mapToSource(FProxy->index(viewRow, 0)).row(); }

// Collects what a replay needs from a source row. A missing column or a row out of range reads as
// empty text, so an invalid row ends in the error about the run number.
TResultRow TResultsView::Row(int sourceRow) const {
  auto field = [&](const char* name) {
    const int column = Column(QLatin1String(name));
    if (column < 0 || sourceRow < 0 || sourceRow >= FModel->rowCount()) return QString();
    return FModel->item(sourceRow, column)->data(Qt::UserRole).toString();
  };
  TResultRow row;
  bool ok = false;
  row.Run = field("run").toInt(&ok);
  if (!ok || row.Run < 1) throw std::runtime_error("This row names no run to replay");
  const QString match = field("match");
  // Batch files have no match column, so the default match of TResultRow stays. Text that is
  // present must be a number from 1 up.
  if (!match.isEmpty()) {
    row.Match = match.toInt(&ok);
    if (!ok || row.Match < 1) throw std::runtime_error("This row's run failed: it has no match to replay");
  }
  if (const QString seed = field("seed"); !seed.isEmpty()) row.Seed = ParseSeed(seed.toStdString());
  // Without the column the default stays; with it, text that is not a number gives 0.
  if (Column(QStringLiteral("layout")) >= 0) row.Layout = field("layout").toInt();
  row.Params = field("params");
  row.Result = field("result");
  return row;
}

} // namespace zelka
