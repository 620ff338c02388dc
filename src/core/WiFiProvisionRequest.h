#pragma once
// Checks a Wi-Fi request from the user before anything is sent to the puck, and prepares the
// bytes to write when it passes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dialgrove::WiFiProvisionRequest {

inline constexpr std::string_view emptySSIDMessage = "Enter a Wi-Fi network name (SSID) first.";
inline constexpr std::string_view notConnectedMessage =
    "The puck isn't connected over Bluetooth \u2014 wait for it to reconnect, then try again.";
inline constexpr std::string_view serviceMissingMessage =
    "The puck's Wi-Fi control service isn't available. Make sure the puck is running firmware "
    "0.4.2 or newer.";

struct Decision {
  // The cleaned network name and the wifiConfig JSON to write.
  struct Send {
    std::string ssid;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const Send &, const Send &) = default;
  };
  struct Rejected {
    std::string message; // for the user
    friend bool operator==(const Rejected &, const Rejected &) = default;
  };

  std::variant<Send, Rejected> value;

  // The message of a rejection; absent for send.
  std::optional<std::string> rejectionMessage() const;
  // The send case, or null for a rejection.
  const Send *send() const { return std::get_if<Send>(&value); }

  friend bool operator==(const Decision &, const Decision &) = default;
};

// The first failing check wins: blank network name, puck not connected, control service missing,
// then the encoding itself.
Decision evaluate(std::string_view ssid, std::string_view password, bool puckConnected,
                  bool wifiConfigAvailable);

// Progress text shown once the settings are written.
std::string sendingMessage(std::string_view ssid);

} // namespace dialgrove::WiFiProvisionRequest
