// Parameter files for a batch run written from ranges: "speed=0.4:1.0:0.1 turn=0.5,0.8,1.0" gives
// one line per combination ("speed=0.4 turn=0.5", "speed=0.4 turn=0.8", ...), the last key
// varying fastest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

// A grid that cannot be read; the message names the token and what is wrong.
class EParameterGrid : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

class TParameterGrid {
public:
  // Blank-separated tokens: "key=start:stop:step" (both ends included, step > 0, written with
  // as many decimals as the most precise of the three), "key=a,b,c" (a list) or "key=value".
  explicit TParameterGrid(std::string_view text);

  std::uint64_t Size() const { return FSize; }
  // Combination i (0 .. Size-1) in grid order.
  std::string Line(std::uint64_t index) const;
  // Every combination, in grid order.
  std::vector<std::string> Lines() const;
  // `count` distinct combinations drawn at random (all of them when count >= Size), in grid
  // order; the same seed draws the same lines.
  std::vector<std::string> Sample(std::uint64_t count, std::uint64_t seed) const;

  // Grids larger than this are refused: they would not fit in a parameter file anyway.
  static constexpr std::uint64_t MaxSize = 100'000'000;

private:
  struct TKey {
    std::string Name;
    std::vector<std::string> Values; // a list; empty for a range
    // A range: Count values from Start by Step, written with Decimals decimals.
    double Start = 0.0, Step = 0.0;
    std::uint64_t Count = 0;
    int Decimals = 0;
    std::uint64_t Size() const;
    std::string Value(std::uint64_t i) const;
  };
  std::vector<TKey> FKeys;
  std::uint64_t FSize = 1;
};

} // namespace zelka
