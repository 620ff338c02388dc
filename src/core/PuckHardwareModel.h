#pragma once
// The rules that turn the puck's hardware-model reports (Device Information, device info, the
// update server's info) into one text to show.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// Turns the puck's various hardware-model reports into one text.
namespace PuckHardwareModel {

// Assumed for a connected puck that reports none.
inline constexpr std::string_view defaultModel = "ZTX-BATV2";

// The Device Information Model Number String value: absent, or not UTF-8, or blank (white space,
// line breaks and NULs at both ends are dropped) gives absent.
std::optional<std::string> parseModelNumberString(std::span<const std::uint8_t> data);
std::optional<std::string>
parseModelNumberString(const std::optional<std::vector<std::uint8_t>> &data);

// Trimmed of white space and line breaks; absent when that leaves nothing.
std::optional<std::string> clean(const std::optional<std::string> &text);

// First report that is present and not blank, trimmed; else defaultModel when connected.
std::optional<std::string> resolve(const std::optional<std::string> &disModelNumber,
                                   const std::optional<std::string> &deviceInfoHW,
                                   const std::optional<std::string> &otaInfoHW, bool isConnected);

// "model · vfirmware · slot" of the parts that are present; empty when none is.
std::string metadataLine(const std::optional<std::string> &model,
                         const std::optional<std::string> &firmwareVersion,
                         const std::optional<std::string> &slot);

} // namespace PuckHardwareModel

} // namespace dialgrove
