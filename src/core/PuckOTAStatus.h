#pragma once
// The firmware-update status record the puck reports on its OTA config characteristic, and what it
// means for the panel.

#include "core/Expected.h"
#include "core/PuckJSON.h"
#include "core/PuckOTAMode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

struct PuckOTAStatus {
  std::optional<std::string> current; // installed firmware version
  std::optional<std::string> latest;  // newest version known to the puck
  std::optional<std::string> mode;    // "auto" or "notify"
  std::string state; // checking, downloading, verifying, rebooting, available have a meaning
  std::optional<std::int64_t> progress; // percent
  std::optional<std::string> error;

  // "auto" in any letter case is automatic; anything else, or no mode, is notify.
  PuckOTAMode otaMode() const;
  bool isBusy() const;
  bool isUpdateAvailable() const;
  // 0...1; an absent or negative progress is 0.
  double progressFraction() const;

  static Expected<PuckOTAStatus, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckOTAStatus, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckOTAStatus &, const PuckOTAStatus &) = default;
};

} // namespace dialgrove
