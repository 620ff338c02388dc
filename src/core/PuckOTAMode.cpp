#include "core/PuckOTAMode.h"

namespace dialgrove {

std::string_view rawValue(PuckOTAMode mode) {
  return mode == PuckOTAMode::automatic ? "auto" : "notify";
}

std::string_view displayName(PuckOTAMode mode) {
  return mode == PuckOTAMode::automatic ? "Automatic" : "Notify Only";
}

std::optional<PuckOTAMode> puckOTAModeFromRawValue(std::string_view text) {
  for (PuckOTAMode mode : allPuckOTAModes) {
    if (rawValue(mode) == text) {
      return mode;
    }
  }
  return std::nullopt;
}

} // namespace dialgrove
