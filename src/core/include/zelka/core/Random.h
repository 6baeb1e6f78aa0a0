// A simulation's uniform random generator. Each simulation owns one and hands it to its terrain,
// robots and sensors: it serves the start poses, the random obstacle placement and the noise of
// sensors and motors. The engine re-seeds it at each match start from the process seed, the run
// index and the match index (with paired layouts: from the process seed and the layout alone), so
// any match can be replayed from the seed alone, and simulations sharing a process never draw
// from each other's sequence.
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
  // 64 random bits: one draw of the engine, as Random() makes.
  std::uint64_t Bits() { return FEngine(); }
  void Seed(std::uint64_t seed) { FEngine.seed(seed); }

  // The seed that match starts derive from: the fixed seed when one is set (--seed), otherwise
  // ProcessEntropySeed().
  std::uint64_t ProcessSeed() const;
  void SetFixedSeed(std::optional<std::uint64_t> seed) { FFixedSeed = seed; }
  std::optional<std::uint64_t> FixedSeed() const { return FFixedSeed; }
  // Re-seeds from (ProcessSeed, run, match).
  void ReseedForMatch(int runIndex, int matchIndex);
  // Re-seeds from (ProcessSeed, layout) alone: every run that plays layout k draws the same
  // start pose, obstacle places and noise. A sequence of its own, apart from every match's.
  void ReseedForLayout(int layout);
  // Seeds now and fixes the seed: the first layout and every match start are reproducible.
  void UseFixedSeed(std::uint64_t seed) {
    Seed(seed);
    SetFixedSeed(seed);
  }
  // A program's start: the seed given (--seed), or else the process seed drawn from the
  // system's entropy, seeds the generator now, so that the layout placed when the definition
  // is loaded comes from the same seed as the matches and the logged seed replays both.
  void SeedProgram(std::optional<std::uint64_t> given) {
    if (given)
      UseFixedSeed(*given);
    else
      Seed(ProcessSeed());
  }

private:
  std::mt19937_64 FEngine{0};
  std::optional<std::uint64_t> FFixedSeed;
};

// 64 bits from the system's entropy source.
std::uint64_t EntropySeed();

// The seed of a process given none: drawn from the system's entropy once, on first use, and the
// same for every later call, so that the seed logged once replays every match of the process.
std::uint64_t ProcessEntropySeed();

// A seed as given on a command line ("--seed=N"): decimal digits only; nothing when malformed.
std::optional<std::uint64_t> ParseSeed(std::string_view text);

} // namespace zelka
