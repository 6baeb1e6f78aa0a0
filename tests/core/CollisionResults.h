// The Collision results of the recording test controller (it returns ZELKA_COLLISION_RESULT),
// for the plugin and for the controller that calls it: any result but 0 asks for the stop, and
// 0 leaves the engine's own request as it was.
#pragma once

namespace zelka::testing_support {

struct TCollisionResultCase {
  const char* Result;
  bool Preset;   // the stop request before the call
  bool Expected; // after it
};

inline constexpr TCollisionResultCase CollisionResultCases[] = {
    {"0", false, false}, {"0", true, true}, {"1", false, true}, {"2", false, true}, {"-1", false, true},
};

} // namespace zelka::testing_support
