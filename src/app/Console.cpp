/*
 * Shows log lines in a read-only text control, one document block per line, and can copy them to a
 * file. AddLine either inserts its lines at once or, while the console is held, queues them;
 * releasing the hold sends the queue through the same Insert and TrimTo. Recording does not depend
 * on the hold: text reaches the file in the AddLine call itself. Line counts go through
 * ShownLineCount, because an empty Qt document still has one block.
 */
#include "Console.h"

#include "zelka/core/Clock.h"

#include <QDate>
#include <QFontDatabase>
#include <QLocale>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace zelka {

namespace {

// Splits a text at every line break (CR LF, LF or CR).
QStringList SplitLines(const QString& text) {
  // CR LF has to be replaced first; otherwise its CR would become a second break and "a\r\nb"
  // would give three lines instead of two. An empty text still gives one empty line.
  QString normal = text;
  normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return normal.split(QLatin1Char('\n'));
}

} // namespace

TepConsole::TepConsole(QWidget* parent) : QPlainTextEdit(parent) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(font);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  // An empty document cannot tell "no line" from "one empty line": remember the latter until
  // the document is emptied again.
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    // Insert sets FAddingLine because adding one empty line also leaves the document empty, and
    // that must not be taken for a clearing.
    if (document()->isEmpty() && !FAddingLine) {
      FEmptyFirstLine = false;
      FPending.clear(); // cleared: the waiting lines go too
      FPendingLineCount = 0;
    }
  });
}

TepConsole::~TepConsole() {
  if (FLogFileOpen) FLogFile.close();
}

QString TepConsole::PrefixText() const {
  if (FPrefix == TPrefixType::ptNone) return {};
  const TDateTimeParts now = DecodeDateTime(Now());
  QString text = QString::fromStdString(fmt::format("{:02d}:{:02d}:{:02d}", now.Hour, now.Minute, now.Second));
  if (FPrefix == TPrefixType::ptDateTime)
    text = QLocale::system().toString(QDate(now.Year, now.Month, now.Day), QLocale::ShortFormat) + QLatin1Char(' ') + text;
  return text + QStringLiteral(" : ");
}

int TepConsole::ShownLineCount() const {
  if (document()->isEmpty()) return FEmptyFirstLine ? 1 : 0;
  return document()->blockCount();
}

// Waiting lines are not trimmed against the shown ones until Flush, so the sum can pass the limit:
// 80 shown and 50 waiting with a limit of 100 count as 100.
int TepConsole::LineCount() const { return std::min(ShownLineCount() + FPendingLineCount, std::max(FMaxLines, 0)); }

QStringList TepConsole::Lines() const {
  QStringList lines;
  if (ShownLineCount() > 0)
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) lines << block.text();
  for (const TPendingLines& pending : FPending) lines << pending.Lines;
  if (lines.size() > std::max(FMaxLines, 0)) lines.erase(lines.begin(), lines.end() - std::max(FMaxLines, 0));
  return lines;
}

void TepConsole::AddLine(const QString& text, TLineKind kind) {
  // Taken once, so the screen and the file carry the same time. In a text of several lines only
  // the first gets the prefix.
  const QString prefix = PrefixText();
  QStringList lines = SplitLines(prefix + text);
  if (FHeld) {
    // Only the last MaxLines lines can ever be shown: older ones are dropped unseen.
    FPendingLineCount += static_cast<int>(lines.size());
    FPending.push_back({std::move(lines), kind});
    // A batch is dropped whole, and only if the rest still fills the limit. With a limit of 5 and
    // batches of 3, 2 and 4 lines, the 3 go (6 remain) but the 2 stay, as 4 would be too few. The
    // newest batch is kept whatever its size.
    while (FPending.size() > 1 && FPendingLineCount - FPending.front().Lines.size() >= std::max(FMaxLines, 0)) {
      FPendingLineCount -= static_cast<int>(FPending.front().Lines.size());
      FPending.pop_front();
    }
  } else {
    Insert(lines, kind);
    TrimTo(FMaxLines);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  }

  if (FRecording) {
    const QByteArray bytes = (prefix + text).toUtf8() + "\r\n";
    // A failure throws after the line has already been shown or queued, so the console keeps it.
    if (FLogFile.write(bytes) != bytes.size() || !FLogFile.flush())
      throw std::runtime_error(fmt::format("Cannot write the console recording file {} : {}",
                                           FRecordToFile.toStdString(), FLogFile.errorString().toStdString()));
  }
}

void TepConsole::Insert(const QStringList& lines, TLineKind kind) {
  FAddingLine = true;
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format; // the control's own colours
  if (kind == TLineKind::lkError) {
    format.setForeground(ErrorColour);
    format.setBackground(ErrorBackground);
  } else if (kind == TLineKind::lkWarning) {
    format.setForeground(WarningColour);
    format.setBackground(WarningBackground);
  }
  // The first line of an empty document goes into the block that is already there; a new block
  // would leave a blank line above it.
  bool first = ShownLineCount() == 0;
  for (const QString& line : lines) {
    if (!first) cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(line, format);
    first = false;
  }
  cursor.endEditBlock();
  // Needs to run before FAddingLine is reset and after the edit block ends, when the document has
  // its final content.
  if (document()->isEmpty()) FEmptyFirstLine = true;
  FAddingLine = false;
}

void TepConsole::SetHeld(bool held) {
  FHeld = held;
  if (!held) Flush();
}

void TepConsole::Flush() {
  if (FPending.empty()) return;
  std::deque<TPendingLines> pending;
  // The queue and its count are emptied before inserting, so that LineCount does not count a line
  // both as waiting and as shown.
  pending.swap(FPending);
  FPendingLineCount = 0;
  for (const TPendingLines& lines : pending) Insert(lines.Lines, lines.Kind);
  TrimTo(FMaxLines);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TepConsole::TrimTo(int maxLines) {
  const int excess = ShownLineCount() - std::max(maxLines, 0);
  if (excess <= 0) return;
  // One edit with redrawing held back, so dropping many lines repaints once. Redrawing held back
  // by the caller (the fast loop draws the console only now and then) stays held back.
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::Start);
  // Emptying the document is a separate case because there is no next block to move to after the
  // last one. Otherwise the selection ends at the start of the first line kept: with 12 lines and
  // a limit of 10 it covers two lines and their breaks.
  if (excess >= document()->blockCount()) {
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // Reset here as well, since a document holding just one empty line has no text to remove and
    // so may signal no change.
    FEmptyFirstLine = false;
  } else {
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
  }
  cursor.removeSelectedText();
  cursor.endEditBlock();
  setUpdatesEnabled(updates);
}

void TepConsole::SetMaxLines(int value) {
  // Only a lower limit needs trimming now. Lines waiting in the queue meet the new limit at the
  // next AddLine or Flush.
  if (value < FMaxLines) TrimTo(value);
  FMaxLines = value;
}

void TepConsole::SetRecording(bool value) {
  if (value == FRecording) return;
  // The file is created, and emptied, only when it is not open yet. Switching recording off leaves
  // it open, so switching it on again continues after the earlier lines. If opening fails, the
  // exception leaves FRecording false.
  if (value && !FLogFileOpen) {
    if (FRecordToFile.isEmpty()) throw std::runtime_error("Console recording file undefined");
    FLogFile.setFileName(FRecordToFile);
    if (!FLogFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw std::runtime_error(fmt::format("Cannot create the console recording file {} : {}",
                                           FRecordToFile.toStdString(), FLogFile.errorString().toStdString()));
    FLogFileOpen = true;
  }
  FRecording = value;
}

} // namespace zelka
