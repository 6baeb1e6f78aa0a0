#include "zelka/core/NoiseModels.h"

#include "zelka/core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace zelka;

namespace {

// Mean and standard deviation of a set of samples.
struct TMoments {
  double Mean = 0.0;
  double Deviation = 0.0;
};

TMoments MomentsOf(const std::vector<double>& samples) {
  TMoments m;
  for (double s : samples) m.Mean += s;
  m.Mean /= static_cast<double>(samples.size());
  for (double s : samples) m.Deviation += (s - m.Mean) * (s - m.Mean);
  m.Deviation = std::sqrt(m.Deviation / static_cast<double>(samples.size() - 1));
  return m;
}

// Statistical checks draw this many samples from a fixed seed. The tolerances below are about
// five standard errors (1 / sqrt(40000) = 0.005 of a deviation for a mean), so they hold for any
// seed, and with the fixed one they give the same answer every time.
constexpr int Draws = 40'000;

class NoiseTest : public ::testing::Test {
protected:
  void SetUp() override { Generator.Seed(20261215); }
  TRandomGenerator Generator;
};

// ---------------------------------------------------------------------------------------------
// Lookup tables

TEST(LookupTable, ParsesPointsAndRefusesMalformedText) {
  struct {
    const char* Text;
    std::size_t Points; // 0 with Error set: refused
    const char* Error;
  } const cases[] = {
      {"", 0, nullptr},
      {"  ", 0, nullptr},
      {"10 200 0.05; 20 100 0.1; 40 0 0.2", 3, nullptr},
      {"10 200;20 100;", 2, nullptr}, // noise left out, closing ";"
      {"\t5 1e2 0 ;  ; 6 50 0", 2, nullptr},
      {"7 3", 1, nullptr},
      {"10 200 0; 20", 0, "point 2 is not \"distance value [noise]\""},
      {"10 200 0 4", 0, "point 1 is not \"distance value [noise]\""},
      {"10 2,5 0", 0, "point 1 is not \"distance value [noise]\""},
      {"10 nan 0", 0, "point 1 is not \"distance value [noise]\""},
      {"10 inf 0", 0, "point 1 is not \"distance value [noise]\""},
      {"10 200 -0.1", 0, "point 1 has a negative noise"},
      {"10 200 0; 10 100 0", 0, "distances do not grow at point 2"},
      {"20 200 0; 10 100 0", 0, "distances do not grow at point 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    const auto table = TLookupTable::Parse(c.Text, error);
    if (c.Error) {
      EXPECT_FALSE(table.has_value());
      EXPECT_EQ(error, c.Error);
    } else {
      ASSERT_TRUE(table.has_value()) << error;
      EXPECT_EQ(table->Points().size(), c.Points);
    }
  }
}

TEST(LookupTable, InterpolatesBetweenPointsAndHoldsTheEnds) {
  std::string error;
  const auto table = TLookupTable::Parse("10 200 0.1; 20 100 0.3; 40 20 0", error);
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(table->HasNoise());
  EXPECT_EQ(table->MinValue(), 20.0);
  EXPECT_EQ(table->MaxValue(), 200.0);
  struct {
    double Distance, Value, Noise;
  } const cases[] = {
      {0.0, 200.0, 0.1},  {9.99, 200.0, 0.1}, {10.0, 200.0, 0.1}, {15.0, 150.0, 0.2}, {20.0, 100.0, 0.3},
      {25.0, 80.0, 0.225}, {40.0, 20.0, 0.0}, {1e9, 20.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Distance);
    double noise = -1.0;
    EXPECT_NEAR(table->Evaluate(c.Distance, noise), c.Value, 1e-9);
    EXPECT_NEAR(noise, c.Noise, 1e-9);
  }
  const auto one = TLookupTable::Parse("30 77", error);
  double noise = -1.0;
  EXPECT_EQ(one->Evaluate(5.0, noise), 77.0);
  EXPECT_EQ(one->Evaluate(50.0, noise), 77.0);
  EXPECT_EQ(noise, 0.0);
  EXPECT_FALSE(one->HasNoise());
}

// ---------------------------------------------------------------------------------------------
// Draws

TEST_F(NoiseTest, GaussianDrawsFollowTheNormalLawIntoTheTails) {
  constexpr int Many = 250'000;
  std::vector<double> samples;
  for (int i = 0; i < Many; ++i) samples.push_back(GaussianDraw(Generator));
  const TMoments m = MomentsOf(samples);
  EXPECT_NEAR(m.Mean, 0.0, 0.01);
  EXPECT_NEAR(m.Deviation, 1.0, 0.008);
  // The share beyond k deviations, k = 1, 2, 3, and beyond 3.6542 where the draws come from the
  // tail's own method; the tolerances are five standard errors of each share.
  const struct {
    double K, Share;
  } tails[] = {{1.0, 0.317311}, {2.0, 0.0455003}, {3.0, 0.0026998}, {3.6541528853610088, 0.000258}};
  for (const auto& t : tails) {
    SCOPED_TRACE(t.K);
    const auto beyond = std::count_if(samples.begin(), samples.end(), [&](double z) { return std::fabs(z) > t.K; });
    EXPECT_NEAR(static_cast<double>(beyond) / Many, t.Share, 5.0 * std::sqrt(t.Share * (1.0 - t.Share) / Many));
  }
  // The same seed gives the same draws: nothing is kept between calls.
  Generator.Seed(20261215);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(GaussianDraw(Generator), samples[static_cast<std::size_t>(i)]);
}

TEST_F(NoiseTest, ReadingNoiseHasTheStatedSpreadAroundTheValue) {
  struct {
    const char* Name;
    TSensorNoise Noise;
    double LookupNoise, Value, Deviation;
  } const cases[] = {
      {"gauss", {4.0, 0.0, 0.0}, 0.0, 100.0, 4.0},
      {"relative", {0.0, 0.05, 0.0}, 0.0, 100.0, 5.0},
      {"lookup point", {0.0, 0.0, 0.0}, 0.1, 100.0, 10.0},
      // Independent sources add up as variances: sqrt(3^2 + (0.03^2 + 0.04^2) * 100^2).
      {"all three", {3.0, 0.03, 0.0}, 0.04, 100.0, std::sqrt(9.0 + 25.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReadingNoise noise(c.Noise, c.LookupNoise > 0.0);
    ASSERT_TRUE(noise.Active());
    std::vector<double> samples;
    for (int i = 0; i < Draws; ++i) {
      float value = static_cast<float>(c.Value);
      ASSERT_TRUE(noise.Apply(Generator, true, c.LookupNoise, 0.0, 1000.0, value));
      samples.push_back(value);
    }
    const TMoments m = MomentsOf(samples);
    EXPECT_NEAR(m.Mean, c.Value, 0.025 * c.Deviation);
    EXPECT_NEAR(m.Deviation, c.Deviation, 0.02 * c.Deviation);
  }
}

TEST_F(NoiseTest, NoisyReadingsStayWithinTheValueRange) {
  const TReadingNoise noise({50.0, 0.0, 0.0}, false);
  int atTop = 0, atBottom = 0;
  for (int i = 0; i < 1000; ++i) {
    float value = i % 2 ? 250.0f : 5.0f;
    noise.Apply(Generator, true, 0.0, 0.0, 255.0, value);
    ASSERT_GE(value, 0.0f);
    ASSERT_LE(value, 255.0f);
    atTop += value == 255.0f;
    atBottom += value == 0.0f;
  }
  // Each group of 500 lies 0.1 deviation inside its end: P(z > 0.1) = 0.46 of it, some 230
  // readings, is pushed past the end and held there.
  EXPECT_NEAR(atTop, 230, 45);
  EXPECT_NEAR(atBottom, 230, 45);
}

TEST_F(NoiseTest, DropoutRateAndAFixedNumberOfDrawsPerReading) {
  const TReadingNoise noise({1.0, 0.0, 0.25}, false);
  int dropped = 0;
  for (int i = 0; i < Draws; ++i) {
    float value = 100.0f;
    dropped += !noise.Apply(Generator, true, 0.0, 0.0, 255.0, value);
  }
  EXPECT_NEAR(static_cast<double>(dropped) / Draws, 0.25, 0.011);

  // Seen or not, a reading makes the same draws: the sequence does not follow the scene.
  TRandomGenerator other;
  Generator.Seed(7);
  other.Seed(7);
  float seen = 100.0f, unseen = 0.0f;
  noise.Apply(Generator, true, 0.0, 0.0, 255.0, seen);
  EXPECT_TRUE(noise.Apply(other, false, 0.0, 0.0, 255.0, unseen));
  EXPECT_EQ(unseen, 0.0f); // nothing seen stays nothing seen
  EXPECT_EQ(Generator.Random(), other.Random());
}

TEST_F(NoiseTest, WithoutNoiseNothingIsDrawnAndBadValuesCountAsNone) {
  TSensorNoise bad{-1.0, std::nan(""), 3.0};
  bad.Sanitize();
  EXPECT_EQ(bad.Gauss, 0.0);
  EXPECT_EQ(bad.Relative, 0.0);
  EXPECT_EQ(bad.Dropout, 1.0);

  EXPECT_FALSE(TReadingNoise({}, false).Active());
  TMotorModel motors{-0.5, std::nan(""), 0.0};
  motors.Sanitize();
  EXPECT_FALSE(motors.Active());
}

TEST_F(NoiseTest, MotorModelScalesEachWheel) {
  // Bias alone: a fixed factor per wheel and no draw.
  const TMotorModel bias{0.0, -0.1, 0.05};
  TRandomGenerator untouched;
  untouched.Seed(20261215);
  float left = 0.5f, right = -1.0f;
  bias.Apply(Generator, left, right);
  EXPECT_FLOAT_EQ(left, 0.45f);
  EXPECT_FLOAT_EQ(right, -1.05f);
  EXPECT_EQ(Generator.Random(), untouched.Random());

  // Noise: each wheel's factor spreads by the stated relative deviation around the bias.
  const TMotorModel noisy{0.1, 0.0, 0.2};
  std::vector<double> lefts, rights;
  for (int i = 0; i < Draws; ++i) {
    float l = 1.0f, r = 1.0f;
    noisy.Apply(Generator, l, r);
    lefts.push_back(l);
    rights.push_back(r);
  }
  const TMoments ml = MomentsOf(lefts), mr = MomentsOf(rights);
  EXPECT_NEAR(ml.Mean, 1.0, 0.0025);
  EXPECT_NEAR(ml.Deviation, 0.1, 0.002);
  EXPECT_NEAR(mr.Mean, 1.2, 0.003);
  EXPECT_NEAR(mr.Deviation, 0.12, 0.0025);
}

} // namespace
