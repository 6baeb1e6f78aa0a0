// The program's log display: a read-only text control that receives one line per message,
// puts a time prefix in front of it, keeps only the most recent lines and can copy every new
// line to a recording file.
#pragma once

#include <QColor>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <deque>
#include <string_view>

namespace zelka {

// What is put in front of each console line.
enum class TPrefixType { ptNone, ptTime, ptDateTime };

// How a line is shown.
enum class TLineKind { lkNormal, lkError, lkWarning };

class TepConsole : public QPlainTextEdit {
  Q_OBJECT

public:
  explicit TepConsole(QWidget* parent = nullptr);
  ~TepConsole() override;

  // Adds Text (which may hold line breaks; the prefix stands on its first line only), drops
  // the oldest lines beyond MaxLines and, while Recording, copies the line to the recording
  // file and flushes it. A failing write raises std::runtime_error after the line is shown.
  // A line of the kind lkError stands out: it is drawn in ErrorColour on ErrorBackground; one
  // of the kind lkWarning in WarningColour on WarningBackground.
  void AddLine(const QString& text, TLineKind kind = TLineKind::lkNormal);
  void AddLine(std::string_view text) { AddLine(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }

  QColor ErrorColour{Qt::white};
  QColor ErrorBackground{0xb0, 0x00, 0x00};
  QColor WarningColour{Qt::black};
  QColor WarningBackground{0xf0, 0xc0, 0x00};

  int MaxLines() const { return FMaxLines; }
  // A smaller value drops the oldest lines at once; a larger value brings nothing back.
  void SetMaxLines(int value);

  TPrefixType Prefix() const { return FPrefix; }
  void SetPrefix(TPrefixType value) { FPrefix = value; }

  const QString& RecordToFile() const { return FRecordToFile; }
  // Only stores the path: a recording file already open stays the one written to.
  void SetRecordToFile(const QString& value) { FRecordToFile = value; }

  bool Recording() const { return FRecording; }
  // Switching on the first time creates RecordToFile anew; raises std::runtime_error
  // "Console recording file undefined" without a path, or when the file cannot be created.
  // Switching off keeps the file open, so recording on again continues the same file.
  void SetRecording(bool value);

  // While held, added lines wait in memory (the recording file still gets them at once) and
  // are shown together by Flush or when the hold ends: a burst of lines costs one layout of
  // the lines that are kept, not one per line.
  bool Held() const { return FHeld; }
  void SetHeld(bool held);
  void Flush();

  // The lines shown or waiting to be shown, oldest first.
  QStringList Lines() const;
  int LineCount() const;

  // The prefix AddLine would put in front of a line now.
  QString PrefixText() const;

private:
  void TrimTo(int maxLines);
  void Insert(const QStringList& lines, TLineKind kind);
  int ShownLineCount() const;

  struct TPendingLines {
    QStringList Lines;
    TLineKind Kind;
  };
  std::deque<TPendingLines> FPending;
  int FPendingLineCount = 0;
  bool FHeld = false;
  int FMaxLines = 1000;
  TPrefixType FPrefix = TPrefixType::ptTime;
  QString FRecordToFile;
  bool FRecording = false;
  QFile FLogFile;
  bool FLogFileOpen = false;
  bool FEmptyFirstLine = false; // the document's one empty block is a line that was added
  bool FAddingLine = false;
};

} // namespace zelka
