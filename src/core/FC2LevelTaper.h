#pragma once
// Conversion between the decibel gains Focusrite Control 2 reports and the 7-bit control values
// the knob shows. Two power-law curves on a normalised fader position: the mixer curve (-128 dB to
// +6 dB, 0 dB at 75 % of travel) for playback and input levels, and the output curve (-127 dB to
// 0 dB, -25 dB at half travel). Pure functions; none allocates or fails.

#include <cstdint>

namespace dialgrove::FC2LevelTaper {

inline constexpr double mixerFloorDecibels = -128.0;
inline constexpr double mixerTopDecibels = 6.0;
// ln 0.75 / ln(128/134): puts 0 dB at 75 % of travel.
inline constexpr double mixerExponent = 6.279960405083658;
// 1 / mixerExponent, as used by the inverse curve.
inline constexpr double mixerInverseExponent = 0.159236672764767;

inline constexpr double outputFloorDecibels = -127.0;
// ln 0.5 / ln(102/127): puts -25 dB at half travel.
inline constexpr double outputExponent = 3.1619619038617595;

// Whole-decibel value that stands for "off".
inline constexpr int offIntegerDecibels = -128;

inline constexpr std::uint8_t maxCC = 127;

// Gain to control value on the mixer curve; NaN, infinities and gains at or below the floor give 0.
std::uint8_t mixerCC(double fromDecibels);

// Control value to gain on the mixer curve; 0 gives -infinity, values above 127 count as 127.
double mixerDecibels(std::uint8_t fromCC);

// mixerDecibels rounded to a whole decibel (halves away from zero); -128 stands for off.
int mixerIntegerDecibels(std::uint8_t fromCC);

bool mixerCCsShareIntegerDecibels(std::uint8_t a, std::uint8_t b);

// Gain to control value on the output curve; NaN, infinities and gains at or below the floor
// give 0.
std::uint8_t outputCC(double fromDecibels);

// Linear amplitude to dB; 0 or less (and NaN) give -infinity.
double decibels(double fromLinear);

constexpr std::uint8_t toggleCC(bool on) {
  return on ? maxCC : 0;
}

} // namespace dialgrove::FC2LevelTaper
