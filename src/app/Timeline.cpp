/*
 * Lets the user pick a step of a match and shows which step is current. Slider and buttons only
 * emit SeekRequested or PlayToggled; the owner does the work and answers with ShowStep or
 * SetPlaying. ShowStep and SetMatch move the slider with its signals blocked, so an answer never
 * comes back as a new request. SetMatch has to come before ShowStep, since it supplies the range
 * and the step time used for the label.
 */
#include "Timeline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

namespace zelka {

TMarkedSlider::TMarkedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("sldTimeline"));
  // Reports values during a drag, so seeks follow the handle instead of waiting for its release.
  setTracking(true);
  setPageStep(200);
}

// A negative end draws no end mark.
void TMarkedSlider::SetMarks(std::vector<int> collisions, int end) {
  FCollisions = std::move(collisions);
  FEnd = end;
  update();
}

int TMarkedSlider::MarkX(int step) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // The handle's centre travels from half a handle inside the groove's left end to its right end.
  const int span = groove.width() - handle.width();
  // With a groove from 0, 210 wide, a handle of 10 and a range of 0 to 100, step 50 lands at 0 + 5
  // + 100 = 105, the handle's centre at that step.
  return groove.left() + handle.width() / 2 +
         QStyle::sliderPositionFromValue(minimum(), maximum(), step, std::max(span, 0));
}

void TMarkedSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  QPainter painter(this);
  const int top = 1, bottom = height() - 2;
  painter.setPen(QPen(QColor(220, 0, 0), 2));
  for (int step : FCollisions) painter.drawLine(MarkX(step), top, MarkX(step), bottom);
  // Drawn last, so the end mark covers a collision at the same step.
  if (FEnd >= 0) {
    painter.setPen(QPen(Qt::black, 3));
    painter.drawLine(MarkX(FEnd), top, MarkX(FEnd), bottom);
  }
}

TTimeline::TTimeline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Timeline"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(4);
  auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(tip);
    // Holding a step button keeps stepping. Play turns this off below, or holding it would toggle
    // again and again.
    b->setAutoRepeat(true);
    return b;
  };
  FPlay = button("btnTimelinePlay", QStringLiteral("Play"), QStringLiteral("Play or pause the replayed match"));
  FPlay->setAutoRepeat(false);
  FBack = button("btnStepBack", QStringLiteral("\u25c0"), QStringLiteral("One step back"));
  FForward = button("btnStepForward", QStringLiteral("\u25b6"), QStringLiteral("One step forward"));
  FSlider = new TMarkedSlider(this);
  FTime = new QLabel(this);
  FTime->setObjectName(QStringLiteral("lblTimelineTime"));
  // Reserves room for a long text, so the slider does not change width as the digits change.
  FTime->setMinimumWidth(FTime->fontMetrics().horizontalAdvance(QStringLiteral("000.000 / 000.000 s")));
  FVerdict = new QLabel(this);
  FVerdict->setObjectName(QStringLiteral("lblReplayVerdict"));
  row->addWidget(FPlay);
  row->addWidget(FBack);
  row->addWidget(FSlider, 1);
  row->addWidget(FForward);
  row->addWidget(FTime);
  row->addWidget(FVerdict);
  connect(FSlider, &QSlider::valueChanged, this, [this](int step) { emit SeekRequested(step); });
  // The slider itself is not moved here, and the step is not bounded: at step 0 this asks for -1.
  connect(FBack, &QToolButton::clicked, this, [this] { emit SeekRequested(FSlider->value() - 1); });
  connect(FForward, &QToolButton::clicked, this, [this] { emit SeekRequested(FSlider->value() + 1); });
  connect(FPlay, &QToolButton::clicked, this, [this] { emit PlayToggled(); });
}

void TTimeline::SetMatch(int endStep, double stepTime, std::vector<int> collisions) {
  FEndStep = endStep;
  FStepTime = stepTime;
  {
    // A shorter match can clamp the old value, say from 900 to 500, which would otherwise emit a
    // seek.
    const QSignalBlocker quiet(FSlider);
    FSlider->setRange(0, endStep);
  }
  FSlider->SetMarks(std::move(collisions), endStep);
  ShowStep(0);
}

void TTimeline::ShowStep(int step) {
  {
    const QSignalBlocker quiet(FSlider);
    FSlider->setValue(step);
  }
  // Step 1500 of 5000 at 0.002 s reads "3.000 / 10.000 s".
  FTime->setText(QStringLiteral("%1 / %2 s").arg(step * FStepTime, 0, 'f', 3).arg(FEndStep * FStepTime, 0, 'f', 3));
}

// The text names what the next click does, not the present state.
void TTimeline::SetPlaying(bool playing) { FPlay->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play")); }

void TTimeline::SetVerdict(const QString& text, bool good) {
  FVerdict->setText(text);
  FVerdict->setStyleSheet(good ? QStringLiteral("QLabel { color: #006000; font-weight: bold; }")
                               : QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
}

} // namespace zelka
