#include "core/ProvisionCommand.h"

#include "core/AdoptionLimits.h"
#include "core/Overloaded.h"
#include "core/UTF8Text.h"

#include <utility>

namespace dialgrove {

using nlohmann::json;

ProvisionCommandError ProvisionCommandError::payloadTooLarge(std::size_t byteCount,
                                                             std::size_t limit) {
  ProvisionCommandError e;
  e.kind = Kind::payloadTooLarge;
  e.byteCount = byteCount;
  e.limit = limit;
  return e;
}

ProvisionCommandError ProvisionCommandError::emptyHostID() {
  return ProvisionCommandError{};
}

ProvisionCommandError ProvisionCommandError::encodingFailed(std::string detail) {
  ProvisionCommandError e;
  e.kind = Kind::encodingFailed;
  e.detail = std::move(detail);
  return e;
}

std::string ProvisionCommandError::description() const {
  switch (kind) {
  case Kind::payloadTooLarge:
    return "Control payload (" + std::to_string(byteCount) +
           " bytes) exceeds Firmware 0.3.0 limit (" + std::to_string(limit) + " bytes).";
  case Kind::emptyHostID:
    return "Host ID must not be empty when adopting an Zerin TX puck.";
  case Kind::encodingFailed:
    return "Couldn't encode the control payload: " + detail;
  }
  return {};
}

// ---- ProvisionCommand --------------------------------------------------------------------------

ProvisionCommand ProvisionCommand::adopt(std::string hostID, std::string hostName, Model model) {
  return {Adopt{std::move(hostID), std::move(hostName), model}};
}

ProvisionCommand ProvisionCommand::setModel(Model model) {
  return {SetModel{model}};
}

ProvisionCommand ProvisionCommand::enterOTA(std::optional<std::string> ssid,
                                            std::optional<std::string> pass) {
  return {EnterOTA{std::move(ssid), std::move(pass)}};
}

ProvisionCommand ProvisionCommand::unadopt() {
  return {Unadopt{}};
}

std::string ProvisionCommand::truncateUTF8(std::string_view text, int maxBytes) {
  if (maxBytes <= 0) {
    return {};
  }
  return std::string(
      text.substr(0, UTF8Text::wholeScalarPrefixLength(text, static_cast<std::size_t>(maxBytes))));
}

Expected<std::vector<std::uint8_t>, ProvisionCommandError> ProvisionCommand::encodeJSON() const {
  json object;
  bool emptyID = false;
  std::visit(
      Overloaded{
          [&](const Adopt &c) {
            const std::string id = truncateUTF8(UTF8Text::trimWhitespaceAndNewlines(c.hostID),
                                                AdoptionLimits::maxHostIDBytes);
            emptyID = id.empty();
            object = {{"cmd", "adopt"},
                      {"host_id", id},
                      {"host_name", truncateUTF8(c.hostName, AdoptionLimits::maxHostNameBytes)},
                      {"model", rawValue(c.model)}};
          },
          [&](const SetModel &c) {
            object = {{"cmd", "set_model"}, {"model", rawValue(c.model)}};
          },
          [&](const EnterOTA &c) {
            object = {{"cmd", "enter_ota"}};
            const std::string ssid =
                c.ssid ? truncateUTF8(*c.ssid, AdoptionLimits::maxSSIDBytes) : std::string();
            if (!ssid.empty()) {
              object["ssid"] = ssid;
              object["pass"] = truncateUTF8(c.pass.value_or(""), AdoptionLimits::maxPassBytes);
            }
          },
          [&](const Unadopt &) {
            object = {{"cmd", "unadopt"}};
          },
      },
      value);
  if (emptyID) {
    return Unexpected(ProvisionCommandError::emptyHostID());
  }
  auto bytes = PuckJSON::encode(object, PuckJSON::Slashes::plain);
  if (!bytes) {
    return Unexpected(ProvisionCommandError::encodingFailed(bytes.error().description));
  }
  const auto limit = static_cast<std::size_t>(AdoptionLimits::maxControlPayloadBytes);
  if (bytes->size() > limit) {
    return Unexpected(ProvisionCommandError::payloadTooLarge(bytes->size(), limit));
  }
  return std::move(*bytes);
}

Expected<ProvisionCommand, PuckJSONError>
ProvisionCommand::decode(std::span<const std::uint8_t> data) {
  auto object = PuckJSON::parseObject(data);
  if (!object) {
    return Unexpected(object.error());
  }
  PuckJSON::ObjectReader r(*object);
  const std::string cmd = r.requiredString("cmd");
  if (r.error()) {
    return Unexpected(*r.error());
  }
  auto readModel = [&r]() -> std::optional<Model> {
    const std::int64_t raw = r.requiredInteger("model");
    if (r.error()) {
      return std::nullopt;
    }
    return modelFromRawValue(raw);
  };
  ProvisionCommand command{Unadopt{}};
  if (cmd == "adopt") {
    Adopt adopt;
    adopt.hostID = r.requiredString("host_id");
    adopt.hostName = r.requiredString("host_name");
    const auto model = readModel();
    if (!r.error() && !model) {
      return Unexpected(PuckJSONError{"unknown model " + object->at("model").dump()});
    }
    adopt.model = model.value_or(Model::solo);
    command.value = std::move(adopt);
  } else if (cmd == "set_model") {
    const auto model = readModel();
    if (!r.error() && !model) {
      return Unexpected(PuckJSONError{"unknown model " + object->at("model").dump()});
    }
    command.value = SetModel{model.value_or(Model::solo)};
  } else if (cmd == "enter_ota") {
    EnterOTA ota;
    ota.ssid = r.optionalString("ssid");
    ota.pass = r.optionalString("pass");
    command.value = std::move(ota);
  } else if (cmd == "unadopt") {
    command.value = Unadopt{};
  } else {
    return Unexpected(PuckJSONError{"unknown command \"" + cmd + "\""});
  }
  if (r.error()) {
    return Unexpected(*r.error());
  }
  return command;
}

} // namespace dialgrove
