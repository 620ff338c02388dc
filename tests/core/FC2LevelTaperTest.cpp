/*
 * Pins the conversions between decibels and controller values of 0 to 127 on two curves: the mixer
 * curve tops out at 6 dB, the output curve at 0 dB. Fixed tables hold points along each curve, and
 * further tests cover clamping, non-finite input, the round trip and rounding to whole decibels.
 * The tests do not depend on each other's order or results.
 */
#include "core/FC2LevelTaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dialgrove {
namespace {

namespace taper = FC2LevelTaper;

constexpr double inf = std::numeric_limits<double>::infinity();
// Serves as input only: NaN is unequal even to itself, so it could not stand as an expected value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct DecibelsToCC {
  double decibels;
  int cc;
};

TEST(FC2LevelTaper, MixerCurveDecibelsToCCTable) {
  const DecibelsToCC table[] = {{6, 127},  {3, 110}, {0, 95},  {-6, 70}, {-10, 57},
                                {-20, 33}, {-40, 9}, {-60, 2}, {-70, 1}, {-80, 0}};
  for (const auto &row : table) {
    EXPECT_EQ(taper::mixerCC(row.decibels), row.cc) << row.decibels << " dB";
  }
}

TEST(FC2LevelTaper, MixerCurveCCToDecibelsTable) {
  struct Row {
    int cc;
    double decibels; // to three decimals
    int wholeDecibels;
  };
  const Row table[] = {{1, -66.041, -66}, {32, -20.409, -20}, {64, -7.853, -8}, {80, -3.507, -4},
                       {95, -0.054, 0},   {96, 0.160, 0},     {127, 6.0, 6}};
  for (const auto &row : table) {
    const auto cc = static_cast<std::uint8_t>(row.cc);
    // The tolerance is half a unit in the third decimal, the precision of the table.
    EXPECT_NEAR(taper::mixerDecibels(cc), row.decibels, 0.0005) << "CC " << row.cc;
    EXPECT_EQ(taper::mixerIntegerDecibels(cc), row.wholeDecibels) << "CC " << row.cc;
  }
  EXPECT_EQ(taper::mixerDecibels(127), 6.0);
  // Off is minus infinity as a double. An int has no infinity, so the whole-decibel form gives
  // -128 instead.
  EXPECT_EQ(taper::mixerDecibels(0), -inf);
  EXPECT_EQ(taper::mixerIntegerDecibels(0), -128);
}

TEST(FC2LevelTaper, OutputCurveDecibelsToCCTable) {
  const DecibelsToCC table[] = {{0, 127},  {-6, 109}, {-10, 98}, {-20, 74}, {-30, 54},
                                {-40, 38}, {-60, 17}, {-100, 1}, {-120, 0}};
  for (const auto &row : table) {
    EXPECT_EQ(taper::outputCC(row.decibels), row.cc) << row.decibels << " dB";
  }
}

TEST(FC2LevelTaper, CurvesClampAtBothEnds) {
  // The step from 0 to 1 lies between -72.6 and -72.4 dB. Plus infinity gives 0 while the finite
  // 1e300 gives 127, so clamping alone would not produce these results.
  const DecibelsToCC mixer[] = {
      {-128, 0},  {-127.9, 0}, {-100, 0}, {-72.6, 0},   {-72.4, 1}, // rounds to 0 above the floor
      {5.9, 126}, {5.95, 127}, {20, 127}, {1e300, 127},             // clamped at the top
      {nan, 0},   {inf, 0},    {-inf, 0}, {-1e300, 0},
  };
  for (const auto &row : mixer) {
    EXPECT_EQ(taper::mixerCC(row.decibels), row.cc) << "mixer " << row.decibels << " dB";
  }
  // Here the step from 0 to 1 lies between -105.5 and -104.5 dB.
  const DecibelsToCC output[] = {
      {-127, 0}, {-105.5, 0}, {-104.5, 1}, {-0.2, 126}, {-0.1, 127},
      {12, 127}, {nan, 0},    {inf, 0},    {-inf, 0},
  };
  for (const auto &row : output) {
    EXPECT_EQ(taper::outputCC(row.decibels), row.cc) << "output " << row.decibels << " dB";
  }
}

TEST(FC2LevelTaper, EveryCCSurvivesTheMixerRoundTripThroughDecibels) {
  for (int c = 0; c <= 127; ++c) {
    const auto cc = static_cast<std::uint8_t>(c);
    // CC 0 passes through minus infinity and still has to come back as 0.
    EXPECT_EQ(taper::mixerCC(taper::mixerDecibels(cc)), cc) << "CC " << c;
  }
}

TEST(FC2LevelTaper, WholeDecibelsAreMonotonicAndSkipTheGapAboveOff) {
  int previous = taper::mixerIntegerDecibels(0);
  for (int c = 1; c <= 255; ++c) {
    const int whole = taper::mixerIntegerDecibels(static_cast<std::uint8_t>(c));
    EXPECT_GE(whole, previous) << "CC " << c;
    // CC 1 is -66.041 dB and rounds to -66, so no value may fall between that and the -128 of CC
    // 0.
    EXPECT_TRUE(whole == -128 || whole >= -66) << "CC " << c << " gives " << whole;
    EXPECT_LE(whole, 6) << "CC " << c;
    previous = whole;
  }
  // Values past 127 count as 127.
  EXPECT_EQ(taper::mixerDecibels(200), taper::mixerDecibels(127));
  EXPECT_EQ(taper::mixerIntegerDecibels(255), 6);
}

// CC 93 to 97 round to 0 dB. For example, 96 is 0.160 dB, which becomes 0 and leads back to 95.
TEST(FC2LevelTaper, NeighbouringTopCCsShareAWholeDecibel) {
  for (int c = 93; c <= 97; ++c) {
    EXPECT_EQ(taper::mixerIntegerDecibels(static_cast<std::uint8_t>(c)), 0) << "CC " << c;
    EXPECT_TRUE(taper::mixerCCsShareIntegerDecibels(93, static_cast<std::uint8_t>(c)));
  }
  EXPECT_FALSE(taper::mixerCCsShareIntegerDecibels(92, 93));
  EXPECT_FALSE(taper::mixerCCsShareIntegerDecibels(97, 98));
  EXPECT_TRUE(taper::mixerCCsShareIntegerDecibels(0, 0));
  EXPECT_FALSE(taper::mixerCCsShareIntegerDecibels(0, 1));
  // A whole-decibel round trip does not give the same CC back: compare positions instead.
  EXPECT_EQ(taper::mixerCC(taper::mixerIntegerDecibels(96)), 95);
}

TEST(FC2LevelTaper, LinearToDecibelsAndToggle) {
  EXPECT_EQ(taper::decibels(1.0), 0.0);
  EXPECT_NEAR(taper::decibels(0.5), -6.0206, 0.0001);
  EXPECT_NEAR(taper::decibels(10.0), 20.0, 1e-12);
  // Zero, negative and NaN input give minus infinity, which the mixer curve turns into CC 0.
  EXPECT_EQ(taper::decibels(0.0), -inf);
  EXPECT_EQ(taper::decibels(-1.0), -inf);
  EXPECT_EQ(taper::decibels(nan), -inf);
  EXPECT_EQ(taper::toggleCC(true), 127);
  EXPECT_EQ(taper::toggleCC(false), 0);
}

} // namespace
} // namespace dialgrove
