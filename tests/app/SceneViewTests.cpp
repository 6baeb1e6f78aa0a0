// The 3D view draws the core's scene: grabbed frames are checked at projected points for the
// table, a wall, obstacles, the robot, a sensor's marker and frustum, through a fixed, a
// tracking and an embedded camera; options (anti-aliasing, shading) reach OpenGL; the frame
// clock keeps time only while enabled.
#include "zelka/core/InitialScene.h"
#include "AppTestSupport.h"
#include "zelka/core/Scene.h"
#include "FrameClock.h"
#include "SceneView.h"

#include <QImage>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <memory>
#include <string>
#include <set>

using namespace zelka;
using testing_support::PinOpenGLDrivers;
using testing_support::SpinEventLoop;

namespace {

enum class THue { Yellow, Purple, Grey, Red, Blue, SkyBlue, Black, White };

const char* HueName(THue hue) {
  static const char* names[] = {"yellow", "purple", "grey", "red", "blue", "sky blue", "black", "white"};
  return names[static_cast<int>(hue)];
}

// Rough colour class of a lit pixel.
bool IsHue(QRgb p, THue hue) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  switch (hue) {
  case THue::Yellow: return r > 150 && g > 150 && b < 90;
  case THue::Purple: return r > g + 50 && b > g + 50;
  case THue::Grey: return r > 50 && std::abs(r - g) < 25 && std::abs(g - b) < 25 && std::abs(r - b) < 25;
  case THue::Red: return r > 120 && g < 60 && b < 60;
  case THue::Blue: return b > 120 && r < 80 && g < 120;
  case THue::SkyBlue: return b > 200 && b > g + 80 && g > r + 30; // blue with some green, no red
  case THue::Black: return r < 20 && g < 20 && b < 20;
  case THue::White: return r > 200 && g > 200 && b > 200;
  }
  return false;
}

QString Describe(QRgb p) { return QStringLiteral("(%1, %2, %3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)); }

// Table coordinates to scene coordinates (x east, y north, z up on the table).
glm::vec3 Table(float x, float y, float z) { return {x, z, -y}; }

} // namespace

class SceneViewTests : public QObject {
  Q_OBJECT

  std::unique_ptr<TScene> FScene;
  std::unique_ptr<TSceneView> FView;
  TSceneObject* FRobot = nullptr;
  TSceneCamera* FCamera1 = nullptr;
  TSceneCamera* FCamera2 = nullptr;
  TSceneDummyCube* FMarker = nullptr;

  QImage Grab() {
    return FView->grabFramebuffer();
  }

  // GLCamera1 aimed at the table's centre: from its designed place the whole table is in view.
  void UseFixedCamera() {
    FCamera1->SetTargetObject(FScene->FindObject("GCS"));
    FView->SetCamera(FCamera1);
  }

  void ExpectAt(const QImage& image, const glm::vec3& point, THue hue, const char* what) {
    if (QTest::currentTestFailed()) return;
    const QPoint at = FView->Project(point).toPoint();
    QVERIFY2(image.rect().contains(at), qPrintable(QStringLiteral("%1 outside the view").arg(what)));
    const QRgb p = image.pixel(at);
    QVERIFY2(IsHue(p, hue), qPrintable(QStringLiteral("%1 at (%2, %3) should be %4, is %5")
                                            .arg(what)
                                            .arg(at.x())
                                            .arg(at.y())
                                            .arg(HueName(hue))
                                            .arg(Describe(p))));
  }

private slots:
  void initTestCase() {
    if (!TSceneView::OpenGLSupported()) QSKIP("no OpenGL 3.3 on this display");
    PinOpenGLDrivers();
  }

  void init() {
    FScene = CreateInitialScene();
    TScene& s = *FScene;
    auto* plane = s.FindObject("GLGroundPlane");
    FRobot = s.FindObject("GLRobot");
    // A red box and a blue cylinder on the table, in table coordinates.
    auto* box = s.Add<TSceneCube>(plane, "Box");
    box->SetCubeSize(30, 30, 20);
    box->SetPosition(-50, 60, 10);
    box->Material().Diffuse = {0.9f, 0.0f, 0.0f, 1.0f};
    box->Material().Ambient = {0.5f, 0.0f, 0.0f, 1.0f};
    auto* cylinder = s.Add<TSceneCylinder>(plane, "Cylinder");
    cylinder->SetTopRadius(12);
    cylinder->SetBottomRadius(12);
    cylinder->SetHeight(25);
    cylinder->SetUp({0, 0, 1}); // standing on the table
    cylinder->SetPosition(50, 60, 12.5f);
    cylinder->Material().Diffuse = {0.0f, 0.1f, 0.9f, 1.0f};
    cylinder->Material().Ambient = {0.0f, 0.0f, 0.5f, 1.0f};
    // A sensor's hit marker: a red wire cube at the root.
    FMarker = s.Add<TSceneDummyCube>(nullptr, "Marker");
    FMarker->SetCubeSize(5);
    FMarker->SetVisibleAtRunTime(true);
    FMarker->SetEdgeColor({1, 0, 0, 1});
    FMarker->SetVisible(false);

    FCamera1 = static_cast<TSceneCamera*>(s.FindObject("GLCamera1"));
    FCamera2 = static_cast<TSceneCamera*>(s.FindObject("GLCamera2"));
    FCamera2->MoveTo(FRobot);

    FView = std::make_unique<TSceneView>();
    FView->resize(640, 480);
    FView->SetAntiAliasing(TAntiAliasing::aaNone);
    FView->SetScene(FScene.get());
    FView->show();
    QVERIFY(QTest::qWaitForWindowExposed(FView.get()));
  }

  void cleanup() {
    FView.reset();
    FScene.reset();
  }

  void FixedCameraShowsTableWallsObstaclesAndRobot() {
    UseFixedCamera();
    FScene->FindObject("Box")->SetPosition(-50, -60, 10); // not behind the robot as seen from here
    auto* opponent = FScene->FindObject("GLOpponent");
    opponent->SetPosition(-60, 20, -20); // table (-60, 20): in the open as seen from here
    opponent->SetVisible(true);
    const QImage image = Grab();
    QVERIFY(FView->GLAvailable());
    ExpectAt(image, Table(70, -100, 0), THue::Yellow, "table");
    ExpectAt(image, Table(0, -151.4f, 4), THue::Grey, "south wall");
    ExpectAt(image, Table(-50, -60, 20), THue::Red, "box top");
    ExpectAt(image, Table(50, 60, 25), THue::Blue, "cylinder top");
    ExpectAt(image, Table(0, 0, 40), THue::Purple, "robot top");
    ExpectAt(image, Table(-60, 20, 40), THue::SkyBlue, "opponent top");
    // The eyes stand out at the robot's front (+x), in the default material.
    ExpectAt(image, Table(20, -10, 35), THue::White, "right eye");
  }

  void TrackingCameraFollowsTheRobot() {
    FCamera1->SetTargetObject(FRobot);
    FView->SetCamera(FCamera1);
    FRobot->SetPosition(-60, 20, 80); // table (-60, -80)
    const QImage image = Grab();
    // The target sits in the middle of the view.
    const QPointF centre = FView->Project(FRobot->AbsolutePosition());
    QVERIFY(std::abs(centre.x() - 320) < 1.0 && std::abs(centre.y() - 240) < 1.0);
    ExpectAt(image, Table(-60, -80, 40), THue::Purple, "robot top");
    ExpectAt(image, Table(-60, -80, 0) + glm::vec3(0, 0, 0), THue::Purple, "robot centre");
  }

  void EmbeddedCameraLooksAheadOfTheRobot() {
    // Robot at the table's centre facing north (heading 90), its camera just ahead of its
    // front face: the red box ahead on the left, the blue cylinder on the right, the north
    // wall beyond.
    FScene->FindObject("Box")->SetPosition(-20, 90, 10);
    FScene->FindObject("Cylinder")->SetPosition(15, 90, 12.5f);
    FRobot->SetTurnAngle(90);
    FCamera2->SetPosition(21, 0, 0);
    FView->SetCamera(FCamera2);
    const QImage image = Grab();
    ExpectAt(image, Table(-12, 75, 10), THue::Red, "box front");
    ExpectAt(image, Table(15, 78.5f, 12), THue::Blue, "cylinder front");
    ExpectAt(image, Table(0, 148.6f, 4), THue::Grey, "north wall");
    QVERIFY(FView->Project(Table(-12, 75, 10)).x() < 320);
    QVERIFY(FView->Project(Table(15, 78.5f, 12)).x() > 320);
    // Turning the robot turns the camera with it: facing south, the box is out of sight.
    FRobot->SetTurnAngle(270);
    const QImage behind = Grab();
    ExpectAt(behind, Table(0, -130, 0), THue::Yellow, "table to the south");
    QVERIFY(!behind.rect().contains(FView->Project(Table(-12, 75, 10)).toPoint()) ||
            !IsHue(behind.pixel(FView->Project(Table(-12, 75, 10)).toPoint()), THue::Red));
  }

  void MarkerAndTranslucentFrustum() {
    UseFixedCamera();
    // A frustum as a sensor shows it: white at 20 % over the table.
    auto* frustum = FScene->Add<TSceneFrustum>(FScene->FindObject("GLGroundPlane"), "Frustum");
    frustum->SetBaseWidth(60);
    frustum->SetBaseDepth(60);
    frustum->SetApexHeight(30);
    frustum->SetHeight(30);
    frustum->SetUp({0, 0, 1});
    frustum->SetPosition(60, -60, 0);
    frustum->Material().Diffuse = {1, 1, 1, 0.2f};
    frustum->Material().Blending = TBlendingMode::bmTransparency;
    const QPoint inside = FView->Project(Table(60, -60, 5)).toPoint();
    const QRgb before = [&] {
      frustum->SetVisible(false);
      return Grab().pixel(inside);
    }();
    frustum->SetVisible(true);
    const QRgb through = Grab().pixel(inside);
    // Still the yellow table, lightened by the white veil (its faces and its base on the table).
    QVERIFY2(qRed(through) > 150 && qGreen(through) > 150 && qBlue(through) < std::min(qRed(through), qGreen(through)) - 60,
             qPrintable(Describe(through)));
    QVERIFY2(qBlue(through) > qBlue(before) + 20, qPrintable(Describe(before) + " " + Describe(through)));

    // The marker's edges are red lines; hidden, they are gone.
    FMarker->SetCubeSize(40);
    FMarker->SetPosition(Table(-20, -80, 0));
    FMarker->SetVisible(true);
    const glm::vec3 corner = Table(-20, -80, 0) + glm::vec3(20, 20, 20);
    const glm::vec3 otherCorner = Table(-20, -80, 0) + glm::vec3(-20, 20, 20);
    const glm::vec3 edgeMiddle = (corner + otherCorner) * 0.5f;
    QImage image = Grab();
    const QPoint at = FView->Project(edgeMiddle).toPoint();
    bool red = false;
    for (int dy = -1; dy <= 1 && !red; ++dy)
      for (int dx = -1; dx <= 1 && !red; ++dx) red = IsHue(image.pixel(at + QPoint(dx, dy)), THue::Red);
    QVERIFY2(red, qPrintable(Describe(image.pixel(at))));
    FMarker->SetVisible(false);
    image = Grab();
    QVERIFY(IsHue(image.pixel(at), THue::Yellow));
  }

  void HiddenObjectsAndNoCameraDrawNothing() {
    UseFixedCamera();
    ExpectAt(Grab(), Table(0, -5, 0), THue::Purple, "robot in front of the table");
    FRobot->SetVisible(false);
    ExpectAt(Grab(), Table(0, -5, 0), THue::Yellow, "table where the hidden robot stands");
    FView->SetCamera(nullptr);
    const QImage image = Grab();
    for (int y = 0; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7)
        QVERIFY2(IsHue(image.pixel(x, y), THue::Black), qPrintable(Describe(image.pixel(x, y))));
  }

  void HeadUpTextsAreDrawnWhereAligned() {
    UseFixedCamera();
    auto* text = static_cast<TSceneText*>(FScene->FindObject("GLHUDText"));
    auto* clock = static_cast<TSceneText*>(FScene->FindObject("GLHUDClock"));
    text->SetText("XXXXXXXX\r\nXXXXXXXX");
    clock->SetPosition(630, 10, 0);
    clock->SetText("########");
    const QImage image = Grab();
    auto cyanIn = [&](QRect area) {
      int count = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
          const QRgb p = image.pixel(x, y);
          if (qGreen(p) > 150 && qBlue(p) > 150 && qRed(p) < 100) ++count;
        }
      return count;
    };
    QVERIFY(cyanIn(QRect(10, 10, 60, 13)) > 20);  // first line, left aligned at x 10
    QVERIFY(cyanIn(QRect(10, 24, 60, 13)) > 20);  // second line below it
    QVERIFY(cyanIn(QRect(560, 10, 70, 13)) > 20); // right aligned: ends at x 630
    QCOMPARE(cyanIn(QRect(632, 0, 8, 30)), 0);
  }

  // What the window itself shows on the screen (read back from the X server), not only what an
  // off-screen grab draws: the scene and the head-up texts.
  void ScreenShowsTheFrameAndTheHud() {
    UseFixedCamera();
    FView->SetAntiAliasing(TAntiAliasing::aa4xHQ);
    static_cast<TSceneText*>(FScene->FindObject("GLHUDText"))->SetText("XXXXXXXX");
    const int before = FView->FrameCount();
    FView->Redraw();
    QTRY_VERIFY(FView->FrameCount() > before);
    // The frame reaches the X server some time after it is drawn: read back until the text shows.
    QScreen* screen = FView->GLWindow()->screen();
    QImage shown;
    const auto cyanShown = [&] {
      shown = screen->grabWindow(FView->GLWindow()->winId()).toImage();
      int cyan = 0;
      for (int y = 10; y < 23; ++y)
        for (int x = 10; x < 70; ++x) {
          const QRgb p = shown.pixel(x, y);
          cyan += qGreen(p) > 150 && qBlue(p) > 150 && qRed(p) < 100;
        }
      return cyan;
    };
    int cyan = 0;
    QTRY_VERIFY2((cyan = cyanShown()) > 20, qPrintable(QString::number(cyan)));
    QCOMPARE(shown.size(), FView->size());
    ExpectAt(shown, Table(0, 0, 40), THue::Purple, "robot top on screen");
    ExpectAt(shown, Table(70, -100, 0), THue::Yellow, "table on screen");
  }

  void OptionsReachOpenGL() {
    UseFixedCamera();
    FView->SetAntiAliasing(TAntiAliasing::aa4x);
    Grab();
    QVERIFY(FView->SamplesInUse() >= 2);
    FView->SetAntiAliasing(TAntiAliasing::aaNone);
    Grab();
    QCOMPARE(FView->SamplesInUse(), 0);

    // Flat shading draws the robot's eye spheres in facets: fewer distinct shades across one.
    auto* eye = static_cast<TSceneSphere*>(FScene->FindObject("GLRightEye"));
    eye->SetRadius(60);
    eye->Material().Diffuse = {0.3f, 0.3f, 0.3f, 1.0f};
    FRobot->SetVisible(true);
    FCamera1->SetTargetObject(eye);
    auto shades = [&] {
      const QImage image = Grab();
      const QPoint c = FView->Project(eye->AbsolutePosition()).toPoint();
      std::set<QRgb> distinct;
      for (int x = c.x() - 40; x <= c.x() + 40; ++x) distinct.insert(image.pixel(x, c.y() - 10));
      return distinct.size();
    };
    FView->SetShadeModel(TShadeModel::smSmooth);
    const std::size_t smooth = shades();
    FView->SetShadeModel(TShadeModel::smFlat);
    const std::size_t flat = shades();
    QVERIFY2(flat * 2 < smooth, qPrintable(QStringLiteral("flat %1 smooth %2").arg(flat).arg(smooth)));
  }

  void FrameClockKeepsTimeOnlyWhileEnabled() {
    TFrameClock clock;
    double real = 10.0;
    clock.RealTime = [&] { return real; };
    std::vector<std::pair<double, double>> frames;
    clock.OnProgress = [&](double dt, double t) { frames.emplace_back(dt, t); };
    clock.SetMode(TCadencerMode::cmManual);
    clock.Progress(); // disabled: no frame
    QVERIFY(frames.empty());
    clock.SetEnabled(true);
    real = 10.25;
    clock.Progress();
    real = 20.0; // time passing while disabled does not count
    clock.SetEnabled(false);
    real = 30.0;
    clock.SetEnabled(true);
    clock.SetTimeMultiplier(2.0);
    real = 30.5;
    clock.Progress();
    clock.SetMaxDeltaTime(0.1);
    real = 31.5;
    clock.Progress();
    QCOMPARE(frames.size(), std::size_t(3));
    QCOMPARE(frames[0].first, 0.25);
    QCOMPARE(frames[1].first, 1.0);
    QCOMPARE(frames[1].second, 1.25);
    QCOMPARE(frames[2].first, 0.1);
    QCOMPARE(frames[2].second, 1.35);
  }

  void FrameClockRunsByItselfInAsapMode() {
    TFrameClock clock;
    int frames = 0;
    clock.OnProgress = [&](double, double) {
      if (++frames == 5) clock.SetEnabled(false);
    };
    clock.SetEnabled(true);
    QTRY_COMPARE(frames, 5);
    // Without a view each frame follows the last at once: a running clock would tick with the
    // witness.
    QVERIFY(SpinEventLoop(10));
    QCOMPARE(frames, 5);
  }
};

QTEST_MAIN(SceneViewTests)
#include "SceneViewTests.moc"
