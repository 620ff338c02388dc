#pragma once
// The six Focusrite Scarlett 4th Gen interfaces the companion knows, with the facts other parts
// need: USB product id (detection), names (display and the model the puck is told) and channel
// counts (metering). A model is stored and exchanged as its raw value, also in JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove {

enum class Model : std::uint8_t {
  solo = 0,
  twoI2 = 1,
  fourI4 = 2,
  sixteenI16 = 3,
  eighteenI16 = 4,
  eighteenI20 = 5,
};

// Every model in raw-value order.
inline constexpr std::array<Model, 6> allModels{Model::solo,        Model::twoI2,
                                                Model::fourI4,      Model::sixteenI16,
                                                Model::eighteenI16, Model::eighteenI20};

// USB vendor id shared by all six.
inline constexpr std::uint16_t focusriteVendorID = 0x1235;

// The raw value is also the model's identity.
constexpr int rawValue(Model model) {
  return static_cast<int>(model);
}

// Case for 0...5; nullopt for any other integer.
std::optional<Model> modelFromRawValue(long long rawValue);

// The model whose USB product id matches; the vendor id plays no part.
std::optional<Model> modelFromUSBPID(std::uint16_t usbPID);

// First model (raw-value order) whose short name equals `shortName` ignoring case.
std::optional<Model> modelFromShortName(std::string_view shortName);

// Model named in an audio device name: the name must contain "scarlett" (any case); the longest
// model names are tried first so that "18i20" is not read as something shorter.
std::optional<Model> modelFromDeviceName(std::string_view deviceName);

// Case name in code ("eighteenI20") and back, for logs and diagnostics.
std::string_view name(Model model);
std::optional<Model> modelNamed(std::string_view name);

std::string_view shortName(Model model); // "18i20"
std::string displayName(Model model);    // "Scarlett 18i20 4th Gen"
std::uint16_t usbPID(Model model);       // 0x8218 + raw value
int preampCount(Model model);
int inputCount(Model model);
int outputCount(Model model);

} // namespace dialgrove
