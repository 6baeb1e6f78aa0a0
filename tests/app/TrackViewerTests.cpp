// The track viewer: the plan drawn from a track (checked on its pixels), and the real window with
// its buttons, check box, dialogs, status panes, picture file and placement.
#include "zelka/core/DefinitionFiles.h"
#include "AppTestSupport.h"
#include "Picture.h"
#include "TrackPicture.h"
#include "TrackViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace zelka;

namespace {

// A 210 x 300 table with one obstacle of each kind, in the recorder's own format.
constexpr const char* kTerrain = R"(<trackrecord>
<terrain>
<terrain-dimensions xdim="210.00" ydim="300.00"/>
<obstacle-list>
<obstacle type="box" x="-50" y="60" xdim="30.00" ydim="2.80"/>
<obstacle type="cylinder" x="40" y="-20" xdim="2.80" ydim="2.80"/>
<obstacle type="sphere" x="0" y="100" xdim="6.00" ydim="6.00"/>
</obstacle-list>
</terrain>
<track wheelsdist="40.00">
)";
constexpr const char* kEnd = "</track>\n</trackrecord>\n";

QByteArray Crlf(QByteArray text) { return text.replace("\n", "\r\n"); }

// A track file on that table with the given points (x, y, heading).
QByteArray TrackText(std::initializer_list<std::array<float, 3>> points) {
  QByteArray text = kTerrain;
  int ms = 0;
  for (const auto& p : points)
    text += QString::asprintf("<trackpoint timestamp=\"070612-1530%05d\" x=\"%.2f\" y=\"%.2f\" "
                              "hd=\"%.2f\"/>\n",
                              ms += 100, p[0], p[1], p[2])
                .toLatin1();
  return Crlf(text + kEnd);
}

const QColor White(255, 255, 255), Black(0, 0, 0), Silver(192, 192, 192), Red(255, 0, 0),
    Green(0, 128, 0), Blue(0, 0, 255);

QColor At(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

int Count(const QImage& image, const QColor& color) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += QColor(image.pixel(x, y)) == color;
  return n;
}

bool AllWhite(const QImage& image) { return Count(image, White) == image.width() * image.height(); }

// Runs `action`; the first modal window of class W that opens meanwhile goes to `handle`, which
// must close it. Returns whether one opened.
template <class W>
bool WithModal(const std::function<void()>& action, const std::function<void(W&)>& handle) {
  bool seen = false;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* w = qobject_cast<W*>(widget);
      if (w && w->isVisible() && w->isModal() && !seen) {
        seen = true;
        watch.stop();
        handle(*w);
        return;
      }
    }
  });
  watch.start();
  action();
  return seen;
}

// The text of the message box `action` shows, answered with its OK button; empty when none.
QString MessageOf(const std::function<void()>& action) {
  QString text;
  WithModal<QMessageBox>(action, [&](QMessageBox& box) {
    text = box.text();
    box.button(QMessageBox::Ok)->click();
  });
  return text;
}

} // namespace

class TrackViewerTests : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

  QString Write(const QString& name, const QByteArray& content) {
    const QString path = FDir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
      qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  TTrackFileReader Read(const QByteArray& content) {
    TTrackFileReader reader;
    if (!reader.LoadTrackFile(Write("plan.xml", content))) qFatal("track not read");
    return reader;
  }

  QString SettingsFile() const { return FDir.filePath("zelka.ini"); }

  // A viewer on the screen, its picture drawn.
  std::unique_ptr<TTrackViewer> ShownViewer() {
    auto viewer = std::make_unique<TTrackViewer>(SettingsFile().toStdString());
    viewer->show();
    if (!QTest::qWaitForWindowExposed(viewer.get())) qFatal("viewer not shown");
    QCoreApplication::processEvents();
    return viewer;
  }

  template <class W> W* Child(TTrackViewer& viewer, const char* name) {
    auto* child = viewer.findChild<W*>(name);
    if (!child) qFatal("no %s", name);
    return child;
  }

private slots:
  // 210 x 300 in 539 x 596: scale 1.589, outline x 102..436, y 60..536 around (269, 298).
  void tableFillsEightyPercentAroundTheCentre() {
    const TTrackFileReader track = Read(TrackText({{0, 0, 0}}));
    QImage image(539, 596, QImage::Format_RGB32);
    const float scale = DrawTrackImage(image, track, true);
    QCOMPARE(qRound(scale * 1000), 1589);

    for (const QPoint& p : {QPoint(102, 298), QPoint(436, 298), QPoint(269, 60), QPoint(269, 536),
                            QPoint(102, 60), QPoint(436, 536)})
      QVERIFY2(At(image, p.x(), p.y()) == Black, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    for (const QPoint& p : {QPoint(101, 298), QPoint(437, 298), QPoint(269, 59), QPoint(269, 537),
                            QPoint(103, 298), QPoint(269, 61)})
      QVERIFY2(At(image, p.x(), p.y()) == White, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    // Box at (-50, 60), 30 x 2.8: pixels 166..214 by 201..205 (y up on the table).
    QCOMPARE(At(image, 190, 203), Silver);
    QCOMPARE(At(image, 166, 201), Silver);
    QCOMPARE(At(image, 214, 205), Silver);
    QCOMPARE(At(image, 215, 203), White);
    QCOMPARE(At(image, 190, 206), White);
    // Cylinder at (40, -20), sphere at (0, 100).
    QCOMPARE(At(image, 333, 330), Green);
    QCOMPARE(At(image, 269, 139), Red);
    // One point: no path, no wheel tracks.
    QCOMPARE(Count(image, Blue), 0);
    QCOMPARE(Count(image, Red), Count(image.copy(264, 134, 11, 11), Red));
  }

  void pathAndWheelTracks() {
    // Heading 0 along y = 0: the left wheel runs at y = 20, the right one at y = -20 (32 pixels).
    const TTrackFileReader east = Read(TrackText({{-50, 0, 0}, {50, 0, 0}}));
    QImage image(539, 596, QImage::Format_RGB32);
    DrawTrackImage(image, east, false);
    for (int x : {190, 269, 348}) QCOMPARE(At(image, x, 298), Blue);
    QCOMPARE(At(image, 189, 298), White);
    QCOMPARE(At(image, 349, 298), White);
    QCOMPARE(At(image, 269, 266), White);
    QCOMPARE(At(image, 269, 330), White);
    DrawTrackImage(image, east, true);
    QCOMPARE(At(image, 269, 298), Blue);
    for (int x : {190, 269, 348}) {
      QCOMPARE(At(image, x, 266), Red);
      QCOMPARE(At(image, x, 330), Green);
    }

    // Heading 90 along x = 0: the left wheel at negative x, the right one at positive x.
    const TTrackFileReader north = Read(TrackText({{0, -50, 90}, {0, 50, 90}}));
    DrawTrackImage(image, north, true);
    for (int y : {219, 298, 377}) {
      QCOMPARE(At(image, 269, y), Blue);
      QCOMPARE(At(image, 237, y), Red);
      QCOMPARE(At(image, 301, y), Green);
    }
  }

  void wheelPoints_data() {
    QTest::addColumn<float>("heading");
    QTest::addColumn<QPointF>("left");
    QTest::addColumn<QPointF>("right");
    QTest::newRow("east") << 0.0f << QPointF(0, 20) << QPointF(0, -20);
    QTest::newRow("north") << 90.0f << QPointF(-20, 0) << QPointF(20, 0);
    QTest::newRow("west") << 180.0f << QPointF(0, -20) << QPointF(0, 20);
    QTest::newRow("south-west") << -135.0f << QPointF(14.1421, -14.1421) << QPointF(-14.1421, 14.1421);
  }

  void wheelPoints() {
    QFETCH(float, heading);
    QFETCH(QPointF, left);
    QFETCH(QPointF, right);
    const TWheelPoints w = WheelPoints(TTrackPoint(0, 0, 0, heading), 40);
    const auto near = [](float a, double b) { return std::abs(a - b) < 1e-4; };
    QVERIFY(near(w.Left.X, left.x()) && near(w.Left.Y, left.y()));
    QVERIFY(near(w.Right.X, right.x()) && near(w.Right.Y, right.y()));
  }

  // No usable table size: the white background and nothing else, whatever else the file holds.
  void withoutTableSizeOnlyWhite() {
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::black);
    QCOMPARE(DrawTrackImage(image, TTrackFileReader(), true), 0.0f);
    QVERIFY(AllWhite(image));

    QByteArray flat = TrackText({{0, 0, 0}, {10, 10, 0}});
    flat.replace("xdim=\"210.00\"", "xdim=\"0.00\"");
    QCOMPARE(DrawTrackImage(image, Read(flat), true), 0.0f);
    QVERIFY(AllWhite(image));
  }

  void windowShowsLoadedTrack() {
    auto viewer = ShownViewer();
    QCOMPARE(viewer->windowTitle(), QString("TrackViewer"));
    auto* area = Child<QWidget>(*viewer, "imgTrack");
    auto* saveButton = Child<QToolButton>(*viewer, "RzButton2");
    auto* info = Child<QLabel>(*viewer, "spImageInfo");
    QCOMPARE(Child<QToolButton>(*viewer, "RzButton1")->text(), QString("Load track file"));
    QCOMPARE(saveButton->text(), QString("Save picture"));
    QVERIFY(!saveButton->isEnabled());
    QCOMPARE(viewer->Picture().size(), area->size());
    QVERIFY(AllWhite(viewer->Picture()));
    QVERIFY(info->text().isEmpty());

    const QString path = Write("window.xml", TrackText({{-50, 0, 0}, {50, 0, 0}}));
    viewer->OpenTrackFile(path);
    QCOMPARE(viewer->FileName(), path);
    QVERIFY(saveButton->isEnabled());
    QCOMPARE(Child<QLabel>(*viewer, "spMessage")->text(), "File loaded : " + path);
    QCOMPARE(info->text(), QString("Image dim : H=%1 W=%2").arg(area->height()).arg(area->width()));
    QImage expected(area->size(), QImage::Format_RGB32);
    QCOMPARE(viewer->Scale(), DrawTrackImage(expected, viewer->Track(), false));
    QCOMPARE(viewer->Picture(), expected);
    QCoreApplication::processEvents();
    QCOMPARE(area->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);

    // The check box redraws at once, with the wheel tracks.
    auto* wheels = Child<QCheckBox>(*viewer, "chkWheelTracks");
    QCOMPARE(wheels->text(), QString("wheel tracks"));
    QVERIFY(!wheels->isChecked());
    const int sphere = Count(viewer->Picture(), Red);
    QTest::mouseClick(wheels, Qt::LeftButton, {}, QPoint(5, wheels->height() / 2));
    QVERIFY(wheels->isChecked());
    QVERIFY(Count(viewer->Picture(), Red) > sphere);

    // The picture follows the window's size; only the drawing area grows.
    const int panel = viewer->width() - area->width();
    viewer->resize(viewer->width() + 100, viewer->height() + 50);
    QTRY_COMPARE(area->width(), viewer->width() - panel);
    QTRY_COMPARE(viewer->Picture().size(), area->size());
    QCOMPARE(info->text(), QString("Image dim : H=%1 W=%2").arg(area->height()).arg(area->width()));
    // The pane shows the whole text, not cut short.
    QVERIFY2(info->fontMetrics().horizontalAdvance(info->text()) <= info->contentsRect().width(),
             qPrintable(info->text()));
  }

  // As a killed run leaves it: cut inside a point, no closing lines. No error; what it holds is drawn.
  void cutFileDrawsWhatItHolds() {
    auto viewer = ShownViewer();
    const QByteArray full = TrackText({{-50, 0, 0}, {0, 0, 0}, {50, 0, 0}});
    const QString path = Write("cut.xml", full.left(full.lastIndexOf("<trackpoint") + 30));
    QCOMPARE(MessageOf([&] { viewer->OpenTrackFile(path); }), QString());
    QCOMPARE(viewer->Track().TrackPoints().size(), std::size_t(2));
    QCOMPARE(Child<QLabel>(*viewer, "spMessage")->text(), "File loaded : " + path);
    QImage expected(viewer->Picture().size(), QImage::Format_RGB32);
    DrawTrackImage(expected, viewer->Track(), false);
    QCOMPARE(viewer->Picture(), expected);
    QVERIFY(Count(expected, Blue) > 0);
  }

  void loadDialog() {
    auto viewer = ShownViewer();
    auto* dialog = Child<QFileDialog>(*viewer, "RzOpenDialog");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(dialog->windowTitle(), QString("Select track file"));
    QCOMPARE(dialog->nameFilters(),
             QStringList({"XML track files (*.xml)", "Binary track files (*.trk)"}));
    const QString path = Write("chosen.xml", TrackText({{0, 0, 0}, {10, 0, 0}}));

    QVERIFY(WithModal<QFileDialog>([&] { Child<QToolButton>(*viewer, "RzButton1")->click(); },
                                   [](QFileDialog& d) { d.reject(); }));
    QVERIFY(viewer->FileName().isEmpty());

    QVERIFY(WithModal<QFileDialog>([&] { Child<QToolButton>(*viewer, "RzButton1")->click(); },
                                   [&](QFileDialog& d) {
                                     // As a user would: type the path, press Open.
                                     auto* name = d.findChild<QLineEdit*>("fileNameEdit");
                                     QVERIFY(name);
                                     name->setText(path);
                                     static_cast<QDialog&>(d).accept(); // public in the base
                                   }));
    QCOMPARE(viewer->FileName(), path);
    QCOMPARE(viewer->Track().TrackPoints().size(), std::size_t(2));
    QCOMPARE(Child<QLabel>(*viewer, "spMessage")->text(), "File loaded : " + path);
  }

  // A value that does not convert: an error box; the file name is taken, what was read is drawn,
  // the status pane still tells of the previous file.
  void badValueShowsErrorBox() {
    auto viewer = ShownViewer();
    const QString good = Write("good.xml", TrackText({{0, 0, 0}, {10, 0, 0}}));
    viewer->OpenTrackFile(good);
    QByteArray text = TrackText({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    text.replace("x=\"10.00\"", "x=\"10,00\"");
    const QString bad = Write("bad.xml", text);

    QCOMPARE(MessageOf([&] { viewer->OpenTrackFile(bad); }), QString("'10,00' is not a valid number"));
    QCOMPARE(viewer->FileName(), bad);
    QCOMPARE(viewer->Track().TrackPoints().size(), std::size_t(1));
    QCOMPARE(Child<QLabel>(*viewer, "spMessage")->text(), "File loaded : " + good);
    QVERIFY(Count(viewer->Picture(), Black) > 0);

    const QString missing = FDir.filePath("missing.xml");
    QCOMPARE(MessageOf([&] { viewer->OpenTrackFile(missing); }), "File not found : " + missing);
  }

  void savesPictureBesideTrackFile() {
    auto viewer = ShownViewer();
    const QString path = Write("saved.xml", TrackText({{-50, 0, 0}, {50, 0, 0}}));
    const QString bitmap = FDir.filePath("saved.bmp");
    viewer->OpenTrackFile(path);
    QCOMPARE(viewer->PictureFileName(), bitmap);

    auto save = [&] { Child<QToolButton>(*viewer, "RzButton2")->click(); };
    QCOMPARE(MessageOf(save), "Image saved to file " + bitmap);
    const QImage first = QImage(bitmap, "BMP").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first, viewer->Picture());

    // Saved again after a change: the file is replaced.
    Child<QCheckBox>(*viewer, "chkWheelTracks")->click();
    QCOMPARE(MessageOf(save), "Image saved to file " + bitmap);
    const QImage again = QImage(bitmap, "BMP").convertToFormat(QImage::Format_RGB32);
    QVERIFY(again != first);
    QCOMPARE(again, viewer->Picture());

    // A picture that cannot be written is not reported as saved.
    QVERIFY(QDir(FDir.path()).mkdir("blocked.bmp"));
    viewer->OpenTrackFile(Write("blocked.xml", TrackText({{0, 0, 0}})));
    QCOMPARE(MessageOf(save), "Cannot save image to file " + FDir.filePath("blocked.bmp"));
  }

  // "Save as PNG/SVG" writes zelka-plot's picture of the track: legend and scale bar included.
  void savesPictureAsPngOrSvg() {
    auto viewer = ShownViewer();
    auto* button = Child<QToolButton>(*viewer, "btnSavePictureAs");
    QCOMPARE(button->text(), QString("Save as PNG/SVG"));
    QVERIFY(!button->isEnabled());
    const QString path = Write("as.xml", TrackText({{-50, 0, 0}, {50, 0, 0}}));
    viewer->OpenTrackFile(path);
    QVERIFY(button->isEnabled());
    Child<QCheckBox>(*viewer, "chkWheelTracks")->click();

    const QString png = FDir.filePath("as.png");
    QVERIFY(viewer->SavePictureAs(png));
    QCOMPARE(Child<QLabel>(*viewer, "spMessage")->text(), "Image saved to file " + png);
    const QImage saved = QImage(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QSize size = Child<QWidget>(*viewer, "imgTrack")->size().expandedTo(QSize(640, 480));
    TTrackPictureOptions options;
    options.WheelTracks = true;
    const std::vector<TLoadedTrack> tracks{{"as.xml", viewer->Track()}};
    QCOMPARE(saved, RenderImage(size, [&](QPainter& p) { DrawTrackPicture(p, size, tracks, options); }));
    QVERIFY(Count(saved, Red) > 0); // the left wheel

    const QString svg = FDir.filePath("as.svg");
    QVERIFY(viewer->SavePictureAs(svg));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("<svg") && text.contains("as.xml"));

    const QString gif = FDir.filePath("as.gif");
    QCOMPARE(MessageOf([&] { viewer->SavePictureAs(gif); }),
             gif + ": the picture's name must end in .png or .svg");
    QVERIFY(!QFile::exists(gif));
  }

  void pictureFileNameReplacesOnlyTheExtension() {
    TTrackViewer viewer({});
    const struct {
      QString Track, Bitmap;
    } cases[] = {{"/runs/track-001-002.xml", "/runs/track-001-002.bmp"},
                 {"/runs/track.trk", "/runs/track.bmp"},
                 {"/runs.v2/track", "/runs.v2/track.bmp"},
                 {"/runs/a.b.xml", "/runs/a.b.bmp"}};
    for (const auto& c : cases) {
      // Loading a missing file shows an error box; answer it.
      MessageOf([&] { viewer.OpenTrackFile(c.Track); });
      QCOMPARE(viewer.PictureFileName(), c.Bitmap);
    }
  }

  // Placement kept in the section "trackviewer"; closing hides the window and writes it.
  void placementRestoredAndSaved() {
    {
      TIniFile settings(SettingsFile().toStdString());
      settings.WriteInteger("mainform", "Left", 7);
      settings.WriteInteger("trackviewer", "Left", 100);
      settings.WriteInteger("trackviewer", "Top", 120);
      settings.WriteInteger("trackviewer", "Right", 600);
      settings.WriteInteger("trackviewer", "Bottom", 560);
      settings.WriteBool("trackviewer", "Maximized", false);
      settings.WriteBool("trackviewer", "Saved", true);
      QVERIFY(settings.UpdateFile());
    }
    auto viewer = ShownViewer();
    QCOMPARE(viewer->geometry(), QRect(100, 120, 500, 440));

    viewer->setGeometry(150, 160, 520, 480);
    QTRY_COMPARE(viewer->geometry(), QRect(150, 160, 520, 480));
    QVERIFY(viewer->close());
    QVERIFY(!viewer->isVisible());
    const TIniFile saved(SettingsFile().toStdString());
    QCOMPARE(saved.ReadInteger("trackviewer", "Left", -1), 150);
    QCOMPARE(saved.ReadInteger("trackviewer", "Top", -1), 160);
    QCOMPARE(saved.ReadInteger("trackviewer", "Right", -1), 670);
    QCOMPARE(saved.ReadInteger("trackviewer", "Bottom", -1), 640);
    QCOMPARE(saved.ReadBool("trackviewer", "Maximized", true), false);
    QCOMPARE(saved.ReadBool("trackviewer", "Saved", false), true);
    QCOMPARE(saved.ReadInteger("mainform", "Left", -1), 7);

    // Shown again (same window, same data): placed from the settings.
    viewer->setGeometry(10, 10, 400, 400);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    QTRY_COMPARE(viewer->geometry(), QRect(150, 160, 520, 480));
  }
};

QTEST_MAIN(TrackViewerTests)
#include "TrackViewerTests.moc"
