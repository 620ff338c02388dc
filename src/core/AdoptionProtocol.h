#pragma once
// The puck's adoption service: GATT identifiers, firmware limits, the device-info record the
// puck publishes (and the similar record its update web server serves), the provisioning
// commands the host writes, and the rules that turn the puck's hardware-model reports into one
// text to show.

#include "core/Expected.h"
#include "core/Model.h"
#include "core/PuckJSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// Limits of the puck firmware; byte counts are UTF-8 bytes.
namespace AdoptionLimits {
inline constexpr int maxControlPayloadBytes = 240;
inline constexpr int maxHostIDBytes = 36;
inline constexpr int maxHostNameBytes = 32;
inline constexpr int maxSSIDBytes = 32;
inline constexpr int maxPassBytes = 64;
inline constexpr std::size_t maxOTAImageBytes = 4 * 1024 * 1024;
// The puck's own access point in firmware-update mode.
inline constexpr std::string_view defaultSoftAPSSID = "Tessalumen-OTA";
inline constexpr std::string_view defaultSoftAPHost = "192.168.4.1";
} // namespace AdoptionLimits

// What the puck reports on its device-info characteristic.
struct PuckDeviceInfo {
  std::string v; // firmware version
  bool adopted = false;
  std::int64_t model = 0; // raw value of the Model the puck was told
  std::string host;       // host name of the adopting computer, may be empty
  std::string slot;       // firmware slot it runs from
  std::optional<std::string> hw;

  // Absent when the puck holds a number that is no known model.
  std::optional<Model> scarlettModel() const;

  static Expected<PuckDeviceInfo, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckDeviceInfo, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  // The record as the puck writes it (compact, keys sorted, absent hw left out).
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckDeviceInfo &, const PuckDeviceInfo &) = default;
};

// What the puck's firmware-update web server reports about the puck.
struct OTAEndpointInfo {
  std::string product;
  std::string version;
  std::string slot;
  std::string model; // Scarlett model by short name, e.g. 4i4
  bool adopted = false;
  std::optional<std::string> hw;

  // The short name looked up ignoring case; absent when unknown.
  std::optional<Model> scarlettModel() const;

  static Expected<OTAEndpointInfo, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<OTAEndpointInfo, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const OTAEndpointInfo &, const OTAEndpointInfo &) = default;
};

struct ProvisionCommandError {
  enum class Kind {
    payloadTooLarge,
    emptyHostID,
    encodingFailed, // the JSON writer refused a text (not valid UTF-8)
  };

  Kind kind = Kind::emptyHostID;
  std::size_t byteCount = 0; // payloadTooLarge
  std::size_t limit = 0;     // payloadTooLarge
  std::string detail;        // encodingFailed: the writer's description

  static ProvisionCommandError payloadTooLarge(std::size_t byteCount, std::size_t limit);
  static ProvisionCommandError emptyHostID();
  static ProvisionCommandError encodingFailed(std::string detail);

  // The text shown to the user.
  std::string description() const;

  friend bool operator==(const ProvisionCommandError &, const ProvisionCommandError &) = default;
};

// A command written to the controlProvision characteristic.
struct ProvisionCommand {
  struct Adopt {
    std::string hostID;
    std::string hostName;
    Model model = Model::solo;
    friend bool operator==(const Adopt &, const Adopt &) = default;
  };
  struct SetModel {
    Model model = Model::solo;
    friend bool operator==(const SetModel &, const SetModel &) = default;
  };
  // Without a usable network name the puck opens its own access point.
  struct EnterOTA {
    std::optional<std::string> ssid;
    std::optional<std::string> pass;
    friend bool operator==(const EnterOTA &, const EnterOTA &) = default;
  };
  struct Unadopt {
    friend bool operator==(const Unadopt &, const Unadopt &) = default;
  };

  std::variant<Adopt, SetModel, EnterOTA, Unadopt> value;

  static ProvisionCommand adopt(std::string hostID, std::string hostName, Model model);
  static ProvisionCommand setModel(Model model);
  static ProvisionCommand enterOTA(std::optional<std::string> ssid,
                                   std::optional<std::string> pass);
  static ProvisionCommand unadopt();

  // The bytes to write: compact JSON, keys sorted, "/" not escaped, texts cut to the firmware's
  // limits; fails rather than produce a payload the firmware would refuse.
  Expected<std::vector<std::uint8_t>, ProvisionCommandError> encodeJSON() const;

  // Reads a command as the puck receives it (for the simulated puck and diagnostics): "cmd" names
  // the case, an adopt or set_model needs a known model, enter_ota without "ssid" is the
  // access-point form. Texts are taken as written; limits are the sender's business.
  static Expected<ProvisionCommand, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<ProvisionCommand, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }

  // Longest prefix of whole Unicode scalars that fits in maxBytes UTF-8 bytes. A malformed byte
  // counts as one unit of its own, so the result never grows and never splits a valid scalar.
  static std::string truncateUTF8(std::string_view text, int maxBytes);

  friend bool operator==(const ProvisionCommand &, const ProvisionCommand &) = default;
};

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
