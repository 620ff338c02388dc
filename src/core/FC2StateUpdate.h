#pragma once
// One value read from Focusrite Control 2, on its way to the knob: a MIDI control-change number
// (28, 49, 87, 20 or 21) and its value (0 to 127).

#include <cstdint>

namespace dialgrove {

struct FC2StateUpdate {
  std::uint8_t cc = 0;
  std::uint8_t value = 0;

  friend bool operator==(const FC2StateUpdate &, const FC2StateUpdate &) = default;
};

} // namespace dialgrove
