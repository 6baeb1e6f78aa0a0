#include "sensing/ValueLaw.h"

#include "SensorPlugin.h"
#include "SimErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelka {

void TValueLaw::Recompute(std::int32_t nearClip, std::int32_t nearValue, std::int32_t farClip, std::int32_t farValue) {
  FNearClip = nearClip;
  FNearValue = nearValue;
  FFarClip = farClip;
  FFarValue = farValue;
  FValid = true;
  FNearValueF = static_cast<float>(nearValue);
  // A zero divisor gives an infinity or a NaN, never a trap: with NearClip = FarClip every
  // in-range hit then reads NaN, which never beats the best value.
  FSlope = static_cast<float>(static_cast<double>(std::int64_t{nearValue} - farValue) /
                              static_cast<double>(std::int64_t{nearClip} - farClip));
  FFarther = std::max(nearClip, farClip);
  FFartherSquared = FFarther >= 0 ? (FFarther + 1.0) * (FFarther + 1.0) : std::numeric_limits<double>::infinity();
}

float TValueLaw::PluginValue(double distance, float offset) const {
  TSensorPlugin& plugin = **FPlugin;
  const float value = plugin.DistToValue(*FIndex, static_cast<float>(distance), offset);
  // NaN would read as "nothing seen" and an infinity would reach the controller.
  if (!std::isfinite(value)) throw Error<ESensor>(msg::InvalidSensorValue, value, *FIndex, *FOwner, plugin.GetName());
  return value;
}

void TValueLaw::Range(double& low, double& high) const {
  low = std::min(FNearValue, FFarValue);
  high = std::max(FNearValue, FFarValue);
  if (!FLookup->Empty()) {
    low = std::min(low, FLookup->MinValue());
    high = std::max(high, FLookup->MaxValue());
  }
}

} // namespace zelka
