#include "Random.h"

#include "Clock.h"

#include <charconv>
#include <cmath>

namespace zelka {

double TRandomGenerator::Random() {
  // 53 random bits scaled into [0, 1): never returns 1.
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

void TRandomGenerator::Randomize() {
  FEngine.seed(static_cast<std::uint64_t>(std::llround(Now() * MSecsPerDay)));
}

void TRandomGenerator::ReseedForMatch(int runIndex, int matchIndex) {
  if (!FFixedSeed) {
    Randomize();
    return;
  }
  std::seed_seq seq{static_cast<std::uint32_t>(*FFixedSeed), static_cast<std::uint32_t>(*FFixedSeed >> 32),
                    static_cast<std::uint32_t>(runIndex), static_cast<std::uint32_t>(matchIndex)};
  FEngine.seed(seq);
}

TRandomGenerator& RandomGenerator() {
  static TRandomGenerator generator;
  return generator;
}

std::optional<std::uint64_t> ParseSeed(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

} // namespace zelka
