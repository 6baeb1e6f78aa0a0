// The controller plugin: a user library that decides a robot's motor orders. Binds the
// library's entry points and calls them with the C signatures of zelka/controller.h.
#pragma once

#include "zelka/core/PluginsBase.h"

#include <zelka/controller.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelka {

class TControllerPlugin : public TSimulationPlugin {
public:
  explicit TControllerPlugin(std::string_view path, std::string_view baseFolder = {});
  // Calls the plugin's Cleanup when bound, then releases the library.
  ~TControllerPlugin() override;

  // Which entry points were found, one line each ("Y" or "N").
  std::string GetEntryPointsInfo() const override;

  // Each call tests its entry point first; a missing optional one acts as documented.
  std::int32_t Init(const std::string& params);                                 // missing: 0
  void Cleanup();                                                               // missing: nothing
  std::string GetAbout();                                                       // missing: ""
  // Progress (or Step) is mandatory, but a library whose binding failed stays loaded without
  // it: calling it then raises "Entry point not found : Progress" instead of jumping nowhere.
  // The sensor count reaches the plugin as its low 8 bits.
  void Progress(std::int32_t sensorCount, const float* values, const float* position, float heading,
                float* orders);
  // A non-zero result sets stopRequested; zero (or no entry point) leaves it as it was.
  void Collision(const std::string& typeName, bool harmless, bool& stopRequested);
  // The richer call, used in place of Progress when the library exports it.
  void Step(const ZelkaStepInput& in, float* orders);
  bool HasStep() const { return FStepProc != nullptr; }
  std::string GetRunResult();                                                   // missing: ""
  void StartMatch(std::int32_t runIndex, std::int32_t matchIndex, const std::string& matchText);
  void MatchEnded(std::int32_t coverageCount, bool lastRun, bool lastMatch);

  bool HasCollision() const { return FCollisionProc != nullptr; }

protected:
  void ClearEntryPoints() override;
  void BindEntryPoints() override;

private:
  TZelkaControllerInit FInitProc = nullptr;
  TZelkaControllerCleanup FCleanupProc = nullptr;
  TZelkaControllerAbout FAboutProc = nullptr;
  TZelkaControllerStartMatch FStartMatchProc = nullptr;
  TZelkaControllerProgress FProgressProc = nullptr;
  TZelkaControllerCollision FCollisionProc = nullptr;
  TZelkaControllerGetRunResult FGetRunResultProc = nullptr; // GetRunResult, else GetResult
  TZelkaControllerMatchEnded FMatchEndedProc = nullptr;
  TZelkaControllerStep FStepProc = nullptr;
  // What a fault handler tells of each call, made when bound.
  enum TCall : std::uint8_t {
    cInit, cCleanup, cAbout, cStartMatch, cProgress, cCollision, cGetRunResult, cMatchEnded, cStep
  };
  std::array<TPluginCallText, 9> FCalls;
};

} // namespace zelka
