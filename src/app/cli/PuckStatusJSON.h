#pragma once
// The puck central's published state as the puck commands print it: the connection line
// ({"state","name","id"}, "text" while Bluetooth is unavailable), the puck's JSON records as they
// are, and the one object of `puck status`.

#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace dialgrove::cli {

nlohmann::ordered_json connectionStateJSON(const PuckCentral &central);

// A record of the puck in its own JSON form, null when absent.
nlohmann::ordered_json optionalRecordJSON(const std::optional<PuckDeviceInfo> &record);
nlohmann::ordered_json optionalRecordJSON(const std::optional<PuckWiFiStatus> &record);
nlohmann::ordered_json optionalRecordJSON(const std::optional<PuckOTAStatus> &record);

// Connection, adoption, hardware model, model number, the three records, the attached interface
// and the last error, as one object.
nlohmann::ordered_json puckStatusJSON(const PuckCentral &central,
                                      const ScarlettUSBDetector &detector);

} // namespace dialgrove::cli
