// The core's periodic timer backed by a QTimer of the window's event loop.
#pragma once

#include "zelka/core/Timer.h"

#include <memory>

class QTimer;

namespace zelka {

class TQtTimer final : public TTimer {
public:
  TQtTimer();
  ~TQtTimer() override;

  // A factory of timers that run on the application's event loop.
  static TTimerFactory Factory();

  bool Active() const; // the backing QTimer runs

protected:
  void Restart() override;

private:
  void Tick();

  std::unique_ptr<QTimer> FTimer;
  bool* FDestroyedWhileFiring = nullptr; // set during a tick, told when the handler destroys us
};

} // namespace zelka
