// A distance sensor's law from a hit distance to a value: below the near clip the near value,
// beyond the far clip the far value, between them the sensor plugin's answer when there is a
// plugin, otherwise the lookup table when there is one, otherwise the straight line between
// the two clips' values.
#pragma once

#include "SensorPlugin.h"
#include "zelka/core/NoiseModels.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace zelka {

class TValueLaw {
public:
  // The clips and their values, the plugin (null: none), the sensor's number (which the plugin is
  // asked with), its robot's name (for the error the plugin's answer may raise) and its lookup
  // table (held by the sensor; empty: none). The line's slope and the distance limits are worked
  // out here, so the sensor sets them again only when one of them changed.
  void Set(std::int32_t nearClip, std::int32_t nearValue, std::int32_t farClip, std::int32_t farValue,
           TSensorPlugin* plugin, std::int32_t index, const std::string* owner, const TLookupTable* lookup);

  // The value of a hit at distance, offset degrees off the sensor's axis; noise gets the
  // relative noise of the lookup point it came from (0 otherwise).
  //   Throws ESensor "Invalid sensor value" when the plugin answers NaN or an infinity.
  float Value(double distance, float offset, double& noise) const {
    noise = 0.0;
    if (distance < FNearClip) return FNearValueF;
    if (distance > FFarClip) return static_cast<float>(FFarValue);
    if (FPlugin) {
      const float value = FPlugin->DistToValue(FIndex, static_cast<float>(distance), offset);
      // NaN would read as "nothing seen" and an infinity would reach the controller.
      if (!std::isfinite(value)) [[unlikely]]
        Refuse(value);
      return value;
    }
    if (FLookup) return static_cast<float>(FLookup->Evaluate(distance, noise));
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
  // Throws the error of a plugin's answer that is not finite; kept out of the sweep.
  [[noreturn, gnu::noinline, gnu::cold]] void Refuse(float value) const;

  std::int32_t FNearClip = 0, FNearValue = 0, FFarClip = 0, FFarValue = 0;
  float FNearValueF = 0.0f;
  float FSlope = 0.0f;
  std::int32_t FFarther = 0;
  double FFartherSquared = 1.0;
  TSensorPlugin* FPlugin = nullptr;
  std::int32_t FIndex = 0;
  const std::string* FOwner = nullptr;
  const TLookupTable* FLookup = nullptr; // null when the table is empty
};

} // namespace zelka
