#pragma once
// The puck's firmware-update policy, with its raw values and display names.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dialgrove {

// The puck's update policy. `auto` is a C++ keyword, hence `automatic`; its raw value is "auto".
enum class PuckOTAMode : std::uint8_t {
  automatic,
  notify,
};

inline constexpr std::array<PuckOTAMode, 2> allPuckOTAModes{PuckOTAMode::automatic,
                                                            PuckOTAMode::notify};

std::string_view rawValue(PuckOTAMode mode);    // "auto", "notify"
std::string_view displayName(PuckOTAMode mode); // "Automatic", "Notify Only"
// Exact, case-sensitive match of the raw value.
std::optional<PuckOTAMode> puckOTAModeFromRawValue(std::string_view rawValue);

} // namespace dialgrove
