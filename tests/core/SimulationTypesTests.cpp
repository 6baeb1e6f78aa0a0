/*
 * Checks the building blocks under the simulation: the delay line, object ages, date-time
 * conversion, obstacle defaults and error texts. The delay and age tests install a manual clock
 * before they create an item, so ages follow AdvanceMs and not the machine's time. Items enter the
 * line through Push and leave one at a time through PopDelayed once they are old enough. The
 * system clock test reads real time instead and brackets each reading between two others.
 */
#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/SimErrors.h"
#include "zelka/core/SimulationTypes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <string>

using namespace zelka;

namespace {

struct Item : TDatedObject {
  explicit Item(int id) : Id(id) {}
  int Id;
};

class DelayLineTest : public testing::Test {
protected:
  // The order matters: the manual clock must exist before the scope that installs it and must
  // outlive it. Members are destroyed in reverse, so the line goes first, then the scope, then the
  // clock.
  ManualClock clock;
  ScopedClock installed{clock};
  TDelayLine<Item> line;
};

TEST_F(DelayLineTest, DelayZeroAddsNoDelay) {
  line.Push(std::make_unique<Item>(1));
  auto out = line.PopDelayed();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Id, 1);
  EXPECT_EQ(line.Count(), 0u);
}

TEST_F(DelayLineTest, HundredMillisecondsAtTenMillisecondSteps) {
  line.SetDelay(100);
  int firstOutAt = -1;
  int outCount = 0;
  // 201 items are pushed, at 0, 10, ... 2000 ms. Item 0 reaches an age of 100 ms at step 10, and
  // from there each step releases one item: steps 10 to 200 give 191, which leaves 201 - 191 = 10
  // waiting.
  for (int step = 0; step <= 200; ++step) {
    line.Push(std::make_unique<Item>(step));
    if (auto out = line.PopDelayed()) {
      if (firstOutAt < 0) firstOutAt = step * 10;
      EXPECT_EQ(out->Id, outCount) << "items leave in order, one per call";
      ++outCount;
    }
    clock.AdvanceMs(10);
  }
  EXPECT_EQ(firstOutAt, 100);
  EXPECT_EQ(outCount, 191); // one per push from the first on
  EXPECT_EQ(line.Count(), 10u);
}

TEST_F(DelayLineTest, OnlyOneItemLeavesPerCall) {
  line.SetDelay(100);
  line.Push(std::make_unique<Item>(1));
  clock.AdvanceMs(1);
  line.Push(std::make_unique<Item>(2));
  // Both items are now past the delay, at 151 and 150 ms, yet each call below may hand out only
  // one of them.
  clock.AdvanceMs(150);
  EXPECT_EQ(line.PopDelayed()->Id, 1);
  EXPECT_EQ(line.PopDelayed()->Id, 2);
  EXPECT_EQ(line.PopDelayed(), nullptr); // empty line: nothing
}

TEST_F(DelayLineTest, SetDelayClearsOnlyOnChange) {
  line.SetDelay(100);
  line.Push(std::make_unique<Item>(1));
  line.Push(std::make_unique<Item>(2));
  line.SetDelay(100);
  EXPECT_EQ(line.Count(), 2u);
  line.SetDelay(50);
  EXPECT_EQ(line.Count(), 0u);
  line.Push(std::make_unique<Item>(3));
  line.Clear();
  EXPECT_EQ(line.Count(), 0u);
}

TEST(DatedObject, AgeRoundsMilliseconds) {
  ManualClock clock;
  ScopedClock installed(clock);
  Item item(0);
  EXPECT_EQ(item.Age(), 0);
  // 99.6 ms must read as 100; cutting off the fraction would give 99.
  clock.AdvanceMs(99.6);
  EXPECT_EQ(item.Age(), 100);
}

TEST(Clock, EncodeDecodeRoundTrip) {
  const TDateTimeParts parts{2026, 12, 15, 6, 7, 8, 9};
  const TDateTimeParts back = DecodeDateTime(EncodeDateTime(parts));
  EXPECT_EQ(back.Year, 2026);
  EXPECT_EQ(back.Month, 12);
  EXPECT_EQ(back.Day, 15);
  EXPECT_EQ(back.Hour, 6);
  EXPECT_EQ(back.Minute, 7);
  EXPECT_EQ(back.Second, 8);
  EXPECT_EQ(back.Millisecond, 9);
  // Day 0 is 30 December 1899 and the time is the fraction of a day, so noon on 1 January 1900 is
  // two and a half days later: 2.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1, 12, 0, 0, 0}), 2.5);
}

// The system clock's date-time is the local wall time: UTC shifted by the zone's offset, read
// again and again as the simulation does (twice a step).
TEST(Clock, SystemClockGivesLocalWallTime) {
  const SystemClock clock;
  const auto utcMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t before = utcMs();
    const TDateTime now = clock.Now();
    const std::int64_t after = utcMs();
    const std::time_t second = static_cast<std::time_t>(before / 1000);
    std::tm local{};
    localtime_r(&second, &local);
    const double localMs = (now - EncodeDateTime({1970, 1, 1, 0, 0, 0, 0})) * MSecsPerDay;
    // The zone offset is in seconds, hence the factor 1000. Half a millisecond on each side leaves
    // room for rounding when a day-based double is turned back into milliseconds.
    ASSERT_GE(localMs, static_cast<double>(before + local.tm_gmtoff * 1000) - 0.5);
    ASSERT_LE(localMs, static_cast<double>(after + local.tm_gmtoff * 1000) + 0.5);
  }
}

TEST(ObstacleDefaults, OrientationFromItsSection) {
  struct Case {
    const char* text;
    float sphere, box;
  };
  const Case cases[] = {
      {"", -1.0f, -1.0f},
      {"[sphere.default]\nother=1\n", -1.0f, -1.0f},
      {"[sphere.default]\norientation=45\n[cylinder.default]\norientation=0\n", 45.0f, 0.0f},
      {"[box.default]\norientation=30\n", -1.0f, -1.0f}, // boxes read cylinder.default
  };
  for (const Case& c : cases) {
    const TDefinitionFile f(TIniFile::FromText(c.text));
    TSphereDefaults sphere;
    TBoxDefaults box;
    sphere.LoadDefaults(f);
    box.LoadDefaults(f);
    EXPECT_FLOAT_EQ(sphere.Orientation, c.sphere) << c.text;
    EXPECT_FLOAT_EQ(box.Orientation, c.box) << c.text;
  }
}

TEST(ErrorMessages, FormattedWhateverTheLocale) {
  EXPECT_STREQ(Error<EPlugin>(msg::FileNotFound, "x.so").what(), "File not found : x.so");
  EXPECT_STREQ(Error<ERobot>(msg::SensorPluginInitCode, "ir.so", 3).what(),
               "Sensor plugin ir.so initialization gave return code 3");
  EXPECT_STREQ(Error<EController>(msg::NilParameter, "Robot", "Controller.Create").what(),
               "Nil parameter not allowed for Robot in Controller.Create call");
  // Class identities: simulator errors share a root; recorder and command-line errors do not.
  EXPECT_TRUE((std::is_base_of_v<ESimulator, EPlugin>));
  EXPECT_FALSE((std::is_base_of_v<ESimulator, ETrackRecorder>));
  EXPECT_FALSE((std::is_base_of_v<ESimulator, ECommandLine>));

  // Reals keep their decimal point in a locale whose separator is a comma.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The second locale is tried only if the first is refused. A refused call leaves the locale as
  // it was, so the skip has nothing to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // The text is copied into a string at once, because the error object is a temporary that is gone
  // after this statement.
  const std::string speed = Error<ERobot>(msg::InvalidMotorSpeed, 1.01, "left").what();
  const std::string nan = Error<ERobot>(msg::InvalidMotorSpeed, std::nan(""), "right").what();
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(speed, "Invalid motor speed : 1.01 ordered for the left motor");
  EXPECT_EQ(nan, "Invalid motor speed : nan ordered for the right motor");
}

} // namespace
