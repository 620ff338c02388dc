#pragma once
// The GATT identifiers of the puck's BLE-MIDI and adoption services, and of the standard Device
// Information service the companion reads the puck's hardware model from.

#include <string_view>

namespace dialgrove {

// Upper-case UUID texts, as handed to the platform's UUID parser.
namespace TessalumenUUID {
inline constexpr std::string_view bleMIDIService = "03B80E5A-EDE8-4B33-A751-6CE34EC4C700";
inline constexpr std::string_view bleMIDIDataIO = "7772E5DB-3868-4112-A1A9-F2669D106BF3";
inline constexpr std::string_view adoptionService = "6B1E0001-4F8A-4C2D-9E71-0A7C3D5B8F20";
// Read by the host: PuckDeviceInfo JSON.
inline constexpr std::string_view deviceInfo = "6B1E0002-4F8A-4C2D-9E71-0A7C3D5B8F20";
// Written by the host: ProvisionCommand JSON.
inline constexpr std::string_view controlProvision = "6B1E0003-4F8A-4C2D-9E71-0A7C3D5B8F20";
} // namespace TessalumenUUID

// The standard Device Information service and its Model Number String, as short UUIDs.
namespace BLEDeviceInformationUUID {
inline constexpr std::string_view service = "180A";
inline constexpr std::string_view modelNumberString = "2A24";
} // namespace BLEDeviceInformationUUID

} // namespace dialgrove
