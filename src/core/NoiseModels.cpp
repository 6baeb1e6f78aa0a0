#include "NoiseModels.h"
#include "Text.h"

#include "Random.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

namespace zelka {

namespace {

using text::IsLineBlank;

// The blank-separated numbers of one point; false on anything that is not a finite number.
bool ReadNumbers(std::string_view text, std::vector<double>& numbers) {
  numbers.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsLineBlank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsLineBlank(text[end])) ++end;
    double value = 0.0;
    const char* last = text.data() + end;
    const auto [ptr, error] = std::from_chars(text.data() + i, last, value);
    if (error != std::errc() || ptr != last || !std::isfinite(value)) return false;
    numbers.push_back(value);
    i = end;
  }
  return true;
}

double NonNegative(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

// The ziggurat method (Marsaglia and Tsang, 256 layers): 40 bits of one draw give a normal
// value 99 % of the time, without a logarithm or a cosine (32 bits of resolution, far finer
// than a reading's); a reading with noise on every step of every sensor must cost little. The
// rare rejections draw again, so the number of draws depends on the draws alone, never on
// the scene.
constexpr int ZigguratLayers = 256;
constexpr double ZigguratR = 3.6541528853610088; // where the tail begins
constexpr double ZigguratV = 0.00492867323399;   // area of each layer

double Bell(double x) { return std::exp(-0.5 * x * x); }

struct TZiggurat {
  // X[i]: right edge of layer i (X[0] the base's width counting its tail), falling to X[256] = 0;
  // F[i] = Bell(X[i]).
  double X[ZigguratLayers + 1];
  double F[ZigguratLayers + 1];
  TZiggurat() {
    X[0] = ZigguratV / Bell(ZigguratR);
    X[1] = ZigguratR;
    for (int i = 2; i < ZigguratLayers; ++i) X[i] = std::sqrt(-2.0 * std::log(ZigguratV / X[i - 1] + Bell(X[i - 1])));
    X[ZigguratLayers] = 0.0;
    for (int i = 0; i <= ZigguratLayers; ++i) F[i] = Bell(X[i]);
  }
};

const TZiggurat Ziggurat;

// A uniform draw in (0, 1]: safe under a logarithm.
double OpenUniform(TRandomGenerator& generator) { return 1.0 - generator.Random(); }

} // namespace

double GaussianFromBits(std::uint64_t bits, TRandomGenerator& generator) {
  for (;;) {
    // Bits 0..7 pick the layer, bits 8..39 the point across it.
    const int i = static_cast<int>(bits & 0xFF);
    const double u = 2.0 * (static_cast<double>((bits >> 8) & 0xFFFFFFFF) * 0x1.0p-32) - 1.0;
    const double x = u * Ziggurat.X[i];
    if (std::fabs(x) < Ziggurat.X[i + 1]) return x; // inside the layer's part under the bell
    if (i == 0) {
      // The tail beyond R.
      double t = 1.0, y = 0.0;
      while (-2.0 * y < t * t) {
        t = std::log(OpenUniform(generator)) / ZigguratR;
        y = std::log(OpenUniform(generator));
      }
      return u < 0.0 ? t - ZigguratR : ZigguratR - t;
    }
    const double height = Ziggurat.F[i + 1] + (Ziggurat.F[i] - Ziggurat.F[i + 1]) * generator.Random();
    if (height < Bell(x)) return x;
    bits = generator.Bits();
  }
}

double GaussianDraw(TRandomGenerator& generator) { return GaussianFromBits(generator.Bits(), generator); }

// ---------------------------------------------------------------------------------------------
// TLookupTable

std::optional<TLookupTable> TLookupTable::Parse(std::string_view text, std::string& error) {
  TLookupTable table;
  std::vector<double> numbers;
  int index = 0;
  while (!text.empty()) {
    const std::size_t cut = text.find(';');
    const std::string_view item = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (std::all_of(item.begin(), item.end(), IsLineBlank)) continue; // "a; ;b" and a closing ";"
    if (!ReadNumbers(item, numbers) || numbers.size() < 2 || numbers.size() > 3) {
      error = "point " + std::to_string(index + 1) + " is not \"distance value [noise]\"";
      return std::nullopt;
    }
    const TLookupPoint point{numbers[0], numbers[1], numbers.size() == 3 ? numbers[2] : 0.0};
    if (point.Noise < 0.0) {
      error = "point " + std::to_string(index + 1) + " has a negative noise";
      return std::nullopt;
    }
    if (!table.FPoints.empty() && !(point.Distance > table.FPoints.back().Distance)) {
      error = "distances do not grow at point " + std::to_string(index + 1);
      return std::nullopt;
    }
    table.FPoints.push_back(point);
    ++index;
  }
  for (const TLookupPoint& p : table.FPoints) {
    table.FHasNoise = table.FHasNoise || p.Noise > 0.0;
    if (&p == &table.FPoints.front() || p.Value < table.FMinValue) table.FMinValue = p.Value;
    if (&p == &table.FPoints.front() || p.Value > table.FMaxValue) table.FMaxValue = p.Value;
  }
  return table;
}

double TLookupTable::Evaluate(double distance, double& noise) const {
  // The first point at or beyond the distance; the ends hold outside the table.
  const auto next = std::lower_bound(FPoints.begin(), FPoints.end(), distance,
                                     [](const TLookupPoint& p, double d) { return p.Distance < d; });
  if (next == FPoints.begin() || next == FPoints.end()) {
    const TLookupPoint& end = next == FPoints.end() ? FPoints.back() : FPoints.front();
    noise = end.Noise;
    return end.Value;
  }
  const TLookupPoint& a = *(next - 1);
  const TLookupPoint& b = *next;
  const double t = (distance - a.Distance) / (b.Distance - a.Distance);
  noise = a.Noise + t * (b.Noise - a.Noise);
  return a.Value + t * (b.Value - a.Value);
}

// ---------------------------------------------------------------------------------------------
// Sensor and motor noise

void TSensorNoise::Sanitize() {
  Gauss = NonNegative(Gauss);
  Relative = NonNegative(Relative);
  Dropout = std::min(NonNegative(Dropout), 1.0);
}

TReadingNoise::TReadingNoise(const TSensorNoise& noise, bool lookupNoise) : FNoise(noise) {
  FNoise.Sanitize();
  FDrawDropout = FNoise.Dropout > 0.0;
  FDrawGauss = FNoise.Gauss > 0.0 || FNoise.Relative > 0.0 || lookupNoise;
}

bool TReadingNoise::Apply(TRandomGenerator& generator, bool seen, double lookupNoise, double low, double high,
                          float& value) const {
  // One draw serves both, made for every reading, so the sequence does not depend on what was
  // seen: bits 40..63 decide the dropout, the normal value takes the others.
  const std::uint64_t bits = generator.Bits();
  const bool dropped = FDrawDropout && static_cast<double>(bits >> 40) * 0x1.0p-24 < FNoise.Dropout;
  const double z = FDrawGauss ? GaussianFromBits(bits, generator) : 0.0;
  if (!seen) return true;
  if (dropped) return false;
  if (!FDrawGauss) return true;
  const double v = value;
  const double relative = FNoise.Relative * FNoise.Relative + lookupNoise * lookupNoise;
  const double deviation = std::sqrt(FNoise.Gauss * FNoise.Gauss + relative * v * v);
  value = static_cast<float>(std::clamp(v + deviation * z, low, high));
  return true;
}

void TMotorModel::Sanitize() {
  Noise = NonNegative(Noise);
  if (!std::isfinite(BiasLeft)) BiasLeft = 0.0;
  if (!std::isfinite(BiasRight)) BiasRight = 0.0;
}

void TMotorModel::Apply(TRandomGenerator& generator, float& left, float& right) const {
  double l = left * (1.0 + BiasLeft);
  double r = right * (1.0 + BiasRight);
  if (Noise > 0.0) {
    l *= 1.0 + Noise * GaussianDraw(generator);
    r *= 1.0 + Noise * GaussianDraw(generator);
  }
  left = static_cast<float>(l);
  right = static_cast<float>(r);
}

void TOdometryModel::Sanitize() {
  Resolution = NonNegative(Resolution);
  Noise = NonNegative(Noise);
  Slip = NonNegative(Slip);
}

} // namespace zelka
