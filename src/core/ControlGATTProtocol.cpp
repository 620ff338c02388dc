/*
 * Converts the Wi-Fi and OTA commands and status records to and from JSON bytes, and derives
 * labels and flags from the statuses. A command holds one of several alternatives: the factories
 * create it, encode visits it to build a single object, and decode picks the alternative from the
 * keys it finds. A status keeps its state text as received, and the query methods compare it in
 * ASCII lower case, so an unknown state still decodes and falls through to their defaults. Bad
 * input comes back from decode as a PuckJSONError.
 */
#include "core/ControlGATTProtocol.h"

#include "core/AdoptionProtocol.h"
#include "core/Overloaded.h"
#include "core/UTF8Text.h"

namespace dialgrove {

using nlohmann::json;

namespace {

// Empty text counts as missing, so a label never shows empty brackets or a blank network name.
bool present(const std::optional<std::string> &text) {
  return text && !text->empty();
}

} // namespace

// ---- PuckWiFiConfigCommand ---------------------------------------------------------------------

PuckWiFiConfigCommand PuckWiFiConfigCommand::connect(std::string ssid, std::string password) {
  // Keeps both texts as given. Trimming and length limits are applied in encode, so a decoded copy
  // of the command can differ from this one.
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
            // The SSID is trimmed before it is cut, so surrounding whitespace does not use up its
            // byte limit. The password is only cut, because spaces can be part of it.
            object = {
                {"password",
                 ProvisionCommand::truncateUTF8(c.password, AdoptionLimits::maxPassBytes)},
                {"ssid", ProvisionCommand::truncateUTF8(UTF8Text::trimWhitespaceAndNewlines(c.ssid),
                                                        AdoptionLimits::maxSSIDBytes)},
            };
          },
          [&](const Forget &) {
            // The double braces matter: nlohmann::json reads a list of pairs that begin with a
            // string as an object, while a single pair of braces would give an array of two
            // strings.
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
  // An action takes precedence: with "forget" present, an ssid or password in the same object is
  // not looked at. Any other action is an error, even next to complete credentials.
  if (const auto action = r.optionalString("action")) {
    if (*action != "forget") {
      return Unexpected(PuckJSONError{"unknown action \"" + *action + "\""});
    }
    return forget();
  }
  Connect c;
  c.ssid = r.requiredString("ssid");
  c.password = r.requiredString("password");
  // One check after both reads covers either key, so `c` is not used until both are known to be
  // good.
  if (r.error()) {
    return Unexpected(*r.error());
  }
  return PuckWiFiConfigCommand{std::move(c)};
}

// ---- PuckWiFiStatus ----------------------------------------------------------------------------

bool PuckWiFiStatus::isConnected() const {
  return UTF8Text::asciiLowercased(state) == "connected";
}

std::string PuckWiFiStatus::summaryLabel() const {
  const std::string lowered = UTF8Text::asciiLowercased(state);
  // The fallback keeps the connected and connecting labels readable without an SSID. The last
  // branch tests ssid itself, since `name` is never empty.
  const std::string name = present(ssid) ? *ssid : std::string("Wi-Fi");
  if (lowered == "connected") {
    if (present(ip)) {
      return "Connected: " + name + " (" + *ip + ")";
    }
    return "Connected: " + name;
  }
  if (lowered == "connecting") {
    return "Connecting to " + name + "\u2026";
  }
  if (lowered == "failed") {
    if (present(reason)) {
      return "Failed: " + *reason;
    }
    return "Wi-Fi connection failed";
  }
  // Reached for every state not matched above, such as "idle": with the SSID "Home" it gives
  // "Disconnected (Home)", without one "Not configured".
  if (present(ssid)) {
    return "Disconnected (" + *ssid + ")";
  }
  return "Not configured";
}

Expected<PuckWiFiStatus, PuckJSONError> PuckWiFiStatus::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<PuckWiFiStatus>(data, [](PuckJSON::ObjectReader &r) {
    PuckWiFiStatus status;
    // The one required key; the other fields are optional because a status need not have a
    // network, address or reason to report.
    status.state = r.requiredString("state");
    status.ssid = r.optionalString("ssid");
    status.ip = r.optionalString("ip");
    status.rssi = r.optionalInteger("rssi");
    status.reason = r.optionalString("reason");
    return status;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckWiFiStatus::encodeJSON() const {
  json object = {{"state", state}};
  PuckJSON::putOptional(object, "ssid", ssid);
  PuckJSON::putOptional(object, "ip", ip);
  PuckJSON::putOptional(object, "rssi", rssi);
  PuckJSON::putOptional(object, "reason", reason);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

// ---- PuckOTAMode -------------------------------------------------------------------------------

std::string_view rawValue(PuckOTAMode mode) {
  // This spelling is used in the JSON and is what puckOTAModeFromRawValue matches, so changing it
  // changes both encode and decode. The display names are separate.
  return mode == PuckOTAMode::automatic ? "auto" : "notify";
}

std::string_view displayName(PuckOTAMode mode) {
  return mode == PuckOTAMode::automatic ? "Automatic" : "Notify Only";
}

std::optional<PuckOTAMode> puckOTAModeFromRawValue(std::string_view text) {
  for (PuckOTAMode mode : allPuckOTAModes) {
    // Exact comparison: "Auto" gives nullopt here, although PuckOTAStatus::otaMode accepts it.
    if (rawValue(mode) == text) {
      return mode;
    }
  }
  return std::nullopt;
}

// ---- PuckOTAConfigCommand ----------------------------------------------------------------------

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
  // Each alternative writes exactly one key, `mode` or `action`, and decode tells them apart by
  // that key.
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
  // Both keys are read before this check, so an error recorded for either one fails the decode
  // even if the other is usable.
  if (r.error()) {
    return Unexpected(*r.error());
  }
  // Mode wins when both keys are there: mode "auto" with action "check" decodes as
  // setMode(automatic). An unknown mode is an error and does not fall back to the action.
  if (mode) {
    if (const auto parsed = puckOTAModeFromRawValue(*mode)) {
      return setMode(*parsed);
    }
    return Unexpected(PuckJSONError{"unknown mode \"" + *mode + "\""});
  }
  // Has to precede the comparisons below, which dereference `action`.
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

// ---- PuckOTAStatus -----------------------------------------------------------------------------

PuckOTAMode PuckOTAStatus::otaMode() const {
  // Only "auto", in any letter case, counts as automatic. A missing or unknown mode reads as
  // notify.
  return mode && UTF8Text::asciiLowercased(*mode) == "auto" ? PuckOTAMode::automatic
                                                            : PuckOTAMode::notify;
}

bool PuckOTAStatus::isBusy() const {
  const std::string lowered = UTF8Text::asciiLowercased(state);
  // A state outside this list, including "available" and unknown text, is not busy.
  return lowered == "checking" || lowered == "downloading" || lowered == "verifying" ||
         lowered == "rebooting";
}

bool PuckOTAStatus::isUpdateAvailable() const {
  return UTF8Text::asciiLowercased(state) == "available";
}

double PuckOTAStatus::progressFraction() const {
  // Missing and negative progress give 0, and values above 100 give 1, so the result stays within
  // 0 to 1; 45 gives 0.45.
  if (!progress || *progress <= 0) {
    return 0.0;
  }
  if (*progress >= 100) {
    return 1.0;
  }
  return static_cast<double>(*progress) / 100.0;
}

Expected<PuckOTAStatus, PuckJSONError> PuckOTAStatus::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<PuckOTAStatus>(data, [](PuckJSON::ObjectReader &r) {
    PuckOTAStatus status;
    status.current = r.optionalString("current");
    status.latest = r.optionalString("latest");
    // Kept as text and not parsed, so an unknown mode does not fail the whole status as it does
    // for a command.
    status.mode = r.optionalString("mode");
    status.state = r.requiredString("state");
    status.progress = r.optionalInteger("progress");
    status.error = r.optionalString("error");
    return status;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckOTAStatus::encodeJSON() const {
  json object = {{"state", state}};
  PuckJSON::putOptional(object, "current", current);
  PuckJSON::putOptional(object, "latest", latest);
  // Writes the stored text and not the result of otaMode(), so an unknown mode is passed on
  // unchanged.
  PuckJSON::putOptional(object, "mode", mode);
  PuckJSON::putOptional(object, "progress", progress);
  PuckJSON::putOptional(object, "error", error);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

} // namespace dialgrove
