/*
 * Turns the central's and the detector's current values into ordered JSON, so keys print in the
 * order they are assigned. puckStatusJSON starts from the connection line and appends to it, which
 * means a key added to connectionStateJSON also appears in the status object. Absent values become
 * null rather than missing keys, apart from "text".
 */
#include "app/cli/PuckStatusJSON.h"

namespace dialgrove::cli {

namespace {

using JSON = nlohmann::ordered_json;

// Goes through the record's own encoder and parses the bytes back, so the keys are those of the
// record's JSON form. An absent record, a failed encoding and unparsable bytes all give null.
template <typename Record>
JSON recordJSON(const std::optional<Record> &record) {
  if (!record) {
    return nullptr;
  }
  const auto encoded = record->encodeJSON();
  if (!encoded) {
    return nullptr;
  }
  const auto &bytes = encoded.value();
  // The false turns exceptions off: bad input yields a discarded value, which is replaced by null
  // because it must not be printed.
  auto j = JSON::parse(bytes.begin(), bytes.end(), nullptr, false);
  return j.is_discarded() ? JSON(nullptr) : j;
}

JSON optionalText(const std::optional<std::string> &text) {
  return text ? JSON(*text) : JSON(nullptr);
}

} // namespace

JSON connectionStateJSON(const PuckCentral &central) {
  const PuckConnectionState &state = central.connectionState.get();
  JSON line;
  line["state"] = std::string(name(state.kind));
  // The only key that depends on the state, so readers have to expect it to be missing.
  if (state.is(PuckConnectionState::Kind::bluetoothUnavailable)) {
    line["text"] = state.text;
  }
  const auto &peripheralName = central.connectedPeripheralName.get();
  const auto &id = central.connectedPeripheralID.get();
  line["name"] = peripheralName ? JSON(*peripheralName) : nullptr;
  line["id"] = id ? JSON(id->uuidString()) : nullptr;
  return line;
}

JSON optionalRecordJSON(const std::optional<PuckDeviceInfo> &record) {
  return recordJSON(record);
}
JSON optionalRecordJSON(const std::optional<PuckWiFiStatus> &record) {
  return recordJSON(record);
}
JSON optionalRecordJSON(const std::optional<PuckOTAStatus> &record) {
  return recordJSON(record);
}

// Reads whatever is published at the moment of the call and waits for nothing; a record that has
// not arrived by then shows as null.
JSON puckStatusJSON(const PuckCentral &central, const ScarlettUSBDetector &detector) {
  JSON j = connectionStateJSON(central);
  j["adoptedByThisMac"] = central.isAdoptedByThisMac();
  j["hardwareModel"] = optionalText(central.hardwareModel());
  j["modelNumber"] = optionalText(central.disModelNumber.get());
  j["deviceInfo"] = optionalRecordJSON(central.deviceInfo.get());
  j["wifiStatus"] = optionalRecordJSON(central.wifiStatus.get());
  j["otaStatus"] = optionalRecordJSON(central.otaStatus.get());
  const auto &attached = detector.connectedInterface.get();
  j["attachedInterface"] = attached ? JSON(displayName(*attached)) : JSON(nullptr);
  j["lastError"] = optionalText(central.lastError.get());
  return j;
}

} // namespace dialgrove::cli
