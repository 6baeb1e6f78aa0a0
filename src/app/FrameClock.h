// The scene's frame clock: calls OnProgress once per displayed frame with the clock time that
// passed since the previous frame (real time times the multiplier, optionally bounded). In
// cmASAP mode the next frame follows the view's paint of the previous one; in cmManual mode
// frames come only from Progress.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace zelka {

class TSceneView;

enum class TCadencerMode { cmASAP, cmManual };

class TFrameClock : public QObject {
  Q_OBJECT

public:
  explicit TFrameClock(QObject* parent = nullptr);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TCadencerMode Mode() const { return FMode; }
  void SetMode(TCadencerMode mode);
  // Clock seconds per real second.
  double TimeMultiplier() const { return FTimeMultiplier; }
  void SetTimeMultiplier(double value) { FTimeMultiplier = value; }
  // Upper bound of one frame's delta time in clock seconds; 0 means none.
  double MaxDeltaTime() const { return FMaxDeltaTime; }
  void SetMaxDeltaTime(double value) { FMaxDeltaTime = value; }
  // The time of the last frame, in clock seconds.
  double CurrentTime() const { return FCurrentTime; }

  // The view whose paints pace the frames in cmASAP mode; it is repainted after every frame.
  void SetViewer(TSceneView* viewer);

  // Produces one frame now when enabled: OnProgress(deltaTime, newTime).
  void Progress();

  std::function<void(double deltaTime, double newTime)> OnProgress;

  // Real seconds since some fixed moment; replaceable for tests.
  std::function<double()> RealTime;

private:
  void Schedule();

  bool FEnabled = false;
  TCadencerMode FMode = TCadencerMode::cmASAP;
  double FTimeMultiplier = 1.0;
  double FMaxDeltaTime = 0.0;
  double FCurrentTime = 0.0;
  double FLastReal = 0.0;
  bool FInProgress = false;
  TSceneView* FViewer = nullptr;
  QElapsedTimer FElapsed;
  QTimer FNextFrame; // the next frame: right after a paint, or on its own when none comes
};

} // namespace zelka
