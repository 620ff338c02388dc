#pragma once
// One decoded MIDI 1.0 message with the values the rest of the system reads from it: the channel,
// the Universal MIDI Packet word sent out of the virtual source, and a one-line display summary.

#include <cstdint>
#include <string>

namespace dialgrove {

struct MIDIMessage {
  std::uint8_t status = 0; // the status byte, 0x80..0xFF
  std::uint8_t data1 = 0;  // 0 when the message has no data byte
  std::uint8_t data2 = 0;  // 0 when the message has no second data byte
  int byteCount = 0;       // meaningful bytes including the status: 1, 2 or 3

  constexpr MIDIMessage() = default;
  constexpr MIDIMessage(std::uint8_t status_, std::uint8_t data1_, std::uint8_t data2_,
                        int byteCount_)
      : status(status_), data1(data1_), data2(data2_), byteCount(byteCount_) {}

  constexpr bool isChannelVoice() const { return status >= 0x80 && status <= 0xEF; }
  constexpr bool isSystemRealTime() const { return (status & 0xF8) == 0xF8; }

  // One-based channel (1..16) of a channel-voice message; 0 for every other status.
  constexpr std::uint8_t channel() const {
    return isChannelVoice() ? static_cast<std::uint8_t>((status & 0x0F) + 1) : std::uint8_t{0};
  }

  // One 32-bit UMP word in group 0: message type 2 (MIDI 1.0 channel voice) or 1 (system).
  constexpr std::uint32_t umpWord() const {
    const std::uint32_t type = isChannelVoice() ? 2u : 1u;
    const std::uint32_t d1 = byteCount >= 2 ? (data1 & 0x7Fu) : 0u;
    const std::uint32_t d2 = byteCount >= 3 ? (data2 & 0x7Fu) : 0u;
    return (type << 28) | (std::uint32_t{status} << 16) | (d1 << 8) | d2;
  }

  // For display, e.g. "CC 7 = 100 (Ch 1)".
  std::string summary() const;

  friend constexpr bool operator==(const MIDIMessage &, const MIDIMessage &) = default;
};

} // namespace dialgrove
