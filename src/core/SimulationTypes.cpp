/*
 * Gives stop reasons the wording that result rows carry, and reads default orientations from a
 * definition file, with the built-in default of the same section and key as fallback.
 */
#include "SimulationTypes.h"

#include "DefinitionFiles.h"
#include "DefinitionKeys.h"

namespace zelka {

std::string_view StopReasonText(TStopReason reason) {
  switch (reason) {
  case TStopReason::srTimeExpired: return "time expired";
  case TStopReason::srAbortedByUser: return "aborted by user";
  case TStopReason::srFatalCollision: return "fatal collision";
  case TStopReason::srUnexpectedError: return "unexpected error";
  }
  // Reached only by a value that none of the cases names.
  return "unexpected error";
}

void TSphereDefaults::LoadDefaults(const TDefinitionFile& file) {
  Orientation = static_cast<float>(file.ReadFloat("sphere.default", "orientation", DefaultReal("sphere.default", "orientation")));
}

void TBoxDefaults::LoadDefaults(const TDefinitionFile& file) {
  Orientation = static_cast<float>(file.ReadFloat("cylinder.default", "orientation", DefaultReal("cylinder.default", "orientation")));
}

} // namespace zelka
