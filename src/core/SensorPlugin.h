// The sensor plugin: a user library that turns a measured distance into the value a real
// sensor would report. Binds the entry points of zelka/sensor.h and calls them.
#pragma once

#include "zelka/core/PluginsBase.h"

#include <zelka/sensor.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelka {

class TSensorPlugin : public TSimulationPlugin {
public:
  explicit TSensorPlugin(std::string_view path, std::string_view baseFolder = {});
  // Calls the plugin's Cleanup when bound, then releases the library.
  ~TSensorPlugin() override;

  // Which entry points were found, one line each ("Y" or "N").
  std::string GetEntryPointsInfo() const override;

  std::int32_t Init(const std::string& params); // missing: 0
  void Cleanup();                               // missing: nothing
  std::string GetAbout();                       // missing: ""
  // Mandatory; on a library whose binding failed it raises "Entry point not found :
  // DistToValue" rather than calling nowhere.
  float DistToValue(std::int32_t sensorIndex, float distance, float angle);

protected:
  void ClearEntryPoints() override;
  void BindEntryPoints() override;

private:
  TZelkaSensorInit FInitProc = nullptr;
  TZelkaSensorCleanup FCleanupProc = nullptr;
  TZelkaSensorAbout FAboutProc = nullptr;
  TZelkaSensorDistToValue FDistToValueProc = nullptr;
  // What a fault handler tells of each call, made when bound.
  enum TCall : std::uint8_t { cInit, cCleanup, cAbout, cDistToValue };
  std::array<TPluginCallText, 4> FCalls;
};

} // namespace zelka
