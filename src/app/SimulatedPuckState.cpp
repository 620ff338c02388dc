/*
 * Carries a simulated puck's adoption between its options and one JSON text: load() fills the
 * options from the text, save() writes back what the puck holds.
 */
#include "app/SimulatedPuckState.h"

#include <nlohmann/json.hpp>

#include <string>

namespace dialgrove::app::SimulatedPuckState {

void load(const platform::UserDefaults &defaults, platform::fake::SimulatedPuck::Options &options) {
  const auto text = defaults.stringValue(key);
  if (!text) {
    return;
  }
  // With exceptions off, unreadable text parses to a discarded value, which is not an object and
  // so fails the check below.
  const auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("adopted") || !j["adopted"].is_boolean() ||
      !j.contains("model") || !j["model"].is_number_integer() || !j.contains("host") ||
      !j["host"].is_string() || (j.contains("hostID") && !j["hostID"].is_string())) {
    return;
  }
  // Nothing in options is touched until the whole record has passed, so a bad field cannot leave a
  // half-filled adoption.
  options.deviceInfo.adopted = j["adopted"].get<bool>();
  options.deviceInfo.model = j["model"].get<std::int64_t>();
  options.deviceInfo.host = j["host"].get<std::string>();
  // A record without hostID clears an identifier that was already in the options.
  options.adoptedHostID.reset();
  if (j.contains("hostID")) {
    options.adoptedHostID = j["hostID"].get<std::string>();
  }
}

bool save(platform::UserDefaults &defaults, const platform::fake::SimulatedPuck &puck) {
  const PuckDeviceInfo &info = puck.deviceInfo();
  nlohmann::json j{{"adopted", info.adopted}, {"model", info.model}, {"host", info.host}};
  if (puck.adoptedHostID()) {
    j["hostID"] = *puck.adoptedHostID();
  }
  return defaults.setString(key, j.dump()).has_value();
}

} // namespace dialgrove::app::SimulatedPuckState
