/*
 * Converts gains to control values and back by normalising between floor and top and applying a
 * power. Both forward curves share curveCC and differ in range and exponent, while the
 * whole-decibel comparison rests on the inverse mixer curve.
 */
#include "core/FC2LevelTaper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dialgrove::FC2LevelTaper {

namespace {

std::uint8_t curveCC(double decibels, double floor, double top, double exponent) {
  if (!std::isfinite(decibels) || decibels <= floor) {
    return 0;
  }
  // On the mixer curve 0 dB gives n = 128/134, the power makes it 0.75, and 95.25 rounds to 95.
  const double n = std::clamp((decibels - floor) / (top - floor), 0.0, 1.0);
  // std::round rounds halves away from zero.
  const double v = std::round(std::pow(n, exponent) * maxCC);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, static_cast<double>(maxCC)));
}

} // namespace

std::uint8_t mixerCC(double fromDecibels) {
  return curveCC(fromDecibels, mixerFloorDecibels, mixerTopDecibels, mixerExponent);
}

double mixerDecibels(std::uint8_t fromCC) {
  const double b = std::min(static_cast<double>(fromCC) / maxCC, 1.0);
  // Position 0 needs its own result: the formula would give the finite floor of -128 dB.
  if (b > 0) {
    return std::pow(b, mixerInverseExponent) * (mixerTopDecibels - mixerFloorDecibels) +
           mixerFloorDecibels;
  }
  return -std::numeric_limits<double>::infinity();
}

int mixerIntegerDecibels(std::uint8_t fromCC) {
  const double d = mixerDecibels(fromCC);
  // Converting an infinity to int is undefined, so off is caught before the cast.
  if (!std::isfinite(d)) {
    return offIntegerDecibels;
  }
  return std::max(static_cast<int>(std::round(d)), offIntegerDecibels);
}

bool mixerCCsShareIntegerDecibels(std::uint8_t a, std::uint8_t b) {
  return mixerIntegerDecibels(a) == mixerIntegerDecibels(b);
}

std::uint8_t outputCC(double fromDecibels) {
  return curveCC(fromDecibels, outputFloorDecibels, 0.0, outputExponent);
}

double decibels(double fromLinear) {
  if (fromLinear > 0) {
    return 20.0 * std::log10(fromLinear);
  }
  return -std::numeric_limits<double>::infinity();
}

} // namespace dialgrove::FC2LevelTaper
