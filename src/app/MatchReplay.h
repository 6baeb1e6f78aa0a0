// Replaying one match of a batch exactly as the headless runner plays it, at any step: the
// match is begun anew (run, match, parameter line, the process seed already set) and played in
// whole steps of MaxDeltaTime up to the step asked for. A survey plays it once to its end to
// learn its length, the steps of its collisions and its result text.
#pragma once

#include <glm/glm.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelka {

class TSimulation;

struct TReplayTarget {
  std::string Params; // the run's parameter line
  int Run = 1;
  int Match = 1;
};

class TMatchReplay {
public:
  explicit TMatchReplay(TSimulation& simulation) : FSimulation(simulation) {}

  // Chooses the match and surveys it (the simulation is left at the match's start). Errors of
  // the match's start propagate.
  void SetTarget(const TReplayTarget& target);
  const TReplayTarget& Target() const { return FTarget; }

  // Shows step `step` (0: the match's start; held to 0 .. EndStep): played on from the present
  // step, or from the match's start when it lies behind.
  void Seek(int step);
  int Position() const { return FPosition; }
  // The step being played (one beyond Position while a step runs): where a console line
  // written now belongs.
  int CurrentStep() const { return FPosition + (FStepping ? 1 : 0); }
  // The survey is playing the match (from its start to its end, once).
  bool Surveying() const { return FSurveying; }
  // Simulated seconds at a step, on the simulation clock's ticks.
  double TimeAt(int step) const;

  // What the survey found: the step at which the match ended, the steps at which the robot
  // made a new contact, and the match's result text.
  int EndStep() const { return FEndStep; }
  const std::vector<int>& CollisionSteps() const { return FCollisionSteps; }
  const std::string& ResultText() const { return FResultText; }

  // The robot's place (scene coordinates) at every step up to the present one.
  const std::vector<glm::vec3>& Path() const { return FPath; }

private:
  void Begin();
  void StepOnce();
  TSimulation& FSimulation;
  TReplayTarget FTarget;
  int FPosition = 0;
  int FEndStep = 0;
  std::int64_t FStepTicks = 0;
  std::vector<int> FCollisionSteps;
  std::string FResultText;
  std::vector<glm::vec3> FPath;
  bool FStepping = false;
  bool FSurveying = false;
};

} // namespace zelka
