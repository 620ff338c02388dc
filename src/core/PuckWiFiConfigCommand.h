#pragma once
// The commands the host writes to the puck's Wi-Fi config characteristic: join a network, forget
// it.

#include "core/Expected.h"
#include "core/PuckJSON.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dialgrove {

// Unlike the adoption commands these are written with "/" escaped as "\/", without a "cmd" key
// and without an overall size check.
struct PuckWiFiConfigCommand {
  struct Connect {
    std::string ssid;
    std::string password;
    friend bool operator==(const Connect &, const Connect &) = default;
  };
  struct Forget {
    friend bool operator==(const Forget &, const Forget &) = default;
  };

  std::variant<Connect, Forget> value;

  static PuckWiFiConfigCommand connect(std::string ssid, std::string password);
  static PuckWiFiConfigCommand forget();

  // The network name is trimmed and cut to 32 bytes, the password cut to 64 bytes, never trimmed.
  Expected<std::vector<std::uint8_t>, PuckJSONError> encode() const;

  // The command as the puck receives it: {"action":"forget"} or both "ssid" and "password".
  static Expected<PuckWiFiConfigCommand, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckWiFiConfigCommand, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }

  friend bool operator==(const PuckWiFiConfigCommand &, const PuckWiFiConfigCommand &) = default;
};

} // namespace dialgrove
