/*
 * Seeding and drawing for the random generator: each reseed derives the engine's whole state from
 * one base seed and the given indices, so a match or layout replays without the ones before it.
 */
#include "Random.h"

#include <charconv>

namespace zelka {

double TRandomGenerator::Random() {
  // 53 random bits scaled into [0, 1): never returns 1.
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

// Without a fixed seed the base is still constant within the process.
std::uint64_t TRandomGenerator::ProcessSeed() const {
  return FFixedSeed ? *FFixedSeed : ProcessEntropySeed();
}

void TRandomGenerator::ReseedForMatch(int runIndex, int matchIndex) {
  const std::uint64_t seed = ProcessSeed();
  // seed_seq keeps 32 bits of each word, hence the split seed.
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(runIndex), static_cast<std::uint32_t>(matchIndex)};
  FEngine.seed(seq);
}

void TRandomGenerator::ReseedForLayout(int layout) {
  const std::uint64_t seed = ProcessSeed();
  // Three words, where a match's seed has four.
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(layout)};
  FEngine.seed(seq);
}

std::uint64_t EntropySeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Drawn at the first call, then kept.
std::uint64_t ProcessEntropySeed() {
  static const std::uint64_t seed = EntropySeed();
  return seed;
}

std::optional<std::uint64_t> ParseSeed(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // Refuses signs, blanks, trailing text such as "12x" and values beyond 64 bits.
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

} // namespace zelka
