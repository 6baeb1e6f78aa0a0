// Less-than-perfect sensors and motors: a sensor's table from distance to value, the noise on
// its readings, and the noise and fixed error of a robot's wheels. All of it is off unless a
// definition asks for it; every random draw comes from the simulation's generator, in a fixed
// number per reading and per motion step, so that a seeded run replays exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TRandomGenerator;

// A standard normal draw (mean 0, deviation 1) from the generator; nearly always one draw of
// it. Nothing is kept between calls, so re-seeding the generator replays the draws.
double GaussianDraw(TRandomGenerator& generator);
// The same from a draw already made: uses its bits 0..39, and draws again only when it must.
double GaussianFromBits(std::uint64_t bits, TRandomGenerator& generator);

// One point of a lookup table: at this distance the sensor reads this value, with this
// standard deviation relative to the value.
struct TLookupPoint {
  double Distance = 0.0;
  double Value = 0.0;
  double Noise = 0.0;
};

// Distance -> value by linear interpolation between points in increasing distance; outside
// the table the end points' values hold. The relative noise is interpolated the same way.
class TLookupTable {
public:
  // Reads "d0 v0 n0; d1 v1 n1; ..." (n may be left out: 0). Blank text gives an empty table.
  // Returns nothing and the reason in error when the text is malformed: a point without two
  // or three numbers, a number that is not finite, a negative noise, or distances that do
  // not grow strictly.
  static std::optional<TLookupTable> Parse(std::string_view text, std::string& error);

  bool Empty() const { return FPoints.empty(); }
  const std::vector<TLookupPoint>& Points() const { return FPoints; }
  // Whether some point has a noise above 0.
  bool HasNoise() const { return FHasNoise; }
  double MinValue() const { return FMinValue; }
  double MaxValue() const { return FMaxValue; }

  // The value at the distance, and its relative noise in noise. The table must not be empty.
  double Evaluate(double distance, double& noise) const;

private:
  std::vector<TLookupPoint> FPoints;
  bool FHasNoise = false;
  double FMinValue = 0.0;
  double FMaxValue = 0.0;
};

// Noise on a sensor's reading. Values that are negative or not finite count as 0; the
// dropout is a probability, kept within 0 .. 1.
struct TSensorNoise {
  double Gauss = 0.0;    // standard deviation in value units
  double Relative = 0.0; // standard deviation as a fraction of the value
  double Dropout = 0.0;  // probability that a reading is the "nothing seen" value

  void Sanitize();
};

// A reading made less perfect. Built once per sensor from its keys; Apply makes the same
// number of draws at every call, whatever the reading.
class TReadingNoise {
public:
  TReadingNoise() = default;
  // lookupNoise: whether the sensor's lookup table carries a noise of its own.
  TReadingNoise(const TSensorNoise& noise, bool lookupNoise);

  // Whether any draw is made at all: with none, readings are left exactly as measured. A
  // dropout below 2^-24 acts as none.
  bool Active() const { return FDrawDropout || FDrawGauss; }

  // Makes the draws of one reading. A reading that saw something (seen) gets the noise, with
  // the relative noise of the lookup point its value came from, and is clamped to low .. high;
  // a reading that saw nothing stays as it is. Returns false when the reading drops out: the
  // caller then reads "nothing seen".
  bool Apply(TRandomGenerator& generator, bool seen, double lookupNoise, double low, double high,
             float& value) const;

private:
  TSensorNoise FNoise;
  bool FDrawDropout = false;
  bool FDrawGauss = false;
};

// The error of a robot's wheels: a fixed relative error per wheel (bias) and a relative
// standard deviation drawn anew for each wheel at each motion step (noise).
struct TMotorModel {
  double Noise = 0.0;
  double BiasLeft = 0.0;
  double BiasRight = 0.0;

  void Sanitize();
  bool Active() const { return Noise > 0.0 || BiasLeft != 0.0 || BiasRight != 0.0; }
  // The speeds the wheels really turn at for this step: two draws (left, then right) when
  // there is noise, none otherwise.
  void Apply(TRandomGenerator& generator, float& left, float& right) const;
};

// How the wheel encoders count what the wheels turned ("encoder.resolution", "odometry.noise",
// "odometry.slip"). With every value 0 the encoders count the exact travel and keep no counts.
struct TOdometryModel {
  double Resolution = 0.0; // counts per unit of wheel travel; 0: exact travel, counts stay 0
  // Standard deviation of a wheel's counted travel after one unit of travel, in units; the error
  // grows as a random walk, noise * sqrt(d) after a travel d, whatever the step length.
  double Noise = 0.0;
  // Seconds: a change dv (units/s) of a wheel's ordered speed makes its encoder count slip * |dv|
  // more travel than the table gave, in the direction the wheel turns across the change.
  double Slip = 0.0;

  void Sanitize();
  bool Exact() const { return Resolution == 0.0 && Noise == 0.0 && Slip == 0.0; }
};

} // namespace zelka
