// The console log: time prefix, line limit, multi-line messages, error lines, held lines and the
// recording file.
#include "zelka/core/Clock.h"
#include "AppTestSupport.h"
#include "Console.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <stdexcept>

using namespace zelka;

// Drives a console widget through its public calls and checks what it reports back through its
// lines, its text document and the bytes it writes to disk. Text goes in through AddLine, which
// prefixes the message, splits it into lines and drops the oldest beyond the limit; while the
// console is held, the lines wait instead of reaching the document. Recording is a separate path
// that takes whole messages, whatever the display holds or trims. Every test builds its own
// console, so the tests share no state and can run in any order.
class ConsoleTests : public QObject {
  Q_OBJECT

  static QByteArray ReadAll(const QString& path) {
    // Opened without text mode, so "\r\n" comes back as written and the line ends can be compared
    // byte for byte. A file that cannot be opened reads the same as an empty one.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

private slots:
  void DefaultsOfTheControl() {
    TepConsole console;
    QCOMPARE(console.MaxLines(), 1000);
    QCOMPARE(console.Prefix(), TPrefixType::ptTime);
    QVERIFY(!console.Recording());
    QVERIFY(console.isReadOnly());
    QCOMPARE(console.lineWrapMode(), QPlainTextEdit::NoWrap);
    // A text document has one block even when empty, so the line count cannot simply be the block
    // count.
    QCOMPARE(console.LineCount(), 0);
  }

  // The prefix is fixed when a line is added: later SetPrefix calls leave earlier lines as they
  // were. The 250 ms of the set time do not show.
  void PrefixesFollowTheClock() {
    ManualClock clock(EncodeDateTime({2024, 3, 7, 14, 53, 35, 250}));
    ScopedClock scoped(clock);
    TepConsole console;
    console.AddLine(QStringLiteral("timed"));
    console.SetPrefix(TPrefixType::ptNone);
    console.AddLine(QStringLiteral("bare"));
    console.SetPrefix(TPrefixType::ptDateTime);
    console.AddLine(QStringLiteral("dated"));
    const QStringList lines = console.Lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("14:53:35 : timed"));
    QCOMPARE(lines[1], QStringLiteral("bare"));
    // The date part follows the system locale, so the expected text is built from that locale too;
    // the time part is the same everywhere.
    const QString date = QLocale::system().toString(QDate(2024, 3, 7), QLocale::ShortFormat);
    QCOMPARE(lines[2], date + QStringLiteral(" 14:53:35 : dated"));
  }

  void MultiLineMessageCarriesOnePrefix() {
    ManualClock clock(EncodeDateTime({2024, 1, 2, 9, 5, 7, 0}));
    ScopedClock scoped(clock);
    TepConsole console;
    // Both "\r\n" and a bare "\n" end a line, and no "\r" stays behind in the text. An empty
    // message still makes a line, holding just the prefix.
    console.AddLine(QStringLiteral("Result:\r\nscore=12\nlast"));
    console.AddLine(QStringLiteral(""));
    QCOMPARE(console.Lines(), (QStringList{QStringLiteral("09:05:07 : Result:"), QStringLiteral("score=12"),
                                           QStringLiteral("last"), QStringLiteral("09:05:07 : ")}));
  }

  void OldestLinesDropBeyondMaxLines() {
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    console.SetMaxLines(3);
    for (const char* text : {"one", "two", "three", "four"}) console.AddLine(QString::fromLatin1(text));
    QCOMPARE(console.Lines(), (QStringList{"two", "three", "four"}));
    // A multi-line message is trimmed line by line, too.
    console.AddLine(QStringLiteral("a\r\nb"));
    QCOMPARE(console.Lines(), (QStringList{"four", "a", "b"}));
  }

  void LoweringMaxLinesTrimsAtOnceAndRaisingBringsNothingBack() {
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    for (int i = 1; i <= 50; ++i) console.AddLine(QString::number(i));
    console.SetMaxLines(10);
    QCOMPARE(console.LineCount(), 10);
    QCOMPARE(console.Lines().first(), QStringLiteral("41"));
    QCOMPARE(console.Lines().last(), QStringLiteral("50"));
    console.SetMaxLines(1000);
    QCOMPARE(console.LineCount(), 10);
    // Zero means no lines at all, unlike the block limit of QPlainTextEdit, where zero means
    // unlimited.
    console.SetMaxLines(0);
    QCOMPARE(console.LineCount(), 0);
  }

  void EmptyFirstLineIsALineUntilCleared() {
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    // The document looks the same before and after this call, one empty block, so the console must
    // tell "no line yet" from "one empty line". After clear() it must be back in the first state,
    // or the next line would follow a blank one.
    console.AddLine(QString());
    console.AddLine(QStringLiteral("next"));
    QCOMPARE(console.Lines(), (QStringList{"", "next"}));
    console.clear();
    QCOMPARE(console.LineCount(), 0);
    console.AddLine(QStringLiteral("after clear"));
    QCOMPARE(console.Lines(), (QStringList{"after clear"}));
  }

  // Trimming holds redrawing back while it works and gives back the state it found: a caller
  // that holds redrawing back (the fast loop) keeps it held.
  void TrimmingKeepsTheCallersRedrawingState() {
    for (bool enabled : {true, false}) {
      TepConsole console;
      console.SetMaxLines(3);
      console.setUpdatesEnabled(enabled);
      for (int i = 0; i < 5; ++i) console.AddLine(QString::number(i));
      QCOMPARE(console.LineCount(), 3);
      QCOMPARE(console.updatesEnabled(), enabled);
    }
  }

  // Error lines are drawn in the error colours, every line of them; other lines keep the
  // control's own colours.
  void ErrorLinesStandOut() {
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    console.AddLine(QStringLiteral("plain"));
    console.AddLine(QStringLiteral("*** failed\r\ndetail"), TLineKind::lkError);
    console.AddLine(QStringLiteral("plain again"));
    QTextBlock block = console.document()->begin();
    QCOMPARE(block.begin().fragment().charFormat().background().style(), Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
      block = block.next();
      const QTextCharFormat format = block.begin().fragment().charFormat();
      QCOMPARE(format.foreground().color(), console.ErrorColour);
      QCOMPARE(format.background().color(), console.ErrorBackground);
    }
    // The line after an error must not inherit the error's character format.
    block = block.next();
    QCOMPARE(block.text(), QStringLiteral("plain again"));
    QCOMPARE(block.begin().fragment().charFormat().background().style(), Qt::NoBrush);
  }

  // While held, lines wait (only the last MaxLines of them) and the document is left alone;
  // the recording file gets every line at once; Flush shows them, and so does the end of the
  // hold; clearing drops the waiting lines too.
  void HeldLinesWaitAndShowTogether() {
    // Declared before the console, so the folder is removed only after the console is gone.
    QTemporaryDir dir;
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    console.SetMaxLines(3);
    console.SetRecordToFile(dir.filePath(QStringLiteral("held.log")));
    console.SetRecording(true);
    console.AddLine(QStringLiteral("shown"));
    console.SetHeld(true);
    // With "shown" these make six lines, of which the limit of 3 keeps c, d and e. The document
    // still has its single old block, yet Lines() and LineCount() already answer as if the waiting
    // lines were shown.
    for (const char* text : {"a", "b\nc", "d", "e"}) console.AddLine(QString::fromLatin1(text));
    QCOMPARE(console.document()->blockCount(), 1);
    QCOMPARE(console.Lines(), (QStringList{"c", "d", "e"}));
    QCOMPARE(console.LineCount(), 3);
    // Each message ends in "\r\n", but the "\n" inside "b\nc" is written unchanged.
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("held.log"))), QByteArray("shown\r\na\r\nb\nc\r\nd\r\ne\r\n"));
    console.Flush();
    // Flush shows the waiting lines without ending the hold, so "f" below waits again until
    // SetHeld(false), and then pushes out "c".
    QVERIFY(console.Held());
    QCOMPARE(console.document()->blockCount(), 3);
    QCOMPARE(console.Lines(), (QStringList{"c", "d", "e"}));
    console.AddLine(QStringLiteral("f"));
    console.SetHeld(false);
    QCOMPARE(console.Lines(), (QStringList{"d", "e", "f"}));
    console.SetHeld(true);
    console.AddLine(QStringLiteral("g"));
    console.clear();
    QCOMPARE(console.LineCount(), 0);
    // Ending the hold must not bring back "g", which was cleared while waiting.
    console.SetHeld(false);
    QCOMPARE(console.Lines(), QStringList());
  }

  void RecordingOnOffOnKeepsOneFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.log"));
    {
      // The inner scope closes the file, so the old content is on disk before the console opens
      // it.
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("stale content\r\n");
    }
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    console.SetRecordToFile(path);
    console.AddLine(QStringLiteral("before"));
    // The first start replaces the old content; the second one, below, appends. Lines added while
    // recording is off are never written later.
    console.SetRecording(true);
    console.AddLine(QStringLiteral("first"));
    // Written at once, not when the console goes away.
    QCOMPARE(ReadAll(path), QByteArray("first\r\n"));
    console.SetRecording(false);
    console.AddLine(QStringLiteral("off"));
    // Once recording has begun, a new file name does not redirect it: the second start goes on in
    // the first file.
    console.SetRecordToFile(dir.filePath(QStringLiteral("other.log")));
    console.SetRecording(true);
    console.AddLine(QStringLiteral("two\r\nlines"));
    QCOMPARE(ReadAll(path), QByteArray("first\r\ntwo\r\nlines\r\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other.log"))));
  }

  // Recording that cannot start is refused and stays off; a line that cannot be written raises
  // the error after it is shown.
  void RecordingFailuresAreRaised_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("message"); // empty: not checked
    QTest::newRow("no file") << QString() << true << QStringLiteral("Console recording file undefined");
    QTest::newRow("uncreatable") << QStringLiteral("/nonexistent-folder/x/console.log") << true << QString();
    // This device opens normally and fails on writing, so the start succeeds and the error comes
    // from AddLine.
    QTest::newRow("full disk") << QStringLiteral("/dev/full") << false << QString();
  }
  void RecordingFailuresAreRaised() {
    QFETCH(QString, file);
    QFETCH(bool, atStart);
    QFETCH(QString, message);
    if (file == QStringLiteral("/dev/full") && !QFile::exists(file)) QSKIP("no /dev/full here");
    TepConsole console;
    console.SetPrefix(TPrefixType::ptNone);
    // The "no file" row leaves the name unset, to test the console as built.
    if (!file.isEmpty()) console.SetRecordToFile(file);
    try {
      console.SetRecording(true);
      // Reached when the start did not throw, which is right only for the row that fails on
      // writing.
      QVERIFY(!atStart);
      console.AddLine(QStringLiteral("lost on disk"));
      QFAIL("no exception");
    } catch (const std::runtime_error& e) {
      if (!message.isEmpty()) QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    if (atStart)
      QVERIFY(!console.Recording());
    else
      QCOMPARE(console.Lines(), (QStringList{"lost on disk"}));
  }

};

// Supplies main() with the application object that widgets need before they can be built.
QTEST_MAIN(ConsoleTests)
#include "ConsoleTests.moc"
