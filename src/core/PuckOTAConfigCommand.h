#pragma once
// The commands the host writes to the puck's OTA config characteristic: set the update policy,
// check for an update, install it.

#include "core/Expected.h"
#include "core/PuckJSON.h"
#include "core/PuckOTAMode.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace dialgrove {

struct PuckOTAConfigCommand {
  struct SetMode {
    PuckOTAMode mode = PuckOTAMode::notify;
    friend bool operator==(const SetMode &, const SetMode &) = default;
  };
  struct Check {
    friend bool operator==(const Check &, const Check &) = default;
  };
  struct Install {
    friend bool operator==(const Install &, const Install &) = default;
  };

  std::variant<SetMode, Check, Install> value;

  static PuckOTAConfigCommand setMode(PuckOTAMode mode);
  static PuckOTAConfigCommand check();
  static PuckOTAConfigCommand install();

  Expected<std::vector<std::uint8_t>, PuckJSONError> encode() const;

  // The command as the puck receives it: {"mode":"auto"|"notify"} or {"action":"check"|"install"}.
  static Expected<PuckOTAConfigCommand, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckOTAConfigCommand, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }

  friend bool operator==(const PuckOTAConfigCommand &, const PuckOTAConfigCommand &) = default;
};

} // namespace dialgrove
