#pragma once
// A private D-Bus session bus for tests and the application harness: a dbus-daemon of its own
// (the system's session configuration, a socket in the temporary folder), waited for within a
// bound, and ended by its process id with the owner. Nothing of the user's session bus is used.

#include "ReportingDaemon.h"

#include <optional>
#include <string>

namespace dialgrove::testing {

class SessionBus {
public:
  // error() says why when the daemon did not come up.
  SessionBus() {
    if (daemon_.line()) {
      address_ = *daemon_.line();
    } else {
      error_ = "dbus-daemon did not start within 10 s (is the dbus-daemon package installed? "
               "scripts/setup installs it)";
    }
  }

  // The address for DBUS_SESSION_BUS_ADDRESS, once the daemon accepts connections.
  const std::optional<std::string> &address() const { return address_; }
  const std::string &error() const { return error_; }

private:
  ReportingDaemon daemon_{
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
      std::chrono::seconds(10)};
  std::optional<std::string> address_;
  std::string error_;
};

} // namespace dialgrove::testing
