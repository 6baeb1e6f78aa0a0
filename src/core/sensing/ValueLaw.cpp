#include "sensing/ValueLaw.h"

#include "SensorPlugin.h"
#include "SimErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelka {

void TValueLaw::Set(std::int32_t nearClip, std::int32_t nearValue, std::int32_t farClip, std::int32_t farValue,
                    TSensorPlugin* plugin, std::int32_t index, const std::string* owner, const TLookupTable* lookup) {
  FNearClip = nearClip;
  FNearValue = nearValue;
  FFarClip = farClip;
  FFarValue = farValue;
  FNearValueF = static_cast<float>(nearValue);
  // A zero divisor gives an infinity or a NaN, never a trap: with NearClip = FarClip every
  // in-range hit then reads NaN, which never beats the best value.
  FSlope = static_cast<float>(static_cast<double>(std::int64_t{nearValue} - farValue) /
                              static_cast<double>(std::int64_t{nearClip} - farClip));
  FFarther = std::max(nearClip, farClip);
  FFartherSquared = FFarther >= 0 ? (FFarther + 1.0) * (FFarther + 1.0) : std::numeric_limits<double>::infinity();
  FPlugin = plugin;
  FIndex = index;
  FOwner = owner;
  FLookup = lookup && !lookup->Empty() ? lookup : nullptr;
}

void TValueLaw::Refuse(float value) const {
  throw Error<ESensor>(msg::InvalidSensorValue, value, FIndex, *FOwner, FPlugin->GetName());
}

void TValueLaw::Range(double& low, double& high) const {
  low = std::min(FNearValue, FFarValue);
  high = std::max(FNearValue, FFarValue);
  if (FLookup) {
    low = std::min(low, FLookup->MinValue());
    high = std::max(high, FLookup->MaxValue());
  }
}

} // namespace zelka
