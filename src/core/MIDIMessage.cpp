/*
 * Builds the display text by switching on the kind of message; channel-voice kinds end with the
 * channel, the rest show only their raw status in hexadecimal.
 */
#include "core/MIDIMessage.h"

#include <cstdio>

namespace dialgrove {

std::string MIDIMessage::summary() const {
  const std::string ch = " (Ch " + std::to_string(channel()) + ")";
  const std::string d1 = std::to_string(data1);
  const std::string d2 = std::to_string(data2);
  // The mask drops the channel bits, so 0x93 is handled as 0x90.
  switch (status & 0xF0) {
  case 0x80:
    return "Note Off " + d1 + ch;
  case 0x90:
    // Velocity 0 is the running-status way of saying Note Off.
    return data2 == 0 ? "Note Off " + d1 + ch : "Note On " + d1 + " v" + d2 + ch;
  case 0xA0:
    return "Poly AT " + d1 + " = " + d2 + ch;
  case 0xB0:
    return "CC " + d1 + " = " + d2 + ch;
  case 0xC0:
    return "PC " + d1 + ch;
  case 0xD0:
    // data1 holds the low seven bits: 0 and 64 give 8192, the centre.
    return "Ch Pressure " + d1 + ch;
  case 0xE0:
    // The raw 14-bit value, not centred.
    return "Pitch Bend " + std::to_string(int{data1} + 128 * int{data2}) + ch;
  default: {
    char text[16];
    std::snprintf(text, sizeof text, "Sys 0x%02X", static_cast<unsigned>(status));
    return text;
  }
  }
}

} // namespace dialgrove
