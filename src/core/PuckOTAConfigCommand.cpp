#include "core/PuckOTAConfigCommand.h"

#include "core/Overloaded.h"

namespace dialgrove {

using nlohmann::json;

PuckOTAConfigCommand PuckOTAConfigCommand::setMode(PuckOTAMode mode) {
  return {SetMode{mode}};
}

PuckOTAConfigCommand PuckOTAConfigCommand::check() {
  return {Check{}};
}

PuckOTAConfigCommand PuckOTAConfigCommand::install() {
  return {Install{}};
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckOTAConfigCommand::encode() const {
  json object;
  std::visit(Overloaded{
                 [&](const SetMode &c) {
                   object = {{"mode", rawValue(c.mode)}};
                 },
                 [&](const Check &) {
                   object = {{"action", "check"}};
                 },
                 [&](const Install &) {
                   object = {{"action", "install"}};
                 },
             },
             value);
  return PuckJSON::encode(object, PuckJSON::Slashes::escaped);
}

Expected<PuckOTAConfigCommand, PuckJSONError>
PuckOTAConfigCommand::decode(std::span<const std::uint8_t> data) {
  auto object = PuckJSON::parseObject(data);
  if (!object) {
    return Unexpected(object.error());
  }
  PuckJSON::ObjectReader r(*object);
  const auto mode = r.optionalString("mode");
  const auto action = r.optionalString("action");
  if (r.error()) {
    return Unexpected(*r.error());
  }
  if (mode) {
    if (const auto parsed = puckOTAModeFromRawValue(*mode)) {
      return setMode(*parsed);
    }
    return Unexpected(PuckJSONError{"unknown mode \"" + *mode + "\""});
  }
  if (!action) {
    return Unexpected(PuckJSONError{"missing key \"mode\" or \"action\""});
  }
  if (*action == "check") {
    return check();
  }
  if (*action == "install") {
    return install();
  }
  return Unexpected(PuckJSONError{"unknown action \"" + *action + "\""});
}

} // namespace dialgrove
