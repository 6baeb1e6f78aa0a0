// The one process-wide uniform random generator. It serves the start poses and the random
// obstacle placement; the engine re-seeds it at each match start.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace zelka {

class TRandomGenerator {
public:
  // A uniform draw in [0, 1).
  double Random();
  void Seed(std::uint64_t seed) { FEngine.seed(seed); }
  // Seeds from the wall clock.
  void Randomize();

  // A fixed seed makes a whole simulation reproducible: match starts then re-seed from it,
  // the run index and the match index instead of the clock.
  void SetFixedSeed(std::optional<std::uint64_t> seed) { FFixedSeed = seed; }
  std::optional<std::uint64_t> FixedSeed() const { return FFixedSeed; }
  void ReseedForMatch(int runIndex, int matchIndex);
  // Seeds now and fixes the seed: the first layout and every match start are reproducible.
  void UseFixedSeed(std::uint64_t seed) {
    Seed(seed);
    SetFixedSeed(seed);
  }

private:
  std::mt19937_64 FEngine{0};
  std::optional<std::uint64_t> FFixedSeed;
};

TRandomGenerator& RandomGenerator();

// A seed as given on a command line ("--seed=N"): decimal digits only; nothing when malformed.
std::optional<std::uint64_t> ParseSeed(std::string_view text);

} // namespace zelka
