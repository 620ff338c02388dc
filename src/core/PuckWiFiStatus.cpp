/*
 * Reads and writes the status record as JSON and turns it into one line of text for display. The
 * state stays a free string: it is lowered only for comparison, so decoding keeps its spelling and
 * accepts words the label does not know.
 */
#include "core/PuckWiFiStatus.h"

#include "core/UTF8Text.h"

namespace dialgrove {

using nlohmann::json;

namespace {

// Treats an empty string like an absent one, so a label never shows empty brackets or a blank
// name.
bool present(const std::optional<std::string> &text) {
  return text && !text->empty();
}

} // namespace

bool PuckWiFiStatus::isConnected() const {
  return UTF8Text::asciiLowercased(state) == "connected";
}

std::string PuckWiFiStatus::summaryLabel() const {
  const std::string lowered = UTF8Text::asciiLowercased(state);
  const std::string name = present(ssid) ? *ssid : std::string("Wi-Fi");
  if (lowered == "connected") {
    if (present(ip)) {
      return "Connected: " + name + " (" + *ip + ")";
    }
    return "Connected: " + name;
  }
  if (lowered == "connecting") {
    return "Connecting to " + name + "\u2026";
  }
  // With state "FAILED" and an empty reason, the lowered text matches here and the general
  // sentence is returned.
  if (lowered == "failed") {
    if (present(reason)) {
      return "Failed: " + *reason;
    }
    return "Wi-Fi connection failed";
  }
  // Every other state ends up here, including unknown words, and only the network name decides
  // between the two labels.
  if (present(ssid)) {
    return "Disconnected (" + *ssid + ")";
  }
  return "Not configured";
}

Expected<PuckWiFiStatus, PuckJSONError> PuckWiFiStatus::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<PuckWiFiStatus>(data, [](PuckJSON::ObjectReader &r) {
    PuckWiFiStatus status;
    status.state = r.requiredString("state");
    status.ssid = r.optionalString("ssid");
    status.ip = r.optionalString("ip");
    status.rssi = r.optionalInteger("rssi");
    status.reason = r.optionalString("reason");
    return status;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckWiFiStatus::encodeJSON() const {
  json object = {{"state", state}};
  PuckJSON::putOptional(object, "ssid", ssid);
  PuckJSON::putOptional(object, "ip", ip);
  PuckJSON::putOptional(object, "rssi", rssi);
  PuckJSON::putOptional(object, "reason", reason);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

} // namespace dialgrove
