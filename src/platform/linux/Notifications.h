#pragma once
// Notifications on Linux: org.freedesktop.Notifications' Notify on the session bus, from
// "Dialgrove Companion" with its icon and desktop entry. The call is asynchronous (its answer is
// read when the loop finds the bus readable); a notification server installed to start on demand
// is started by the bus, as for any other client. Where there is none, nothing is shown and the
// first such failure is logged once. Without a session bus every show() does nothing. Loop
// thread only.

#include "platform/Notifications.h"
#include "platform/SystemLog.h"
#include "runtime/Loop.h"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class Notifications final : public platform::Notifications {
public:
  static constexpr const char *appName = "Dialgrove Companion";
  static constexpr const char *desktopEntry = "dialgrove-companion";

  // `busAddress` replaces the session bus (tests run their own).
  Notifications(runtime::Loop &loop, platform::SystemLog &log,
                std::optional<std::string> busAddress = std::nullopt);
  ~Notifications() override;

  void show(const Notification &notification) override;

  // Why nothing can be shown (no session bus), or absent while notifications can be sent.
  const std::optional<std::string> &error() const { return error_; }

private:
  static int onReply(sd_bus_message *reply, void *self, sd_bus_error *error);
  void readBus();

  runtime::Loop &loop_;
  platform::SystemLog &log_;
  std::optional<std::string> error_;
  bool loggedFailure_ = false;
  sd_bus *bus_ = nullptr;
  runtime::ReadWatch watch_; // stopped before the bus goes
};

} // namespace dialgrove::platform::linux
