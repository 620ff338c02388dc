#pragma once
// The computer's default Wi-Fi interface as the system's wireless service sees it: its device
// name, the network it is associated with, and whether its radio is on.
//
// defaultInterface() blocks while it asks the system (with short time bounds of its own); it is
// called on a background runner, never on the main thread, and may be called from any thread.

#include "core/Expected.h"

#include <optional>
#include <string>

namespace dialgrove::platform {

struct WiFiInterfaceState {
  std::optional<std::string> name; // such as en0 or wlan0
  std::optional<std::string> ssid; // absent when not associated or not told
  bool powerOn = true;
  friend bool operator==(const WiFiInterfaceState &, const WiFiInterfaceState &) = default;
};

class WiFiInterface {
public:
  // Absent: the service answered and there is no Wi-Fi interface. The error: the service could
  // not be asked, so nothing is known ("NetworkManager is not running"), a short clause.
  using Answer = Expected<std::optional<WiFiInterfaceState>, std::string>;

  virtual ~WiFiInterface() = default;

  virtual Answer defaultInterface() = 0;
};

} // namespace dialgrove::platform
