// The timeline under the 3D view while a match is replayed: a slider over the match's steps
// with marks at the robot's collisions (red) and at the match's end (black), buttons for one
// step back or forward and for playing, and the simulated time of the step shown.
#pragma once

#include <QSlider>
#include <QWidget>

#include <vector>

class QLabel;
class QToolButton;

namespace zelka {

// A horizontal slider that marks steps on its groove.
class TMarkedSlider : public QSlider {
  Q_OBJECT

public:
  explicit TMarkedSlider(QWidget* parent = nullptr);
  void SetMarks(std::vector<int> collisions, int end);
  const std::vector<int>& CollisionMarks() const { return FCollisions; }
  int EndMark() const { return FEnd; }
  // Where a step's mark is drawn, in the slider's pixels from its left edge.
  int MarkX(int step) const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::vector<int> FCollisions;
  int FEnd = -1;
};

class TTimeline : public QWidget {
  Q_OBJECT

public:
  explicit TTimeline(QWidget* parent = nullptr);

  // A match of endStep steps of stepTime seconds, with its collision steps.
  void SetMatch(int endStep, double stepTime, std::vector<int> collisions);
  // Shows a step (moves the slider without asking for it again).
  void ShowStep(int step);
  void SetPlaying(bool playing);
  // The verdict on the replayed result, shown at the right.
  void SetVerdict(const QString& text, bool good);

  TMarkedSlider* Slider() const { return FSlider; }
  QToolButton* BackButton() const { return FBack; }
  QToolButton* ForwardButton() const { return FForward; }
  QToolButton* PlayButton() const { return FPlay; }
  QLabel* TimeLabel() const { return FTime; }
  QLabel* VerdictLabel() const { return FVerdict; }

signals:
  // The user asks for a step (slider dragged or clicked, a step button).
  void SeekRequested(int step);
  void PlayToggled();

private:
  TMarkedSlider* FSlider = nullptr;
  QToolButton* FBack = nullptr;
  QToolButton* FForward = nullptr;
  QToolButton* FPlay = nullptr;
  QLabel* FTime = nullptr;
  QLabel* FVerdict = nullptr;
  double FStepTime = 0.0;
  int FEndStep = 0;
};

} // namespace zelka
