#pragma once
// Decides from a Bluetooth advertised or device name whether a peripheral is a puck.

#include <string_view>

namespace dialgrove::PuckNameMatcher {

inline constexpr std::string_view legacyName = "Tessalumen";
inline constexpr std::string_view currentName = "Zerin TX";

// Ignores letter case, Unicode white space, "-" and "_", so "zerin-tx" and "Zerin_TX 02" match;
// the brand may appear anywhere in the name.
bool isKnownPuckName(std::string_view name);

} // namespace dialgrove::PuckNameMatcher
