#include "ControllerPlugin.h"

#include "SimErrors.h"

namespace zelka {

namespace {

template <class F>
const char* YesNo(F entry) {
  return entry ? "Y" : "N";
}

std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

} // namespace

TControllerPlugin::TControllerPlugin(std::string_view path, std::string_view baseFolder)
    : TSimulationPlugin(path, baseFolder) {}

TControllerPlugin::~TControllerPlugin() {
  Cleanup();
  Unload();
}

void TControllerPlugin::ClearEntryPoints() {
  FInitProc = nullptr;
  FCleanupProc = nullptr;
  FAboutProc = nullptr;
  FStartMatchProc = nullptr;
  FProgressProc = nullptr;
  FCollisionProc = nullptr;
  FGetRunResultProc = nullptr;
  FMatchEndedProc = nullptr;
}

void TControllerPlugin::BindEntryPoints() {
  FInitProc = GetEntryPointAs<TZelkaControllerInit>("Init", false);
  FCleanupProc = GetEntryPointAs<TZelkaControllerCleanup>("Cleanup", false);
  FAboutProc = GetEntryPointAs<TZelkaControllerAbout>("About", false);
  FProgressProc = GetEntryPointAs<TZelkaControllerProgress>("Progress", true);
  FCollisionProc = GetEntryPointAs<TZelkaControllerCollision>("Collision", false);
  FGetRunResultProc = GetEntryPointAs<TZelkaControllerGetRunResult>("GetRunResult", false);
  FStartMatchProc = GetEntryPointAs<TZelkaControllerStartMatch>("StartMatch", false);
  FMatchEndedProc = GetEntryPointAs<TZelkaControllerMatchEnded>("MatchEnded", false);
  // Older controllers export the same function as GetResult.
  if (!FGetRunResultProc) FGetRunResultProc = GetEntryPointAs<TZelkaControllerGetRunResult>("GetResult", false);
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
                    YesNo(FMatchEndedProc));
}

std::int32_t TControllerPlugin::Init(const std::string& params) {
  return FInitProc ? FInitProc(params.c_str()) : 0;
}

void TControllerPlugin::Cleanup() {
  if (FCleanupProc) FCleanupProc();
}

std::string TControllerPlugin::GetAbout() { return FAboutProc ? TextOf(FAboutProc()) : std::string(); }

void TControllerPlugin::Progress(std::int32_t sensorCount, const float* values, const float* position, float heading,
                                 float* orders) {
  if (!FProgressProc) throw Error<EPlugin>(msg::EntryPointNotFound, "Progress");
  FProgressProc(sensorCount & 0xFF, values, position, heading, orders);
}

void TControllerPlugin::Collision(const std::string& typeName, bool harmless, bool& stopRequested) {
  if (!FCollisionProc) return;
  if (FCollisionProc(typeName.c_str(), harmless ? 1 : 0) != 0) stopRequested = true;
}

std::string TControllerPlugin::GetRunResult() {
  return FGetRunResultProc ? TextOf(FGetRunResultProc()) : std::string();
}

void TControllerPlugin::StartMatch(std::int32_t runIndex, std::int32_t matchIndex, const std::string& matchText) {
  if (FStartMatchProc) FStartMatchProc(runIndex, matchIndex, matchText.c_str());
}

void TControllerPlugin::MatchEnded(std::int32_t coverageCount, bool lastRun, bool lastMatch) {
  if (FMatchEndedProc)
    FMatchEndedProc(coverageCount, static_cast<unsigned char>(lastRun), static_cast<unsigned char>(lastMatch));
}

} // namespace zelka
