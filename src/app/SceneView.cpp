/*
 * Shows a scene through OpenGL in a child window and paints texts and a path over it. Showing the
 * view makes the surface once, after a probe of the OpenGL version; Qt then calls the window's
 * initializeGL and paintGL, which hand over to the view's InitializeGL and DrawFrame. The window
 * holds a plain reference to the view, so the view must outlive it. The renderer and the
 * multisampled buffer are made, used and freed with the window's context current. Camera, shading
 * and anti-aliasing setters store their value and ask for a frame; grabFramebuffer runs the same
 * DrawFrame into a buffer of its own.
 */
#include "SceneView.h"

#include "zelka/core/Scene.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QWheelEvent>
#include <QPainter>
#include <QSurfaceFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelka {

namespace {

// Shared by the probe in OpenGLSupported and by the real window, so that the probe's answer holds
// for the context the window will ask for.
QSurfaceFormat ViewFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setSamples(0); // multisampling is our own framebuffer's business
  return format;
}

QString TextOf(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

QString AntiAliasingName(TAntiAliasing kind) {
  switch (kind) {
  case TAntiAliasing::aaDefault: return QStringLiteral("Default");
  case TAntiAliasing::aaNone: return QStringLiteral("None");
  case TAntiAliasing::aa2x: return QStringLiteral("2x");
  case TAntiAliasing::aa2xHQ: return QStringLiteral("2xHQ");
  case TAntiAliasing::aa4x: return QStringLiteral("4x");
  case TAntiAliasing::aa4xHQ: return QStringLiteral("4xHQ");
  }
  return {};
}

QString ShadeModelName(TShadeModel model) {
  switch (model) {
  case TShadeModel::smDefault: return QStringLiteral("Default");
  case TShadeModel::smSmooth: return QStringLiteral("Smooth");
  case TShadeModel::smFlat: return QStringLiteral("Flat");
  }
  return {};
}

int SamplesFor(TAntiAliasing kind) {
  switch (kind) {
  case TAntiAliasing::aa2x: return 2;
  case TAntiAliasing::aa2xHQ:
  case TAntiAliasing::aa4x: return 4;
  case TAntiAliasing::aa4xHQ: return 8;
  default: return 0;
  }
}

// --- TSceneView ---

bool TSceneView::OpenGLSupported(QString* reason) {
  // -1 means not asked yet, 0 no, 1 yes. The reason is kept beside it, so later callers get the
  // same text without a second probe.
  static int supported = -1;
  static QString why;
  if (supported < 0) {
    QOpenGLContext context;
    context.setFormat(ViewFormat());
    QOffscreenSurface surface;
    surface.setFormat(ViewFormat());
    surface.create();
    if (!context.create()) {
      why = QStringLiteral("no OpenGL context can be created on this display");
      supported = 0;
    } else if (!surface.isValid() || !context.makeCurrent(&surface)) {
      why = QStringLiteral("the OpenGL context cannot be made current");
      supported = 0;
    } else {
      const QSurfaceFormat format = context.format();
      // Pairs compare major first, then minor: 4.1 passes because 4 > 3, 3.2 fails because 2 < 3.
      // The check is needed because a driver may hand out a lower version than the one requested.
      supported = format.version() >= qMakePair(3, 3) ? 1 : 0;
      if (!supported)
        why = QStringLiteral("OpenGL %1.%2 found, 3.3 needed").arg(format.majorVersion()).arg(format.minorVersion());
      context.doneCurrent();
    }
  }
  if (reason) *reason = why;
  return supported == 1;
}

TSceneGLWindow::TSceneGLWindow(TSceneView& view) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), FView(view) {
  // The format has to be set before the window is first shown; the context is created from it
  // then.
  setFormat(ViewFormat());
}

TSceneGLWindow::~TSceneGLWindow() {
  // Our GL objects go while the context still exists; nothing more is heard from it.
  if (context()) {
    // Drops the aboutToBeDestroyed handler from initializeGL. The base class destroys the context
    // after this destructor, when the handler would run on a half-destroyed window.
    disconnect(context(), nullptr, this, nullptr);
    makeCurrent();
    FView.ReleaseGL();
    doneCurrent();
  }
}

void TSceneGLWindow::initializeGL() {
  // Covers a context that goes away before the window does: the GL objects have to be freed while
  // it can still be made current.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    FView.ReleaseGL();
    doneCurrent();
  });
  FView.InitializeGL();
}

void TSceneGLWindow::paintGL() {
  // Qt sizes are in widget units, the framebuffer in device pixels: a width of 801 at ratio 1.25
  // gives 1001.
  const qreal ratio = devicePixelRatio();
  FView.DrawFrame(nullptr, static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
  FView.CountFrame();
}

// The buffer has the old size; the next DrawFrame makes one that fits. Qt calls resizeGL with the
// context current, as freeing it requires.
void TSceneGLWindow::resizeGL(int, int) { FView.FMultisample.reset(); }

// The surface fills the view: its mouse events are the view's, at the same coordinates.
void TSceneGLWindow::mousePressEvent(QMouseEvent* event) { FView.mousePressEvent(event); }
void TSceneGLWindow::mouseMoveEvent(QMouseEvent* event) { FView.mouseMoveEvent(event); }
void TSceneGLWindow::wheelEvent(QWheelEvent* event) { FView.wheelEvent(event); }

TSceneView::TSceneView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Lets a layout squeeze the view to no height at all; DrawFrame returns early for that size.
  setMinimumSize(1, 0);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void TSceneView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on every show, but CreateSurface returns at once when the surface exists or OpenGL was
  // found missing.
  if (!FSurfaceDeferred) CreateSurface();
}

void TSceneView::SetSurfaceDeferred(bool deferred) {
  FSurfaceDeferred = deferred;
  if (!deferred && isVisible()) CreateSurface();
}

void TSceneView::CreateSurface() {
  if (FContainer || !FGLAvailable) return;
  QString why;
  if (!OpenGLSupported(&why)) {
    // A failed probe is final for this view: the guard above stops further attempts. Nothing is
    // logged here; that is left to ReportStatus.
    FGLAvailable = false;
    FGLStatus = why;
    return;
  }
  FGLWindow = new TSceneGLWindow(*this);
  // The container takes ownership of the window, so deleting the container is what deletes
  // FGLWindow.
  FContainer = QWidget::createWindowContainer(FGLWindow, this);
  FContainer->setMinimumSize(1, 0);
  FContainer->setFocusPolicy(Qt::StrongFocus);
  layout()->addWidget(FContainer);
  setFocusProxy(FContainer);
  FContainer->show();
}

// Deleting the container runs the window's destructor, which calls back into ReleaseGL. Left to
// QWidget's own child cleanup, that call would come after FRenderer and FMultisample were
// destroyed.
TSceneView::~TSceneView() {
  // The surface goes first, while this object is still whole.
  delete FContainer;
  FContainer = nullptr;
  FGLWindow = nullptr;
}

// The context must be current. A second call finds both pointers empty and does nothing, which
// matters because both the window's destructor and the context's handler lead here.
void TSceneView::ReleaseGL() {
  FMultisample.reset();
  if (FRenderer) FRenderer->Release();
  FRenderer.reset();
}

void TSceneView::Unavailable(const QString& why) {
  FGLAvailable = false;
  FGLStatus = why;
  ReportStatus();
}

void TSceneView::ReportStatus() {
  if (FGLAvailable || FUnavailableLogged) return;
  // Set whether or not OnLog is attached, so OnLog has to be in place before the first report.
  FUnavailableLogged = true;
  if (OnLog) OnLog(QStringLiteral("3D view disabled: %1").arg(FGLStatus));
}

void TSceneView::Redraw() {
  if (FGLWindow) FGLWindow->update();
}

QImage TSceneView::grabFramebuffer() {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  // FRenderer is empty until Qt has initialised the window, so a grab before that returns the
  // black picture.
  if (!FGLWindow || !FGLAvailable || !FGLWindow->context() || !FRenderer) return image;
  FGLWindow->makeCurrent();
  const qreal ratio = FGLWindow->devicePixelRatio();
  // At least one pixel each way, since a framebuffer cannot have an empty side and the view may be
  // collapsed.
  const QSize pixels(std::max(1, static_cast<int>(std::lround(width() * ratio))),
                     std::max(1, static_cast<int>(std::lround(height() * ratio))));
  QOpenGLFramebufferObject target(pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
  DrawFrame(&target, pixels.width(), pixels.height());
  // toImage reads the pixels back from OpenGL, so it has to come before doneCurrent.
  image = target.toImage().convertToFormat(QImage::Format_RGB32);
  FGLWindow->doneCurrent();
  return image;
}

void TSceneView::SetCamera(TSceneCamera* camera) {
  FCamera = camera;
  Redraw();
}

void TSceneView::SetAntiAliasing(TAntiAliasing kind) {
  FAntiAliasing = kind;
  Redraw();
}

void TSceneView::SetShadeModel(TShadeModel model) {
  FShadeModel = model;
  Redraw();
}

// Called by the window with its context current. On failure the renderer is dropped, and DrawFrame
// then only clears to the background.
void TSceneView::InitializeGL() {
  if (!FGLAvailable) return;
  QOpenGLContext* context = FGLWindow->context();
  if (!context || !context->isValid()) {
    Unavailable(QStringLiteral("no valid OpenGL context"));
    return;
  }
  FRenderer = std::make_unique<TSceneRenderer>();
  if (!FRenderer->Initialize()) {
    Unavailable(FRenderer->ErrorText());
    FRenderer.reset();
    return;
  }
  context->functions()->glGetIntegerv(GL_MAX_SAMPLES, &FMaxSamples);
  FFpsClock.start();
}

// Draws the scene, directly or through the multisampled buffer, then the HUD with QPainter. The
// target is bound again before the HUD, because the multisampled path leaves other framebuffers
// bound.
void TSceneView::DrawFrame(QOpenGLFramebufferObject* target, int w, int h) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  // A collapsed view (fast simulation mode) has nothing to draw, and no buffer can be that size.
  if (!context || w <= 0 || h <= 0) return;
  QOpenGLExtraFunctions* gl = context->extraFunctions();
  auto bindTarget = [&] {
    if (target)
      target->bind();
    else
      QOpenGLFramebufferObject::bindDefault();
  };
  if (!FGLAvailable || !FRenderer || !FScene) {
    bindTarget();
    gl->glViewport(0, 0, w, h);
    gl->glClearColor(BackgroundColour.r, BackgroundColour.g, BackgroundColour.b, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return;
  }

  // Multisampled buffer of the chosen kind, made again when the kind or the size changed.
  const int wanted = std::min(SamplesFor(FAntiAliasing), FMaxSamples);
  if (wanted > 0 && (!FMultisample || FMultisample->size() != QSize(w, h) || FMultisample->format().samples() != wanted)) {
    QOpenGLFramebufferObjectFormat format;
    format.setSamples(wanted);
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    FMultisample = std::make_unique<QOpenGLFramebufferObject>(QSize(w, h), format);
    // A buffer the driver refuses is dropped, and the frame is drawn straight into the target
    // without anti-aliasing.
    if (!FMultisample->isValid()) FMultisample.reset();
  } else if (wanted == 0) {
    FMultisample.reset();
  }
  FSamplesInUse = FMultisample ? FMultisample->format().samples() : 0;

  TRenderOptions options;
  options.Background = BackgroundColour;
  options.Ambient = AmbientLight;
  // Default and Smooth both end up smooth; only smFlat switches flat shading on.
  options.FlatShading = FShadeModel == TShadeModel::smFlat;
  const TSceneCamera* camera = FCamera;

  if (FMultisample) {
    FMultisample->bind();
    gl->glEnable(GL_MULTISAMPLE);
    FRenderer->Render(*FScene, camera, w, h, options);
    const GLuint resolved = target ? target->handle() : FGLWindow->defaultFramebufferObject();
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, FMultisample->handle());
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
    // Copying from a multisampled to a plain framebuffer averages the samples. OpenGL wants both
    // rectangles the same size for that. Colour is enough, as only 2D painting follows.
    gl->glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindTarget();
  } else {
    bindTarget();
    FRenderer->Render(*FScene, camera, w, h, options);
  }
  // Without a camera the frame stays plain background, with neither texts nor path.
  if (!camera) return;
  if (target) {
    QOpenGLPaintDevice device(w, h);
    // Makes the painter work in widget units as it does on the window: at ratio 2 a 13 pixel font
    // covers 26 device pixels.
    device.setDevicePixelRatio(FGLWindow->devicePixelRatio());
    DrawHud(device);
  } else {
    DrawHud(*FGLWindow); // the window paints over its own frame
  }
}

void TSceneView::DrawHud(QPaintDevice& device) {
  // The scene's screen texts over the frame: pixels from the top-left corner, CR LF between
  // lines.
  QPainter painter(&device);
  // Painted first, so that the texts lie over the path.
  DrawOverlayPath(painter, device.width(), device.height());
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font(HudFontFamily);
  font.setStyleHint(QFont::Monospace);
  font.setBold(true);
  font.setPixelSize(HudFontPixels);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  std::vector<const TSceneObject*> stack{&FScene->Root()};
  while (!stack.empty()) {
    const TSceneObject* o = stack.back();
    stack.pop_back();
    // Skips the children too, so hiding a parent hides every text below it.
    if (!o->Visible()) continue;
    if (o->Kind() == TSceneObjectKind::okScreenText) {
      const auto* text = static_cast<const TSceneText*>(o);
      const TColor& c = text->ModulateColor();
      const QColor colour = QColor::fromRgbF(c.r, c.g, c.b, c.a);
      // The outline shares the text's alpha, so a faded text does not leave a solid black rim.
      const QColor outline(0, 0, 0, colour.alpha());
      QString all = TextOf(text->Text());
      all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      int y = static_cast<int>(std::lround(text->Position().y));
      const int x = static_cast<int>(std::lround(text->Position().x));
      for (const QString& line : all.split(QLatin1Char('\n'))) {
        const int lineWidth = metrics.horizontalAdvance(line);
        int left = x;
        if (text->Alignment() == TTextAlignment::taRightJustify) left = x - lineWidth;
        if (text->Alignment() == TTextAlignment::taCenter) left = x - lineWidth / 2;
        // A dark outline keeps the text readable on the light table.
        const int baseline = y + metrics.ascent();
        // The text's y is the top of the line, while drawText wants the baseline, hence the ascent
        // added above.
        painter.setPen(outline);
        for (const QPoint& d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1), QPoint(1, 1)})
          painter.drawText(left + d.x(), baseline + d.y(), line);
        painter.setPen(colour);
        painter.drawText(left, baseline, line);
        y += metrics.height();
      }
    }
    // Pushed in reverse so that child 0 is popped first; later siblings are thus painted over
    // earlier ones.
    for (int i = o->Count() - 1; i >= 0; --i) stack.push_back(o->Child(i));
  }
}

void TSceneView::SetOverlayPath(std::vector<glm::vec3> points) {
  FOverlayPath = std::move(points);
  Redraw();
}

void TSceneView::AddOverlayPoint(const glm::vec3& point) {
  FOverlayPath.push_back(point);
  Redraw();
}

void TSceneView::DrawOverlayPath(QPainter& painter, int w, int h) {
  if (FOverlayPath.size() < 2 || !FCamera || w <= 0 || h <= 0) return;
  const glm::mat4 toClip =
      FCamera->ProjectionMatrix(static_cast<float>(w) / static_cast<float>(h)) * FCamera->ViewMatrix();
  // Points behind the camera break the line instead of folding it through the picture.
  QPolygonF line;
  // Draws the piece gathered so far and starts a new one; a single point makes no line.
  auto flush = [&] {
    if (line.size() > 1) painter.drawPolyline(line);
    line.clear();
  };
  // Keeps the path's pen and render hint from leaking into the text drawing that follows.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(OverlayPathColour, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (const glm::vec3& point : FOverlayPath) {
    const glm::vec4 clip = toClip * glm::vec4(point, 1.0f);
    // The small positive limit also keeps the division below away from zero.
    if (clip.w <= 1e-4f) {
      flush();
      continue;
    }
    // Maps -1..1 to the picture and turns y over, since it grows downwards in the painter: for 800
    // x 600, the point (0.5, 0.5) lands at (600, 150).
    line << QPointF((clip.x / clip.w + 1.0) / 2.0 * w, (1.0 - clip.y / clip.w) / 2.0 * h);
  }
  flush();
  painter.restore();
}

void TSceneView::CountFrame() {
  ++FFrameCount;
  ++FFpsFrames;
  // The clock starts in InitializeGL; until then the time counts as 0 and no rate is computed.
  const qint64 ms = FFpsClock.isValid() ? FFpsClock.elapsed() : 0;
  if (ms >= 1000) {
    // Divides by the time really elapsed, not by one second: 60 frames in 1200 ms give 50. The
    // rate changes only when a frame arrives, so an idle view keeps its last value.
    FFramesPerSecond = FFpsFrames * 1000.0 / static_cast<double>(ms);
    FFpsFrames = 0;
    FFpsClock.restart();
  }
  emit FrameDrawn();
}

QPointF TSceneView::Project(const glm::vec3& scenePoint) const {
  if (!FCamera || width() <= 0 || height() <= 0) return {};
  const float aspect = static_cast<float>(width()) / static_cast<float>(height());
  const glm::vec4 clip = FCamera->ProjectionMatrix(aspect) * FCamera->ViewMatrix() * glm::vec4(scenePoint, 1.0f);
  // A point behind the camera has no place in the picture. Points merely out of view are not
  // marked: they get coordinates outside the widget.
  if (clip.w <= 0.0f) return {-1.0, -1.0};
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  return {(ndc.x + 1.0) / 2.0 * width(), (1.0 - ndc.y) / 2.0 * height()};
}

void TSceneView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit MouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TSceneView::wheelEvent(QWheelEvent* event) {
  // Ignored first, so the event counts as handled only if a receiver accepts it. The receiver must
  // be connected directly, as the event lives only during this call.
  event->ignore();
  emit Wheel(event);
}

void TSceneView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit MouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

} // namespace zelka
