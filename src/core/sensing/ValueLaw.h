// A distance sensor's law from a hit distance to a value: below the near clip the near value,
// beyond the far clip the far value, between them the sensor plugin's answer when there is a
// plugin, otherwise the lookup table when there is one, otherwise the straight line between
// the two clips' values.
#pragma once

#include "zelka/core/NoiseModels.h"

#include <cstdint>
#include <string>

namespace zelka {

class TSensorPlugin;

class TValueLaw {
public:
  // The clips and their values; the line's slope and the distance limits are worked out again
  // only when one of them changes.
  void SetClips(std::int32_t nearClip, std::int32_t nearValue, std::int32_t farClip, std::int32_t farValue) {
    if (nearClip == FNearClip && nearValue == FNearValue && farClip == FFarClip && farValue == FFarValue && FValid)
      return;
    Recompute(nearClip, nearValue, farClip, farValue);
  }
  // Where the sensor keeps its plugin (null: none), its number (which the plugin is asked with),
  // its robot's name (for the error the plugin's answer may raise) and its lookup table (empty:
  // none): read at each hit, so that they may change between measurements.
  void Bind(TSensorPlugin* const* plugin, const std::int32_t* index, const std::string* owner,
            const TLookupTable* lookup) {
    FPlugin = plugin;
    FIndex = index;
    FOwner = owner;
    FLookup = lookup;
  }

  // The value of a hit at distance, offset degrees off the sensor's axis; noise gets the
  // relative noise of the lookup point it came from (0 otherwise).
  //   Throws ESensor "Invalid sensor value" when the plugin answers NaN or an infinity.
  float Value(double distance, float offset, double& noise) const {
    noise = 0.0;
    if (distance < FNearClip) return FNearValueF;
    if (distance > FFarClip) return static_cast<float>(FFarValue);
    if (*FPlugin) return PluginValue(distance, offset);
    if (!FLookup->Empty()) return static_cast<float>(FLookup->Evaluate(distance, noise));
    return static_cast<float>((distance - FFarClip) * FSlope + FFarValue);
  }

  float NearValue() const { return FNearValueF; }
  float FarValue() const { return static_cast<float>(FFarValue); }
  // The farther clip: a hit beyond it reads the far value, which never beats a reading.
  std::int32_t Farther() const { return FFarther; }
  // The square of one more than the farther clip: a squared distance above it is surely beyond
  // the clip once its correctly rounded square root is taken, so the root can be spared.
  double FartherSquared() const { return FFartherSquared; }
  // The least and the greatest value the sensor can read (the bounds of its noise).
  void Range(double& low, double& high) const;

private:
  void Recompute(std::int32_t nearClip, std::int32_t nearValue, std::int32_t farClip, std::int32_t farValue);
  // Kept out of line: the sweep that calls it stays small.
  [[gnu::noinline]] float PluginValue(double distance, float offset) const;

  std::int32_t FNearClip = 0, FNearValue = 0, FFarClip = 0, FFarValue = 0;
  bool FValid = false;
  float FNearValueF = 0.0f;
  float FSlope = 0.0f;
  std::int32_t FFarther = 0;
  double FFartherSquared = 1.0;
  TSensorPlugin* const* FPlugin = nullptr;
  const std::int32_t* FIndex = nullptr;
  const std::string* FOwner = nullptr;
  const TLookupTable* FLookup = nullptr;
};

} // namespace zelka
