#pragma once
// The limits the puck's firmware sets on what the host sends it, and the puck's own access point.

#include <cstddef>
#include <string_view>

namespace dialgrove {

// Limits of the puck firmware; byte counts are UTF-8 bytes.
namespace AdoptionLimits {
inline constexpr int maxControlPayloadBytes = 240;
inline constexpr int maxHostIDBytes = 36;
inline constexpr int maxHostNameBytes = 32;
inline constexpr int maxSSIDBytes = 32;
inline constexpr int maxPassBytes = 64;
inline constexpr std::size_t maxOTAImageBytes = 4 * 1024 * 1024;
// The puck's own access point in firmware-update mode.
inline constexpr std::string_view defaultSoftAPSSID = "Tessalumen-OTA";
inline constexpr std::string_view defaultSoftAPHost = "192.168.4.1";
} // namespace AdoptionLimits

} // namespace dialgrove
