#pragma once
// The GATT identifiers of the puck's control service (firmware 0.4.2 and newer): Wi-Fi credentials
// and firmware updates.

#include <string_view>

namespace dialgrove {

namespace TessalumenControlUUID {
inline constexpr std::string_view service = "3D7A0001-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Written by the host: PuckWiFiConfigCommand JSON.
inline constexpr std::string_view wifiConfig = "3D7A0002-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Read and notified: PuckWiFiStatus JSON.
inline constexpr std::string_view wifiStatus = "3D7A0003-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Written with PuckOTAConfigCommand JSON; read and notified with PuckOTAStatus JSON.
inline constexpr std::string_view otaConfig = "3D7A0004-8E2B-4F61-B9C4-17E0D5A2C6F8";
} // namespace TessalumenControlUUID

} // namespace dialgrove
