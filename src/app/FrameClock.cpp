#include "FrameClock.h"

#include "SceneView.h"

namespace zelka {

TFrameClock::TFrameClock(QObject* parent) : QObject(parent) {
  FElapsed.start();
  RealTime = [this] { return static_cast<double>(FElapsed.nsecsElapsed()) / 1e9; };
  FNextFrame.setSingleShot(true);
  connect(&FNextFrame, &QTimer::timeout, this, [this] {
    if (FEnabled && FMode == TCadencerMode::cmASAP) Progress();
  });
}

void TFrameClock::SetViewer(TSceneView* viewer) {
  if (FViewer) disconnect(FViewer, nullptr, this, nullptr);
  FViewer = viewer;
  if (FViewer)
    connect(FViewer, &TSceneView::FrameDrawn, this, [this] {
      // A frame was shown: the next one may come at once.
      if (FEnabled && FMode == TCadencerMode::cmASAP && !FInProgress) FNextFrame.start(0);
    });
}

void TFrameClock::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (FEnabled) {
    FLastReal = RealTime();
    Schedule();
  } else {
    FNextFrame.stop();
  }
}

void TFrameClock::SetMode(TCadencerMode mode) {
  FMode = mode;
  if (FMode == TCadencerMode::cmManual)
    FNextFrame.stop();
  else
    Schedule();
}

void TFrameClock::Schedule() {
  if (!FEnabled || FMode != TCadencerMode::cmASAP) return;
  // Right away when nothing is drawn; otherwise the view's next paint calls the next frame, and
  // this timer only keeps time going when no paint comes (a hidden or minimised window).
  const bool paced = FViewer && FViewer->isVisible() && FViewer->GLAvailable() && FViewer->Camera();
  FNextFrame.start(paced ? 15 : 0);
}

void TFrameClock::Progress() {
  if (!FEnabled || FInProgress) return;
  FInProgress = true;
  const double real = RealTime();
  double delta = (real - FLastReal) * FTimeMultiplier;
  FLastReal = real;
  if (delta < 0.0) delta = 0.0;
  if (FMaxDeltaTime > 0.0 && delta > FMaxDeltaTime) delta = FMaxDeltaTime;
  FCurrentTime += delta;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FInProgress};
  if (OnProgress) OnProgress(delta, FCurrentTime);
  if (FViewer) FViewer->Redraw();
  Schedule();
}

} // namespace zelka
