// The 3D view of the main window.
//
// TSceneView draws the core's scene through one of its cameras with an OpenGL 3.3 core
// renderer, then the scene's head-up texts over it. Anti-aliasing is a multisampled
// framebuffer resolved into the window's own; the shading model switches between smooth
// (interpolated normals) and flat (one normal per face).
//
// The drawing surface is a native OpenGL window inside the widget (a window container), so
// that a new frame costs the scene's drawing only: the rest of the main window keeps its plain
// raster painting (with an OpenGL widget instead, every meter or label update would make the
// whole window be composed through OpenGL, which a software renderer cannot do smoothly). The
// surface is made when the view is first shown, and only when the process can create an OpenGL
// 3.3 context; without one (for instance on Qt's offscreen platform) the view stays an empty
// black area and ReportStatus says why through OnLog. A view whose surface is deferred makes
// none, and loads no OpenGL driver, until the deferral is lifted: fast simulation mode starts
// as quickly as the headless runner.
#pragma once

#include "SceneRenderer.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWindow>
#include <QPointF>
#include <QWidget>

#include <glm/glm.hpp>

#include <functional>
#include <memory>
#include <vector>

class QOpenGLFramebufferObject;

namespace zelka {

class TScene;
class TSceneCamera;

enum class TAntiAliasing { aaDefault, aaNone, aa2x, aa2xHQ, aa4x, aa4xHQ };
enum class TShadeModel { smDefault, smSmooth, smFlat };

// Display names as the option lists show them: "Default", "None", "2x", "2xHQ", "4x", "4xHQ".
QString AntiAliasingName(TAntiAliasing kind);
QString ShadeModelName(TShadeModel model); // "Default", "Smooth", "Flat"
// Samples per pixel asked for each kind: none for Default and None, 2 for 2x, 4 for 2xHQ and
// 4x, 8 for 4xHQ (the "HQ" kinds double the samples); capped by what the driver offers.
int SamplesFor(TAntiAliasing kind);

class TSceneView;

// The OpenGL surface of a scene view; all its state lives in the view.
class TSceneGLWindow : public QOpenGLWindow {
public:
  explicit TSceneGLWindow(TSceneView& view);
  ~TSceneGLWindow() override;

protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  TSceneView& FView;
};

class TSceneView : public QWidget {
  Q_OBJECT

public:
  explicit TSceneView(QWidget* parent = nullptr);
  ~TSceneView() override;

  void SetScene(TScene* scene) {
    FScene = scene;
    Redraw();
  }
  TScene* Scene() const { return FScene; }

  // The camera drawn through; null draws nothing (black).
  TSceneCamera* Camera() const { return FCamera; }
  void SetCamera(TSceneCamera* camera);

  TAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  void SetAntiAliasing(TAntiAliasing kind);
  TShadeModel ShadeModel() const { return FShadeModel; }
  void SetShadeModel(TShadeModel model);
  // Samples of the multisampled buffer in use (0: none); known after the first frame.
  int SamplesInUse() const { return FSamplesInUse; }

  glm::vec3 BackgroundColour{0.0f, 0.0f, 0.0f};
  glm::vec3 AmbientLight{0.5f, 0.5f, 0.5f};

  // Head-up texts: font family and pixel height.
  QString HudFontFamily = QStringLiteral("Lucida Console");
  int HudFontPixels = 13;

  // Frames shown per second over the last second or so.
  double FramesPerSecond() const { return FFramesPerSecond; }
  int FrameCount() const { return FFrameCount; }

  // While deferred, showing the view makes no OpenGL surface; lifting the deferral on a shown
  // view makes it at once (then ReportStatus says whether it can draw).
  bool SurfaceDeferred() const { return FSurfaceDeferred; }
  void SetSurfaceDeferred(bool deferred);

  // False once the view found it cannot draw; GLStatus() says why.
  bool GLAvailable() const { return FGLAvailable; }
  const QString& GLStatus() const { return FGLStatus; }
  // Whether this process can create an OpenGL 3.3 context at all (asked once).
  static bool OpenGLSupported(QString* reason = nullptr);
  // Logs once why the view cannot draw, when it cannot.
  void ReportStatus();

  // Where a scene point appears in the view, in widget pixels from the top-left corner,
  // through the current camera (nothing sensible without one).
  QPointF Project(const glm::vec3& scenePoint) const;

  // A path drawn over the frame (scene points joined in order), such as where the robot has
  // been in the present match; empty draws nothing.
  void SetOverlayPath(std::vector<glm::vec3> points);
  void AddOverlayPoint(const glm::vec3& point);
  const std::vector<glm::vec3>& OverlayPath() const { return FOverlayPath; }
  QColor OverlayPathColour{255, 64, 160};

  // Asks for a new frame to be shown (soon, once).
  void Redraw();
  // Draws a frame now, off screen at the view's size, and returns it; a black picture when the
  // view cannot draw.
  QImage grabFramebuffer();
  // The OpenGL surface; null without OpenGL or before the surface is made.
  TSceneGLWindow* GLWindow() const { return FGLWindow; }

  // Told of the view's own problems (no OpenGL, refused shaders).
  std::function<void(const QString&)> OnLog;

signals:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  // The wheel turned over the surface (angle delta, 120 per notch); the receiver may accept.
  void Wheel(QWheelEvent* event);
  void FrameDrawn();

protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  friend class TSceneGLWindow;
  void CreateSurface();
  void InitializeGL();
  // Draws a frame of w x h pixels into `target`, or into the surface's own framebuffer when
  // null (the context is current).
  void DrawFrame(QOpenGLFramebufferObject* target, int w, int h);
  void ReleaseGL();
  void Unavailable(const QString& why);
  void DrawHud(QPaintDevice& device);
  void DrawOverlayPath(QPainter& painter, int w, int h);
  void CountFrame();

  TSceneGLWindow* FGLWindow = nullptr; // owned by its container widget
  QWidget* FContainer = nullptr;
  TScene* FScene = nullptr;
  TSceneCamera* FCamera = nullptr;
  TAntiAliasing FAntiAliasing = TAntiAliasing::aa4xHQ;
  TShadeModel FShadeModel = TShadeModel::smDefault;
  // Lives with the OpenGL context: made when it is initialised, gone before it is destroyed (the
  // GL function tables it holds belong to the context).
  std::unique_ptr<TSceneRenderer> FRenderer;
  std::unique_ptr<QOpenGLFramebufferObject> FMultisample;
  int FSamplesInUse = 0;
  int FMaxSamples = 0;
  bool FSurfaceDeferred = false;
  bool FGLAvailable = true;
  QString FGLStatus;
  bool FUnavailableLogged = false;

  QElapsedTimer FFpsClock;
  int FFpsFrames = 0;
  double FFramesPerSecond = 0.0;
  int FFrameCount = 0;
  std::vector<glm::vec3> FOverlayPath;
};

} // namespace zelka
