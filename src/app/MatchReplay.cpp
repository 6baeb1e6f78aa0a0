/*
 * Plays a match forward step by step and reaches an earlier point by starting it again. SetTarget
 * must come before Seek: it plays the match once to its end, stores the end step, the contact
 * steps and the result, then rewinds through Begin. StepOnce advances position and path together,
 * so the path holds one point more than the steps played.
 */
#include "MatchReplay.h"

#include "zelka/core/Clock.h"
#include "zelka/core/Robots.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"

#include <algorithm>

namespace zelka {

void TMatchReplay::Begin() {
  TSimulation& s = FSimulation;
  if (s.Running()) s.Stop(TStopReason::srAbortedByUser);
  s.SetParams(FTarget.Params);
  // As a run played alone starts in the whole batch (see the runner's StartRun).
  if (FTarget.Run > 1) {
    s.Robot().EnsureSample();
    s.Opponent().EnsureSample();
  }
  s.StartSingleMatch(FTarget.Run, FTarget.Match);
  FPosition = 0;
  FStepTicks = TSimulationClock::ToTicks(s.MaxDeltaTime());
  FPath.assign(1, s.Robot().GLObject().AbsolutePosition());
}

double TMatchReplay::TimeAt(int step) const {
  // Multiplies in whole ticks and divides once, so no rounding error builds up over the steps.
  return static_cast<double>(FStepTicks * step) / TSimulationClock::TicksPerSecond;
}

void TMatchReplay::StepOnce() {
  FStepping = true;
  try {
    FSimulation.Step();
  } catch (...) {
    // Cleared on failure too, or CurrentStep would stay one too high.
    FStepping = false;
    throw;
  }
  FStepping = false;
  ++FPosition;
  FPath.push_back(FSimulation.Robot().GLObject().AbsolutePosition());
}

void TMatchReplay::SetTarget(const TReplayTarget& target) {
  FTarget = target;
  FCollisionSteps.clear();
  // The survey: the whole match once, noting each new contact.
  struct TSurvey {
    bool& Flag;
    explicit TSurvey(bool& flag) : Flag(flag) { Flag = true; }
    ~TSurvey() { Flag = false; }
  };
  {
    // The guard resets the flag even when Begin or a step throws.
    const TSurvey survey(FSurveying);
    FPosition = 0;
    Begin();
    int contacts = FSimulation.CollisionCount();
    while (FSimulation.Running()) {
      StepOnce();
      if (FSimulation.CollisionCount() != contacts) {
        contacts = FSimulation.CollisionCount();
        FCollisionSteps.push_back(FPosition);
      }
    }
  }
  FEndStep = FPosition;
  FResultText = FSimulation.ResultText();
  Begin();
}

void TMatchReplay::Seek(int step) {
  step = std::clamp(step, 0, FEndStep);
  // Only going back restarts: from step 50, seeking 80 plays 30 steps, seeking 20 plays 20 from
  // the start.
  if (step < FPosition) Begin();
  while (FPosition < step && FSimulation.Running()) StepOnce();
}

} // namespace zelka
