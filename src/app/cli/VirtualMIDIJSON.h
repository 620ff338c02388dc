#pragma once
// The "Zerin TX" MIDI port as the commands print it: its name, "created" or "failed", the MIDI
// system's error text, and another port that stands for the same knob.

#include "companion/VirtualMIDIEndpoint.h"

#include <nlohmann/json.hpp>

#include <string>

namespace dialgrove::cli {

inline nlohmann::ordered_json virtualMIDIJSON(const VirtualMIDIEndpoint &endpoint) {
  nlohmann::ordered_json j{{"name", std::string(VirtualMIDIEndpoint::sourceName)}};
  j["state"] = endpoint.isActive.get() ? "created" : "failed";
  if (endpoint.lastError.get()) {
    j["error"] = *endpoint.lastError.get();
  }
  if (endpoint.conflictingExternalSourceName.get()) {
    j["conflictingSource"] = *endpoint.conflictingExternalSourceName.get();
  }
  return j;
}

} // namespace dialgrove::cli
