/*
 * Decides whether a Wi-Fi request may go out and builds its payload. The checks run from the
 * user's own input to the connection and then the service, so the message names the first thing to
 * put right.
 */
#include "core/WiFiProvisionRequest.h"

#include "core/PuckWiFiConfigCommand.h"
#include "core/UTF8Text.h"

namespace dialgrove::WiFiProvisionRequest {

std::optional<std::string> Decision::rejectionMessage() const {
  if (const auto *rejected = std::get_if<Rejected>(&value)) {
    return rejected->message;
  }
  return std::nullopt;
}

Decision evaluate(std::string_view ssid, std::string_view password, bool puckConnected,
                  bool wifiConfigAvailable) {
  std::string trimmed = UTF8Text::trimWhitespaceAndNewlines(ssid);
  if (trimmed.empty()) {
    return {Decision::Rejected{std::string(emptySSIDMessage)}};
  }
  if (!puckConnected) {
    return {Decision::Rejected{std::string(notConnectedMessage)}};
  }
  if (!wifiConfigAvailable) {
    return {Decision::Rejected{std::string(serviceMissingMessage)}};
  }
  // The name is passed as a copy because it is moved into the result below. That result keeps the
  // trimmed name uncut, as encode applies the byte limit to its own text.
  auto payload = PuckWiFiConfigCommand::connect(trimmed, std::string(password)).encode();
  if (!payload) {
    return {
        Decision::Rejected{"Couldn't prepare the Wi-Fi settings: " + payload.error().description}};
  }
  return {Decision::Send{std::move(trimmed), std::move(*payload)}};
}

std::string sendingMessage(std::string_view ssid) {
  return "Sent Wi-Fi settings for \u201C" + std::string(ssid) +
         "\u201D to the puck \u2014 waiting for it to connect\u2026";
}

} // namespace dialgrove::WiFiProvisionRequest
