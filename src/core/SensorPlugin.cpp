/*
 * Binds a sensor library's entry points to typed function pointers and forwards calls to them.
 * BindEntryPoints prepares a text for each call and looks up the pointers; the wrappers then test
 * their pointer, open a TPluginCallScope with that text and call into the library. A missing Init,
 * Cleanup or About yields a neutral result, whereas a missing DistToValue throws.
 */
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
  // Cleanup runs code inside the library, so it has to come before Unload.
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
  constexpr std::string_view Kind = "Sensor plugin";
  // The texts stand in the order of TCall, whose values index FCalls; a new entry point needs the
  // same place in both.
  FCalls = {CallText(Kind, "Init"), CallText(Kind, "Cleanup"), CallText(Kind, "About"), CallText(Kind, "DistToValue")};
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
  if (!FInitProc) return 0;
  const TPluginCallScope call(FCalls[cInit]);
  return FInitProc(params.c_str());
}

void TSensorPlugin::Cleanup() {
  if (!FCleanupProc) return;
  const TPluginCallScope call(FCalls[cCleanup]);
  FCleanupProc();
}

std::string TSensorPlugin::GetAbout() {
  if (!FAboutProc) return {};
  const TPluginCallScope call(FCalls[cAbout]);
  const char* text = FAboutProc();
  // A null text becomes an empty string, since std::string must not be built from null.
  return text ? std::string(text) : std::string();
}

float TSensorPlugin::DistToValue(std::int32_t sensorIndex, float distance, float angle) {
  if (!FDistToValueProc) throw Error<EPlugin>(msg::EntryPointNotFound, "DistToValue");
  const TPluginCallScope call(FCalls[cDistToValue]);
  return FDistToValueProc(sensorIndex, distance, angle);
}

} // namespace zelka
