#pragma once
// Reads the output of `iw dev` (the Linux wireless tool's list of interfaces), which stands in
// for the Mac's hardware-port list when the Wi-Fi device has to be looked up by tool.

#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::IWDeviceParser {

// The first interface of type "managed" (a station, as a computer on a network is), else the
// first interface listed; absent when the output names none.
std::optional<std::string> parseWiFiDevice(std::string_view iwDevOutput);

} // namespace dialgrove::IWDeviceParser
