#include "QtTimer.h"

#include <QTimer>

namespace zelka {

TQtTimer::TQtTimer() : FTimer(std::make_unique<QTimer>()) {
  FTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
}

TQtTimer::~TQtTimer() {
  // A handler may destroy its own timer while the QTimer is still emitting: let Qt delete it
  // once the emission has returned.
  if (FDestroyedWhileFiring) {
    *FDestroyedWhileFiring = true;
    FTimer->stop();
    FTimer->disconnect();
    FTimer.release()->deleteLater();
  }
}

TTimerFactory TQtTimer::Factory() {
  return [] { return std::unique_ptr<TTimer>(std::make_unique<TQtTimer>()); };
}

bool TQtTimer::Active() const { return FTimer->isActive(); }

void TQtTimer::Restart() {
  if (Enabled() && Interval() > 0)
    FTimer->start(Interval());
  else
    FTimer->stop();
}

void TQtTimer::Tick() {
  bool destroyed = false;
  FDestroyedWhileFiring = &destroyed;
  Fire();
  if (!destroyed) FDestroyedWhileFiring = nullptr;
}

} // namespace zelka
