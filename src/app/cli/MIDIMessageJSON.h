#pragma once
// One decoded MIDI message as the commands print it: the fields of `midi decode`, also used for
// the knob's messages of `puck watch`.

#include "core/MIDIMessage.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace dialgrove::cli {

// "0x20B00764": the Universal MIDI Packet word in upper-case hexadecimal.
inline std::string umpText(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

inline nlohmann::ordered_json midiMessageJSON(const MIDIMessage &m) {
  nlohmann::ordered_json j;
  j["status"] = m.status;
  j["data1"] = m.data1;
  j["data2"] = m.data2;
  j["byteCount"] = m.byteCount;
  j["channel"] = m.channel();
  j["umpWord"] = umpText(m.umpWord());
  j["summary"] = m.summary();
  return j;
}

} // namespace dialgrove::cli
