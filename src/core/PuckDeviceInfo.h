#pragma once
// The record the puck publishes on its adoption service's device-info characteristic.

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

// What the puck reports on its device-info characteristic.
struct PuckDeviceInfo {
  std::string v; // firmware version
  bool adopted = false;
  std::int64_t model = 0; // raw value of the Model the puck was told
  std::string host;       // host name of the adopting computer, may be empty
  std::string slot;       // firmware slot it runs from
  std::optional<std::string> hw;

  // Absent when the puck holds a number that is no known model.
  std::optional<Model> scarlettModel() const;

  static Expected<PuckDeviceInfo, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckDeviceInfo, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  // The record as the puck writes it (compact, keys sorted, absent hw left out).
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckDeviceInfo &, const PuckDeviceInfo &) = default;
};

} // namespace dialgrove
