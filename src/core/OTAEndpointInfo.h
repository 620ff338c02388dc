#pragma once
// The record the puck's firmware-update web server answers GET /info with.

#include "core/Expected.h"
#include "core/Model.h"
#include "core/PuckJSON.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// What the puck's firmware-update web server reports about the puck.
struct OTAEndpointInfo {
  std::string product;
  std::string version;
  std::string slot;
  std::string model; // Scarlett model by short name, e.g. 4i4
  bool adopted = false;
  std::optional<std::string> hw;

  // The short name looked up ignoring case; absent when unknown.
  std::optional<Model> scarlettModel() const;

  static Expected<OTAEndpointInfo, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<OTAEndpointInfo, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const OTAEndpointInfo &, const OTAEndpointInfo &) = default;
};

} // namespace dialgrove
