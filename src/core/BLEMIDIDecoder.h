#pragma once
// Turns BLE-MIDI packets (one characteristic notification each) into MIDI 1.0 messages. Every
// byte sequence is valid input: malformed or truncated packets yield fewer messages. SysEx is only
// tracked so that its bytes are skipped, also across packets; its payload is never delivered.

#include "core/MIDIMessage.h"
#include "core/MIDIMessageList.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dialgrove {

class BLEMIDIDecoder {
public:
  BLEMIDIDecoder() = default;

  // The messages of one packet, in packet order. Allocates only for a packet with more messages
  // than the list holds inline, and then once.
  MIDIMessageList decode(std::span<const std::uint8_t> bytes);

  // Appends the messages of one packet to `out` and returns how many were appended; grows `out` at
  // most once, so a reused vector makes decoding allocation-free.
  std::size_t decode(std::span<const std::uint8_t> bytes, std::vector<MIDIMessage> &out);

  // Forgets an unfinished SysEx; called whenever a connection to the puck starts or ends.
  void reset() { inSysEx_ = false; }

  // A SysEx has started (0xF0) and its end (0xF7) has not been seen yet.
  bool isInSysEx() const { return inSysEx_; }

private:
  bool inSysEx_ = false;
};

} // namespace dialgrove
