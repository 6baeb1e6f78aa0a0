/*
 * Turns a text of key=values tokens into a numbered grid of all their combinations, each written
 * out as a line only when asked for. The constructor parses and checks everything, throwing
 * EParameterGrid on bad text, and keeps the running product of the key sizes. Line decodes one
 * index into one combination; the full listing and the random sample are both built on it.
 */
#include "ParameterGrid.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <set>

namespace zelka {
namespace {

// Digits after the decimal point of a number as written.
int Decimals(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  std::size_t end = dot + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return static_cast<int>(end - dot - 1);
}

// The whole text must be used up: "1x", an empty part, "inf" and a leading blank or plus all
// throw.
double Number(std::string_view token, std::string_view text) {
  double value = 0.0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
    throw EParameterGrid(fmt::format("'{}': '{}' is not a number", token, text));
  return value;
}

// Empty parts are kept, so "1,,2" gives three and an empty text gives one; callers depend on that
// to catch them. The parts are views into text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A range is kept as its numbers and written out one value at a time: a range of millions of
// values costs no memory until its lines are asked for.
void ReadRange(std::string_view token, std::string_view spec, double& start, double& step, std::uint64_t& count,
               int& decimals) {
  const std::vector<std::string_view> parts = Split(spec, ':');
  if (parts.size() != 3) throw EParameterGrid(fmt::format("'{}': a range is start:stop:step", token));
  start = Number(token, parts[0]);
  const double stop = Number(token, parts[1]);
  step = Number(token, parts[2]);
  if (!(step > 0.0)) throw EParameterGrid(fmt::format("'{}': the step must be above 0", token));
  if (stop < start) throw EParameterGrid(fmt::format("'{}': the range ends before it starts", token));
  decimals = std::max({Decimals(parts[0]), Decimals(parts[1]), Decimals(parts[2])});
  // A small tolerance keeps the end of 0.4:1.0:0.1, which binary fractions miss by a hair.
  const double values = std::floor((stop - start) / step + 1e-9) + 1.0;
  // Tested before the cast, as a double too big for 64 bits has no defined conversion. 0.4:1.0:0.1
  // comes to 7 values; 0:1:0.4 to 3, ending at 0.8.
  if (!(values <= static_cast<double>(TParameterGrid::MaxSize)))
    throw EParameterGrid(fmt::format("'{}': too many values", token));
  count = static_cast<std::uint64_t>(values);
}

} // namespace

TParameterGrid::TParameterGrid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end == i) break;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos || eq == 0) throw EParameterGrid(fmt::format("'{}': expected key=values", token));
    TKey key;
    key.Name = std::string(token.substr(0, eq));
    const std::string_view spec = token.substr(eq + 1);
    if (spec.find(':') != std::string_view::npos)
      ReadRange(token, spec, key.Start, key.Step, key.Count, key.Decimals);
    else
      for (const std::string_view value : Split(spec, ',')) {
        if (value.empty()) throw EParameterGrid(fmt::format("'{}': an empty value", token));
        key.Values.emplace_back(value);
      }
    // Dividing first keeps the product from overflowing. Size is at least 1 here, since a range
    // counts its start and Split gives at least one value.
    if (FSize > MaxSize / key.Size()) throw EParameterGrid(fmt::format("more than {} combinations", MaxSize));
    FSize *= key.Size();
    FKeys.push_back(std::move(key));
  }
  if (FKeys.empty()) throw EParameterGrid("no key=values token");
}

std::string TParameterGrid::Line(std::uint64_t index) const {
  std::vector<std::uint64_t> chosen(FKeys.size());
  // Reads the index as a number whose digits have the keys' sizes, the last key lowest. For "a=1,2
  // b=x,y,z" index 4 gives b 4 % 3 = 1 and a 4 / 3 = 1: "a=2 b=y".
  for (std::size_t k = FKeys.size(); k-- > 0;) {
    const std::uint64_t n = FKeys[k].Size();
    chosen[k] = index % n;
    index /= n;
  }
  std::string line;
  for (std::size_t k = 0; k < FKeys.size(); ++k) {
    if (k > 0) line += ' ';
    line += FKeys[k].Name + "=" + FKeys[k].Value(chosen[k]);
  }
  return line;
}

// An empty Values marks a range; a list has at least one value.
std::uint64_t TParameterGrid::TKey::Size() const { return Values.empty() ? Count : Values.size(); }

std::string TParameterGrid::TKey::Value(std::uint64_t i) const {
  if (!Values.empty()) return Values[i];
  // Multiplying rather than adding step after step keeps rounding errors from piling up.
  return fmt::format("{:.{}f}", Start + static_cast<double>(i) * Step, Decimals);
}

std::vector<std::string> TParameterGrid::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(FSize);
  for (std::uint64_t i = 0; i < FSize; ++i) lines.push_back(Line(i));
  return lines;
}

std::vector<std::string> TParameterGrid::Sample(std::uint64_t count, std::uint64_t seed) const {
  if (count >= FSize) return Lines();
  // Floyd's algorithm: count distinct indices in O(count) memory.
  std::mt19937_64 engine(seed);
  std::set<std::uint64_t> picked;
  // Earlier picks are all below j, so when t is taken already, j is sure to be free: with 5 lines
  // and count 2, a draw of 2 at j = 3 and again at j = 4 picks 2 and 4.
  for (std::uint64_t j = FSize - count; j < FSize; ++j) {
    const std::uint64_t t = std::uniform_int_distribution<std::uint64_t>(0, j)(engine);
    if (!picked.insert(t).second) picked.insert(j);
  }
  std::vector<std::string> lines;
  // The set is sorted, so the sample comes out in grid order.
  for (const std::uint64_t index : picked) lines.push_back(Line(index));
  return lines;
}

} // namespace zelka
