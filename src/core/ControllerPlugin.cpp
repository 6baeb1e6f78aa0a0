/*
 * Calls a controller library through C function pointers. Binding looks up each export, leaves the
 * pointer null where there is none, and prepares a text that describes the call. Each call method
 * tests its pointer first, then holds a TPluginCallScope with the matching text while the
 * library's code runs. A missing entry point makes the call do nothing or return a neutral value,
 * except for Progress and Step, which raise an error.
 */
#include "ControllerPlugin.h"

#include "SimErrors.h"

namespace zelka {

namespace {

template <class F>
const char* YesNo(F entry) {
  return entry ? "Y" : "N";
}

// A null from the library becomes an empty text, as std::string must not be built from null. The
// copy also frees the caller from the lifetime of the library's buffer.
std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

} // namespace

TControllerPlugin::TControllerPlugin(std::string_view path, std::string_view baseFolder)
    : TSimulationPlugin(path, baseFolder) {}

// Cleanup runs library code, so it has to come before Unload. Virtual calls made from here still
// reach this class's overrides; from the base destructor they no longer would.
TControllerPlugin::~TControllerPlugin() {
  Cleanup();
  Unload();
}

// Null is what the call methods take for "not there". FCalls may stay filled, since its texts are
// used just behind a non-null pointer.
void TControllerPlugin::ClearEntryPoints() {
  FInitProc = nullptr;
  FCleanupProc = nullptr;
  FAboutProc = nullptr;
  FStartMatchProc = nullptr;
  FProgressProc = nullptr;
  FCollisionProc = nullptr;
  FGetRunResultProc = nullptr;
  FMatchEndedProc = nullptr;
  FStepProc = nullptr;
}

void TControllerPlugin::BindEntryPoints() {
  FInitProc = GetEntryPointAs<TZelkaControllerInit>("Init", false);
  FCleanupProc = GetEntryPointAs<TZelkaControllerCleanup>("Cleanup", false);
  FAboutProc = GetEntryPointAs<TZelkaControllerAbout>("About", false);
  // Either decision call will do; without both the error names Progress, the older one.
  FProgressProc = GetEntryPointAs<TZelkaControllerProgress>("Progress", false);
  FStepProc = GetEntryPointAs<TZelkaControllerStep>("Step", false);
  // Called for its error alone: Progress is known to be absent here.
  if (!FProgressProc && !FStepProc) GetEntryPoint("Progress", true);
  FCollisionProc = GetEntryPointAs<TZelkaControllerCollision>("Collision", false);
  FGetRunResultProc = GetEntryPointAs<TZelkaControllerGetRunResult>("GetRunResult", false);
  FStartMatchProc = GetEntryPointAs<TZelkaControllerStartMatch>("StartMatch", false);
  FMatchEndedProc = GetEntryPointAs<TZelkaControllerMatchEnded>("MatchEnded", false);
  // Older controllers export the same function as GetResult.
  const bool runResult = FGetRunResultProc != nullptr;
  // The name found first is noted in runResult before this fallback, so that the call text names
  // the export really called.
  if (!FGetRunResultProc) FGetRunResultProc = GetEntryPointAs<TZelkaControllerGetRunResult>("GetResult", false);
  constexpr std::string_view Kind = "Controller plugin";
  // The order must follow the TCall enumeration, whose values index this array: cInit is 0 and
  // cStep is 8.
  FCalls = {CallText(Kind, "Init"),        CallText(Kind, "Cleanup"),
            CallText(Kind, "About"),       CallText(Kind, "StartMatch"),
            CallText(Kind, "Progress"),    CallText(Kind, "Collision"),
            CallText(Kind, runResult ? "GetRunResult" : "GetResult"), CallText(Kind, "MatchEnded"),
            CallText(Kind, "Step")};
}

std::string TControllerPlugin::GetEntryPointsInfo() const {
  return FormatText(" - About ........ [{}]\r\n"
                    " - Init ......... [{}]\r\n"
                    " - Progress ..... [{}]\r\n"
                    " - Cleanup ...... [{}]\r\n"
                    " - Collision .... [{}]\r\n"
                    " - GetRunResult . [{}]\r\n"
                    " - StartMatch ... [{}]\r\n"
                    " - MatchEnded ... [{}]",
                    YesNo(FAboutProc), YesNo(FInitProc), YesNo(FProgressProc), YesNo(FCleanupProc),
                    YesNo(FCollisionProc), YesNo(FGetRunResultProc), YesNo(FStartMatchProc),
                    YesNo(FMatchEndedProc)) +
         // The Step line only for libraries that have it: the listing of the others stays as it was.
         (FStepProc ? std::string("\r\n - Step ......... [Y]") : std::string());
}

std::int32_t TControllerPlugin::Init(const std::string& params) {
  if (!FInitProc) return 0;
  // The scope lives until the library has returned, so its text covers the whole call.
  const TPluginCallScope call(FCalls[cInit]);
  return FInitProc(params.c_str());
}

void TControllerPlugin::Cleanup() {
  if (!FCleanupProc) return;
  const TPluginCallScope call(FCalls[cCleanup]);
  FCleanupProc();
}

std::string TControllerPlugin::GetAbout() {
  if (!FAboutProc) return {};
  const TPluginCallScope call(FCalls[cAbout]);
  // The text is read while the scope is still open, because reading the library's pointer can
  // fault too.
  return TextOf(FAboutProc());
}

void TControllerPlugin::Progress(std::int32_t sensorCount, const float* values, const float* position, float heading,
                                 float* orders) {
  if (!FProgressProc) throw Error<EPlugin>(msg::EntryPointNotFound, "Progress");
  const TPluginCallScope call(FCalls[cProgress]);
  // A count of 300 would arrive as 44 (300 - 256).
  FProgressProc(sensorCount & 0xFF, values, position, heading, orders);
}

void TControllerPlugin::Step(const ZelkaStepInput& in, float* orders) {
  if (!FStepProc) throw Error<EPlugin>(msg::EntryPointNotFound, "Step");
  const TPluginCallScope call(FCalls[cStep]);
  FStepProc(&in, orders);
}

void TControllerPlugin::Collision(const std::string& typeName, bool harmless, bool& stopRequested) {
  if (!FCollisionProc) return;
  const TPluginCallScope call(FCalls[cCollision]);
  if (FCollisionProc(typeName.c_str(), harmless ? 1 : 0) != 0) stopRequested = true;
}

std::string TControllerPlugin::GetRunResult() {
  if (!FGetRunResultProc) return {};
  const TPluginCallScope call(FCalls[cGetRunResult]);
  return TextOf(FGetRunResultProc());
}

void TControllerPlugin::StartMatch(std::int32_t runIndex, std::int32_t matchIndex, const std::string& matchText) {
  if (!FStartMatchProc) return;
  const TPluginCallScope call(FCalls[cStartMatch]);
  FStartMatchProc(runIndex, matchIndex, matchText.c_str());
}

void TControllerPlugin::MatchEnded(std::int32_t coverageCount, bool lastRun, bool lastMatch) {
  if (!FMatchEndedProc) return;
  const TPluginCallScope call(FCalls[cMatchEnded]);
  // The last-run flag goes before the last-match flag; both are bool to the compiler, which would
  // not notice a swap.
  FMatchEndedProc(coverageCount, static_cast<unsigned char>(lastRun), static_cast<unsigned char>(lastMatch));
}

} // namespace zelka
