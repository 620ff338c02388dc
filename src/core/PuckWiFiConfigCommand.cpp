/*
 * Converts a Wi-Fi command between its variant form and JSON bytes. Encoding visits the variant
 * and builds one object, while decoding picks the alternative by whether "action" is there.
 * Trimming and cutting happen only on the way out, so a padded or overlong network name does not
 * compare equal after a round trip.
 */
#include "core/PuckWiFiConfigCommand.h"

#include "core/AdoptionLimits.h"
#include "core/Overloaded.h"
#include "core/ProvisionCommand.h"
#include "core/UTF8Text.h"

#include <utility>

namespace dialgrove {

using nlohmann::json;

PuckWiFiConfigCommand PuckWiFiConfigCommand::connect(std::string ssid, std::string password) {
  return {Connect{std::move(ssid), std::move(password)}};
}

PuckWiFiConfigCommand PuckWiFiConfigCommand::forget() {
  return {Forget{}};
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckWiFiConfigCommand::encode() const {
  json object;
  std::visit(
      Overloaded{
          [&](const Connect &c) {
            // The name is trimmed before it is cut, so leading blanks do not use up its byte
            // limit.
            object = {
                {"password",
                 ProvisionCommand::truncateUTF8(c.password, AdoptionLimits::maxPassBytes)},
                {"ssid", ProvisionCommand::truncateUTF8(UTF8Text::trimWhitespaceAndNewlines(c.ssid),
                                                        AdoptionLimits::maxSSIDBytes)},
            };
          },
          [&](const Forget &) {
            object = {{"action", "forget"}};
          },
      },
      value);
  return PuckJSON::encode(object, PuckJSON::Slashes::escaped);
}

Expected<PuckWiFiConfigCommand, PuckJSONError>
PuckWiFiConfigCommand::decode(std::span<const std::uint8_t> data) {
  auto object = PuckJSON::parseObject(data);
  if (!object) {
    return Unexpected(object.error());
  }
  PuckJSON::ObjectReader r(*object);
  // With "forget" the function returns at once, so a network name or password in the same object
  // is ignored.
  if (const auto action = r.optionalString("action")) {
    if (*action != "forget") {
      return Unexpected(PuckJSONError{"unknown action \"" + *action + "\""});
    }
    return forget();
  }
  Connect c;
  c.ssid = r.requiredString("ssid");
  c.password = r.requiredString("password");
  // One check covers both reads above, and the command is built only when neither failed.
  if (r.error()) {
    return Unexpected(*r.error());
  }
  return PuckWiFiConfigCommand{std::move(c)};
}

} // namespace dialgrove
