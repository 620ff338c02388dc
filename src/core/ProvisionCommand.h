#pragma once
// The commands the host writes to the puck's control-provision characteristic (adopt, set model,
// enter update mode, unadopt), their encoding within the firmware's limits, and why one failed.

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

} // namespace dialgrove
