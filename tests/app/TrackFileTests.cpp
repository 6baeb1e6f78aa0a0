// Reading of track files: what each element adds, the values carried from element to element and
// from file to file, and how reading ends on a bad file.
#include "TrackFile.h"
#include "AppTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelka;

namespace {

// A complete track file as the recorder writes it (lines end with CR LF).
constexpr const char* kTrack = R"(<trackrecord>
<terrain>
<terrain-dimensions xdim="210.00" ydim="300.00"/>
<obstacle-list>
<obstacle type="box" x="-50" y="60" xdim="30.00" ydim="2.80"/>
<obstacle type="cylinder" x="40" y="-20" xdim="2.80" ydim="2.80"/>
<obstacle type="sphere" x="0" y="100" xdim="6.00" ydim="4.50"/>
</obstacle-list>
</terrain>
<track wheelsdist="12.50">
<trackpoint timestamp="070612-153004250" x="0.00" y="-100.00" hd="90.00"/>
<trackpoint timestamp="070612-153004350" x="0.25" y="-98.50" hd="89.75"/>
<trackpoint timestamp="070612-153004450" x="-1.50" y="-97.00" hd="-120.00"/>
</track>
</trackrecord>
)";

// The raw strings hold bare line feeds, so each one becomes CR LF here. Text that already has CR
// LF would end up with doubled carriage returns, so convert it only once.
QByteArray Crlf(const char* text) { return QByteArray(text).replace("\n", "\r\n"); }

// Builds the expected time from plain fields, with the year in full: the file's "07" has to be
// given as 2007.
TDateTime Stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

} // namespace

// The load tests share one pattern: write a text with Write, read it through a reader from Reader,
// then check the returned flag, FErrors and the reader's lists. The flag and FErrors are separate
// checks because a syntax error and a bad value end the reading differently.
class TrackFileTests : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  // Filled through the callback that Reader installs. Qt Test runs every test on the same object,
  // so without the clearing in init, messages would leak from one test or data row into the next.
  std::vector<std::string> FErrors;

  // Returns the full path for LoadTrackFile. All tests write into the same temporary directory,
  // and a name used again, as by the data rows, overwrites the earlier file. A failed write aborts
  // the whole run through qFatal, since the check macros cannot return from a function that yields
  // a value.
  QString Write(const QString& name, const QByteArray& content) {
    const QString path = FDir.filePath(name);
    QFile file(path);
    // Opened without the Text flag, so the bytes reach the disk unchanged: CR LF stays CR LF on
    // every platform, and the embedded zero byte of the "not XML" row survives.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
      qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  // A reader whose errors are collected in FErrors.
  TTrackFileReader Reader() {
    TTrackFileReader reader;
    // The callback captures the test object and not the local reader, so it stays valid when the
    // reader is returned by value.
    reader.OnError = [this](TTrackFileReader&, const std::string& m) { FErrors.push_back(m); };
    return reader;
  }

private slots:
  void init() { FErrors.clear(); }

  void readsTerrainObstaclesAndPoints() {
    TTrackFileReader reader = Reader();
    QVERIFY(reader.LoadTrackFile(Write("track.xml", Crlf(kTrack))));
    QVERIFY(FErrors.empty());

    QCOMPARE(reader.TerrainDimX(), 210.0f);
    QCOMPARE(reader.TerrainDimY(), 300.0f);
    QCOMPARE(reader.WheelsDist(), 12.5f);

    const auto& shapes = reader.Shapes();
    // Four is the frame from terrain-dimensions plus the three obstacles. A mismatch leaves the
    // test here, so the loop below cannot index past the end of expected.
    QCOMPARE(shapes.size(), std::size_t(4));
    // Rows stand in file order, the frame first and centred on 0, 0. Cylinder and sphere both
    // become ellipses, so only the colour tells them apart.
    const struct {
      TShapeKind Kind;
      float Width, Height, X, Y;
      TRgbColor Color;
    } expected[] = {{TShapeKind::skFrame, 210, 300, 0, 0, clBlack},
                    {TShapeKind::skRectangle, 30, 2.8f, -50, 60, clSilver},
                    {TShapeKind::skEllipse, 2.8f, 2.8f, 40, -20, clGreen},
                    {TShapeKind::skEllipse, 6, 4.5f, 0, 100, clRed}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto& s = shapes[i];
      const auto& e = expected[i];
      QVERIFY2(s.Kind == e.Kind && s.Color == e.Color, qPrintable(QString::number(i)));
      QCOMPARE(s.Width, e.Width);
      QCOMPARE(s.Height, e.Height);
      QCOMPARE(s.X, e.X);
      QCOMPARE(s.Y, e.Y);
    }

    const auto& points = reader.TrackPoints();
    QCOMPARE(points.size(), std::size_t(3));
    // The stamp 070612-153004250 reads as year 07, month 06, day 12, then 15:30:04 and 250
    // milliseconds.
    QCOMPARE(points[0].TimeStamp, Stamp(2007, 6, 12, 15, 30, 4, 250));
    QCOMPARE(points[1].TimeStamp, Stamp(2007, 6, 12, 15, 30, 4, 350));
    QCOMPARE(points[1].X, 0.25f);
    QCOMPARE(points[1].Y, -98.5f);
    QCOMPARE(points[1].Heading, 89.75f);
    QCOMPARE(points[2].X, -1.5f);
    QCOMPARE(points[2].Heading, -120.0f);
  }

  void readsTheOdometryPathBesideTheTrueOne() {
    // Each odometry element follows its track point and takes that point's time.
    QByteArray text = Crlf(kTrack);
    // The text hd="90.00"/> occurs once in kTrack, in the first point, so exactly one element is
    // inserted. The inserted text contains the same pattern, but replace does not scan its own
    // output again.
    text.replace("hd=\"90.00\"/>", "hd=\"90.00\"/>\r\n<odometry x=\"0.00\" y=\"-100.00\" hd=\"90.00\"/>");
    text.replace("hd=\"-120.00\"/>", "hd=\"-120.00\"/>\r\n<odometry x=\"-1.75\" y=\"-96.50\" hd=\"-118.50\"/>");
    TTrackFileReader reader = Reader();
    QVERIFY(reader.LoadTrackFile(Write("odometry.xml", text)));
    QVERIFY(FErrors.empty());
    QCOMPARE(reader.TrackPoints().size(), std::size_t(3));
    QCOMPARE(reader.TrackPoints()[2].X, -1.5f);
    QCOMPARE(reader.TrackPoints()[2].Heading, -120.0f);
    const auto& odometry = reader.OdometryPoints();
    // Only the first and third points got an odometry element, so the second entry carries the
    // third point's time, ending in 450, and not the 350 of the point between them.
    QCOMPARE(odometry.size(), std::size_t(2));
    QCOMPARE(odometry[0].TimeStamp, Stamp(2007, 6, 12, 15, 30, 4, 250));
    QCOMPARE(odometry[1].TimeStamp, Stamp(2007, 6, 12, 15, 30, 4, 450));
    QCOMPARE(odometry[1].X, -1.75f);
    QCOMPARE(odometry[1].Y, -96.5f);
    QCOMPARE(odometry[1].Heading, -118.5f);
    // A file without them has none, also after one that had them.
    QVERIFY(reader.LoadTrackFile(Write("plain.xml", Crlf(kTrack))));
    // The same reader is used again on purpose: a fresh one would be empty anyway and would not
    // show that loading clears the list.
    QVERIFY(reader.OdometryPoints().empty());
  }

  void decodesTimeStamps_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");
    QTest::newRow("afternoon") << "070612-153004250" << true << Stamp(2007, 6, 12, 15, 30, 4, 250);
    QTest::newRow("last millisecond of a leap year")
        << "041231-235959999" << true << Stamp(2004, 12, 31, 23, 59, 59, 999);
    QTest::newRow("29 February 2000") << "000229-000000000" << true << Stamp(2000, 2, 29, 0, 0, 0, 0);
    QTest::newRow("seventh character not examined")
        << "070612x153004250" << true << Stamp(2007, 6, 12, 15, 30, 4, 250);
    // Fifteen characters where a full stamp has sixteen: the last digit of the milliseconds is
    // missing.
    QTest::newRow("cut short") << "070612-15300425" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("letter") << "07061a-153004250" << false << 0.0;
    // A sign or a blank is something a general number conversion may accept, so this row and the
    // next pin down that each position must hold a digit.
    QTest::newRow("sign") << "+70612-153004250" << false << 0.0;
    QTest::newRow("blank") << "0706 2-153004250" << false << 0.0;
    QTest::newRow("month 13") << "071312-153004250" << false << 0.0;
    QTest::newRow("day 0") << "070600-153004250" << false << 0.0;
    QTest::newRow("29 February 2007") << "070229-153004250" << false << 0.0;
    QTest::newRow("hour 24") << "070612-243004250" << false << 0.0;
    QTest::newRow("minute 60") << "070612-156004250" << false << 0.0;
    QTest::newRow("second 60") << "070612-153060250" << false << 0.0;
  }

  void decodesTimeStamps() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);
    const std::optional<TDateTime> stamp = DecodeTrackTimeStamp(text.toStdString());
    // Must come before the value is read: a mismatch returns from the test, so when valid is true
    // the optional is known to hold a value. For invalid rows the expected 0.0 is never compared.
    QCOMPARE(stamp.has_value(), valid);
    if (valid) QCOMPARE(*stamp, expected);
  }

  // Names in any letter case; unknown types, elements and attributes add nothing, but every
  // listed attribute is remembered whatever element carries it, and a missing one takes the
  // value read last.
  void namesTypesAndCarriedValues() {
    TTrackFileReader reader = Reader();
    QVERIFY(reader.LoadTrackFile(Write("case.xml", Crlf(R"(<TrackRecord>
<TERRAIN-Dimensions XDIM="100.00" YDim="80.00"/>
<Obstacle TYPE="Box" X="5" y="6" xDim="10.00" YDIM="20.00"/>
<obstacle type="table" x="7" y="8" xdim="1.00" ydim="1.00"/>
<obstacle type="SPHERE" x="9"/>
<wall x="11" z="3" hd="45.00"/>
<TRACK WheelsDist="8.00">
<TrackPoint TimeStamp="100102-030405006" Y="2.00"/>
<trackpoint/>
</TRACK>
</TrackRecord>
)"))));
    QVERIFY(FErrors.empty());
    QCOMPARE(reader.TerrainDimX(), 100.0f);
    QCOMPARE(reader.TerrainDimY(), 80.0f);
    QCOMPARE(reader.WheelsDist(), 8.0f);

    const auto& shapes = reader.Shapes();
    QCOMPARE(shapes.size(), std::size_t(3)); // frame, box, sphere: the "table" adds nothing
    QVERIFY(shapes[1].Kind == TShapeKind::skRectangle && shapes[1].Color == clSilver);
    QCOMPARE(shapes[1].X, 5.0f);
    QCOMPARE(shapes[1].Height, 20.0f);
    // The sphere has only x: y and the sizes are those of the ignored "table".
    QVERIFY(shapes[2].Kind == TShapeKind::skEllipse && shapes[2].Color == clRed);
    QCOMPARE(shapes[2].X, 9.0f);
    QCOMPARE(shapes[2].Y, 8.0f);
    QCOMPARE(shapes[2].Width, 1.0f);

    // The unknown element added nothing, yet its x and hd are the points' values.
    const auto& points = reader.TrackPoints();
    QCOMPARE(points.size(), std::size_t(2));
    // Both points come out the same. The first sets only its time and y, taking x 11 and heading
    // 45 from the wall element; the second has no attributes and repeats all four values.
    for (const TTrackPoint& p : points) {
      QCOMPARE(p.X, 11.0f);
      QCOMPARE(p.Y, 2.0f);
      QCOMPARE(p.Heading, 45.0f);
      QCOMPARE(p.TimeStamp, Stamp(2010, 1, 2, 3, 4, 5, 6));
    }
  }

  // Table size, wheel distance and attribute values outlive the file; shapes and points do not.
  void secondFileKeepsWhatItDoesNotSet() {
    TTrackFileReader reader = Reader();
    QVERIFY(reader.LoadTrackFile(Write("first.xml", Crlf(kTrack))));
    QVERIFY(reader.LoadTrackFile(Write("second.xml", Crlf(R"(<trackrecord>
<terrain>
<obstacle-list>
<obstacle type="cylinder" x="10" y="10" xdim="3.00" ydim="3.00"/>
</obstacle-list>
</terrain>
<track>
<trackpoint x="5.00" y="6.00"/>
</track>
</trackrecord>
)"))));
    QCOMPARE(reader.TerrainDimX(), 210.0f);
    QCOMPARE(reader.TerrainDimY(), 300.0f);
    QCOMPARE(reader.WheelsDist(), 12.5f);
    // The second file has no terrain-dimensions element, so no frame is added although the size is
    // still known; the one shape is the cylinder.
    QCOMPARE(reader.Shapes().size(), std::size_t(1));
    QCOMPARE(reader.TrackPoints().size(), std::size_t(1));
    const TTrackPoint& p = reader.TrackPoints()[0];
    QCOMPARE(p.X, 5.0f);
    // Heading and time were last set by the third point of the first file, and this point gives
    // neither.
    QCOMPARE(p.Heading, -120.0f);
    QCOMPARE(p.TimeStamp, Stamp(2007, 6, 12, 15, 30, 4, 450));
  }

  // A syntax error ends the reading silently; what came before stays.
  void syntaxErrorKeepsWhatWasRead_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("points");
    const QByteArray full = Crlf(kTrack);
    // As a killed run leaves it: cut inside the third point's line, no closing lines.
    QTest::newRow("cut in a line") << full.left(full.indexOf("x=\"-1.50\"")) << 2;
    QTest::newRow("cut after a line") << full.left(full.indexOf("</track>")) << 3;
    QByteArray twice = full;
    // XML forbids repeating an attribute within an element. The error falls in the second point's
    // tag, so only the first point is kept.
    twice.replace("x=\"0.25\"", "x=\"0.25\" x=\"1\"");
    QTest::newRow("attribute given twice") << twice << 1;
    QByteArray unclosed = full;
    unclosed.replace("</track>", "</trackrecord>");
    QTest::newRow("mismatched end tag") << unclosed << 3;
    // The length is given explicitly because the text holds a zero byte, at which a plain C string
    // would end: 6 + 1 + 5 = 12.
    QTest::newRow("not XML") << QByteArray("binary\0track", 12) << 0;
  }

  void syntaxErrorKeepsWhatWasRead() {
    QFETCH(QByteArray, content);
    QFETCH(int, points);
    TTrackFileReader reader = Reader();
    // A syntax error still counts as a successful load: the result is true and nothing is
    // reported, unlike a value that does not convert.
    QVERIFY(reader.LoadTrackFile(Write("cut.xml", content)));
    QVERIFY(FErrors.empty());
    QCOMPARE(reader.TrackPoints().size(), std::size_t(points));
  }

  // A value that does not convert stops the reading and is reported; what came before stays.
  void badValueStopsAndIsReported_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("message");
    QTest::newRow("decimal comma") << QByteArray("x=\"0.25\"") << QByteArray("x=\"0,25\"")
                                   << "'0,25' is not a valid number";
    QTest::newRow("word") << QByteArray("hd=\"89.75\"") << QByteArray("hd=\"north\"")
                          << "'north' is not a valid number";
    // An attribute that is present but empty is an error, whereas one left out takes the value
    // read last.
    QTest::newRow("empty") << QByteArray("y=\"-98.50\"") << QByteArray("y=\"\"")
                           << "'' is not a valid number";
    // 1e60 fits a double but exceeds the largest float, about 3.4e38, so the range is checked as
    // well as the spelling.
    QTest::newRow("beyond a single") << QByteArray("x=\"0.25\"") << QByteArray("x=\"1e60\"")
                                     << "'1e60' is not a valid number";
    QTest::newRow("time stamp") << QByteArray("070612-153004350") << QByteArray("070612-1530")
                                << "'070612-1530' is not a valid time stamp";
  }

  void badValueStopsAndIsReported() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, message);
    QByteArray content = Crlf(kTrack);
    // Guards the data rows: if from no longer occurred in kTrack, replace would change nothing and
    // the intact file would load, failing further down for a misleading reason.
    QVERIFY(content.contains(from));
    content.replace(from, to);
    TTrackFileReader reader = Reader();
    QVERIFY(!reader.LoadTrackFile(Write("bad.xml", content)));
    QCOMPARE(FErrors.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(FErrors[0]), message);
    // The terrain comes before the track, so all four shapes are in. Every row spoils the second
    // point, which is then not added, leaving one.
    QCOMPARE(reader.Shapes().size(), std::size_t(4));
    QCOMPARE(reader.TrackPoints().size(), std::size_t(1));
  }

  // The first load fills the lists so that their emptying can be seen: a failed open still
  // discards shapes and points, while the table size stays.
  void missingFileIsReportedAndEmptiesTheLists() {
    TTrackFileReader reader = Reader();
    QVERIFY(reader.LoadTrackFile(Write("track.xml", Crlf(kTrack))));
    const QString missing = FDir.filePath("none.xml");
    QVERIFY(!reader.LoadTrackFile(missing));
    QCOMPARE(FErrors.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(FErrors[0]), "File not found : " + missing);
    QVERIFY(reader.Shapes().empty());
    QVERIFY(reader.TrackPoints().empty());
    QCOMPARE(reader.TerrainDimX(), 210.0f);
  }
};

// The guiless form creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TrackFileTests)
#include "TrackFileTests.moc"
