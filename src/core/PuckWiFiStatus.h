#pragma once
// The Wi-Fi status record the puck reports on its control service, and how it is shown.

#include "core/Expected.h"
#include "core/PuckJSON.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

struct PuckWiFiStatus {
  std::string state; // connected, connecting, failed have a meaning, compared ignoring case
  std::optional<std::string> ssid;
  std::optional<std::string> ip;
  std::optional<std::int64_t> rssi;
  std::optional<std::string> reason;

  bool isConnected() const;
  std::string summaryLabel() const;

  static Expected<PuckWiFiStatus, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckWiFiStatus, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  // The record as the puck writes it (compact, keys sorted, absent keys left out).
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckWiFiStatus &, const PuckWiFiStatus &) = default;
};

} // namespace dialgrove
