#include "SensorPlugin.h"

#include "SimErrors.h"

namespace zelka {

namespace {

template <class F>
const char* YesNo(F entry) {
  return entry ? "Y" : "N";
}

} // namespace

TSensorPlugin::TSensorPlugin(std::string_view path, std::string_view baseFolder)
    : TSimulationPlugin(path, baseFolder) {}

TSensorPlugin::~TSensorPlugin() {
  Cleanup();
  Unload();
}

void TSensorPlugin::ClearEntryPoints() {
  FInitProc = nullptr;
  FCleanupProc = nullptr;
  FAboutProc = nullptr;
  FDistToValueProc = nullptr;
}

void TSensorPlugin::BindEntryPoints() {
  FInitProc = GetEntryPointAs<TZelkaSensorInit>("Init", false);
  FCleanupProc = GetEntryPointAs<TZelkaSensorCleanup>("Cleanup", false);
  FAboutProc = GetEntryPointAs<TZelkaSensorAbout>("About", false);
  FDistToValueProc = GetEntryPointAs<TZelkaSensorDistToValue>("DistToValue", true);
}

std::string TSensorPlugin::GetEntryPointsInfo() const {
  return FormatText(" - About ........ [{}] \r\n"
                    " - Init ......... [{}] \r\n"
                    " - DistToValue .. [{}] \r\n"
                    " - Cleanup ...... [{}]",
                    YesNo(FAboutProc), YesNo(FInitProc), YesNo(FDistToValueProc), YesNo(FCleanupProc));
}

std::int32_t TSensorPlugin::Init(const std::string& params) {
  return FInitProc ? FInitProc(params.c_str()) : 0;
}

void TSensorPlugin::Cleanup() {
  if (FCleanupProc) FCleanupProc();
}

std::string TSensorPlugin::GetAbout() {
  if (!FAboutProc) return {};
  const char* text = FAboutProc();
  return text ? std::string(text) : std::string();
}

float TSensorPlugin::DistToValue(std::int32_t sensorIndex, float distance, float angle) {
  if (!FDistToValueProc) throw Error<EPlugin>(msg::EntryPointNotFound, "DistToValue");
  return FDistToValueProc(sensorIndex, distance, angle);
}

} // namespace zelka
